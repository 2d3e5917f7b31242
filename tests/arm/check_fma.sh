#!/usr/bin/env bash
# The ARM builds compute as the x86 ones do, each product and each sum rounded
# on its own, so that the same expected samples hold bit for bit: no fused
# multiply-add in our own code, which GCC makes of a*b+c on ARM unless
# -ffp-contract=off reaches the object. Refused: A64's fmadd, fmsub, fnmadd,
# fnmsub and the vector fmla, fmls; A32's vfma, vfms, vfnma, vfnms; and in
# 32-bit code any NEON instruction, whose arithmetic flushes subnormals to
# zero whatever the FPSCR says: one on a q register, and one on d registers
# that is not VFP's (a structure load or store, single-precision or integer
# elements, or a bitwise, permuting or duplicating operation).
#
# VFP's vmla, vmls, vnmla and vnmls on s and d registers stay: they round the
# product before the sum (chained, not fused), bit for bit a vmul then a vadd,
# and GCC pairs a multiply with an add into them even under -ffp-contract=off.
# So do VFP's own uses of d registers: doubles (.f64), loads, stores, pushes
# and pops, moves to and from core registers and of one 32-bit lane.
#
# Usage: check_fma.sh OBJDUMP OBJECT... (an argument may be a ;-list)
#        check_fma.sh --expect-found OBJDUMP OBJECT...: each object must hold
#        one (the check proves itself on code built to contain them);
#        check_fma.sh --expect-neon OBJDUMP OBJECT...: each 32-bit object must
#        hold NEON on d registers, and no q register (the same for NEON).
set -euo pipefail
expect=absent
if [ "$1" = --expect-found ] || [ "$1" = --expect-neon ]; then
  expect=${1#--expect-}
  shift
fi
objdump=$1
shift
IFS=';' read -r -a objects <<<"$(IFS=';'; echo "$*")"
[ ${#objects[@]} -gt 0 ] || { echo "FAIL: no object given"; exit 1; }
status=0
for object in "${objects[@]}"; do
  name=$(basename "$object")
  code=$("$objdump" -d --no-show-raw-insn "$object")
  # The disassembly must be ARM code, or the search below proves nothing.
  if ! grep -qE 'file format elf(64-littleaarch64|32-littlearm)' <<<"$code"; then
    echo "FAIL: $name is not an ARM object"
    status=1
    continue
  fi
  # Instruction lines: address, tab, mnemonic and operands.
  insns=$(awk -F'\t' '/^ *[0-9a-f]+:\t/ && NF >= 2 { print $2 "\t" $3 }' <<<"$code")
  fused=$(awk -F'\t' '{ split($1, w, " "); print w[1] }' <<<"$insns" |
    grep -E '^(fn?m(add|sub)|fml[as]|vfn?m[as])(\.f(16|32|64))?$' | sort | uniq -c || true)
  neon="" neon_d=""
  if grep -q 'elf32-littlearm' <<<"$code"; then
    neon=$(awk -F'\t' '$2 ~ /(^|[^a-z0-9])q[0-9]+/ { split($1, w, " "); print w[1] }' <<<"$insns" |
      sort | uniq -c || true)
    neon_d=$(awk -F'\t' '
      $2 ~ /(^|[^a-z0-9])d[0-9]+/ && $2 !~ /(^|[^a-z0-9])q[0-9]+/ {
        split($1, w, " "); m = w[1]
        if (m ~ /^v(ld|st)[1-4]\./ ||
            (m ~ /\.(f16|f32|[ispu](8|16|32|64))(\.|$)/ && m !~ /\.f64/) ||
            m ~ /^v(and|orr|orn|eor|bic|bsl|bit|bif|dup|ext|tbl|tbx|zip|uzp|trn|rev(16|32|64)|swp|cnt|cls|clz|mvn|tst|padd|pmax|pmin)(\.|$)/)
          print m
      }' <<<"$insns" | sort | uniq -c || true)
    neon=$neon$neon_d
  fi
  if [ $expect = neon ]; then
    if grep -q 'elf32-littlearm' <<<"$code" && [ -n "$neon_d" ] && [ "$neon" = "$neon_d" ]; then
      echo "ok: $name holds NEON on d registers: $(tr -s ' \n' ' ' <<<"$neon_d")"
    else
      echo "FAIL: no NEON on d registers alone found in $name"
      status=1
    fi
    continue
  fi
  if [ $expect = found ]; then
    if [ -n "$fused" ]; then
      echo "ok: $name holds $(tr -s ' \n' ' ' <<<"$fused")"
    else
      echo "FAIL: no fused multiply-add found in $name"
      status=1
    fi
    continue
  fi
  if [ -n "$fused" ]; then
    echo "FAIL: fused multiply-add instructions in $name:"
    echo "$fused"
    status=1
  fi
  if [ -n "$neon" ]; then
    echo "FAIL: NEON instructions in $name:"
    echo "$neon"
    status=1
  fi
  [ -n "$fused$neon" ] || echo "ok: $name ($(wc -l <<<"$insns") instructions)"
done
exit $status

#!/usr/bin/env bash
# The ARM builds compute as the x86 ones do, each product and each sum rounded
# on its own, so that the same expected samples hold bit for bit: no fused
# multiply-add in our own code, which GCC makes of a*b+c on ARM unless
# -ffp-contract=off reaches the object. Refused: A64's fmadd, fmsub, fnmadd,
# fnmsub and the vector fmla, fmls; A32's vfma, vfms, vfnma, vfnms; and in
# 32-bit code any NEON instruction (a q register), whose arithmetic flushes
# subnormals to zero whatever the FPSCR says.
#
# VFP's vmla, vmls, vnmla and vnmls on s and d registers stay: they round the
# product before the sum (chained, not fused), bit for bit a vmul then a vadd,
# and GCC pairs a multiply with an add into them even under -ffp-contract=off.
#
# Usage: check_fma.sh OBJDUMP OBJECT... (an argument may be a ;-list)
#        check_fma.sh --expect-found OBJDUMP OBJECT...: each object must hold
#        one (the check proves itself on code built to contain them).
set -euo pipefail
expect=absent
if [ "$1" = --expect-found ]; then
  expect=found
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
  neon=""
  if grep -q 'elf32-littlearm' <<<"$code"; then
    neon=$(awk -F'\t' '$2 ~ /(^|[^a-z0-9])q[0-9]+/ { split($1, w, " "); print w[1] }' <<<"$insns" |
      sort | uniq -c || true)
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

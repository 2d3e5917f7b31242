#!/usr/bin/env bash
# The 32-bit build computes in SSE2, as the 64-bit and Linux builds do, so that
# the same expected samples hold bit for bit: no x87 arithmetic, comparison or
# conversion in our own code. Loads and stores of st(0) remain, as the 32-bit
# calling convention returns floats there (atom_getfloat).
# Usage: check_sse.sh OBJDUMP OBJECT... (an argument may be a ;-list)
set -euo pipefail
objdump=$1
shift
IFS=';' read -r -a objects <<<"$(IFS=';'; echo "$*")"
status=0
for object in "${objects[@]}"; do
  code=$("$objdump" -d --no-show-raw-insn "$object")
  x87=$(awk -F'\t' 'NF >= 2 { split($2, w, " "); print w[1] }' <<<"$code" |
    grep -E '^f' | grep -vE '^(fld|flds|fldl|fst|fsts|fstl|fstp|fstps|fstpl)$' | sort | uniq -c || true)
  if [ -n "$x87" ]; then
    echo "FAIL: x87 instructions in $(basename "$object"):"
    echo "$x87"
    status=1
  else
    echo "ok: $(basename "$object")"
  fi
done
exit $status

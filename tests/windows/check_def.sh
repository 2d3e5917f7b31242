#!/usr/bin/env bash
# Checks a host library's .def file (the list the DLLs' import library is made
# from) against a real Pd: every name in it must be one that Pd's program
# exports, a DATA name as data and any other as a function. The DLL check
# compares the DLL's imports with the .def; this compares the .def with Pd,
# so a name that real Pd does not have cannot reach a DLL unnoticed.
#
# Usage: check_def.sh NM PD DEF
#   PD is Pd's program, or a launcher written by debian-pd.sh, whose exec line
#   names the program it runs.
set -euo pipefail
nm=$1 pd=$2 def=$3

program=$(readlink -f "$pd")
if ! head -c 4 "$program" | grep -q ELF; then
  program=$(grep -o '"[^"]*/bin/pd\(64\)\?"' "$program" | tail -n 1 | tr -d '"')
fi
[ -f "$program" ] || { echo "FAIL: no Pd program found from $pd"; exit 1; }

symbols=$("$nm" -D --defined-only "$program")
names=$(awk 'f && NF && $1 !~ /^;/ { print $1 } /^EXPORTS/ { f = 1 }' "$def")
data=$(awk 'f && NF && $1 !~ /^;/ && $2 == "DATA" { print $1 } /^EXPORTS/ { f = 1 }' "$def")
[ -n "$names" ] || { echo "FAIL: no names in $def"; exit 1; }

status=0
for name in $names; do
  kind=$(awk -v n="$name" '$NF == n { print $(NF - 1); exit }' <<<"$symbols")
  if grep -qx "$name" <<<"$data"; then want='[BDGRSV]' what=data; else want='[TWi]' what='a function'; fi
  if [ -z "$kind" ]; then
    echo "FAIL: $name is not exported by $program"
    status=1
  elif ! grep -q "^$want\$" <<<"$kind"; then
    echo "FAIL: $name is exported as '$kind', not as $what"
    status=1
  else
    echo "ok: $name ($what)"
  fi
done
exit $status

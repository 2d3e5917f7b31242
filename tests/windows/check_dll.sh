#!/usr/bin/env bash
# Checks what a built ombra_delay~.dll takes from other modules and offers to
# Pd, from its headers and its import and export tables:
#   - the file is ombra_delay~.dll (or NAME), under that name in its export
#     table too, and a DLL of the build's own architecture (pei-x86-64 or
#     pei-i386);
#   - it imports from exactly the host's library (the .def file's LIBRARY:
#     pd.dll, or pd64.dll for double-precision Pd), msvcrt.dll and KERNEL32.dll
#     (the language runtime is linked in, not loaded);
#   - from the host's library, exactly the names of the .def file its import
#     library was made from;
#   - it exports exactly ombra_delay_tilde_setup, undecorated.
# Usage: check_dll.sh OBJDUMP DLL DEF FORMAT [NAME]
set -euo pipefail
objdump=$1 dll=$2 def=$3 format=$4 name=${5:-ombra_delay~.dll}
host=$(awk '$1 == "LIBRARY" { print $2; exit }' "$def")

table=$("$objdump" -p "$dll")

file_format=$(sed -n 's/.*file format //p' <<<"$table" | head -n 1)
is_dll=$(awk '/^Characteristics / { f = 1; next } f && /^\t/ { print $1; next } { f = 0 }' <<<"$table" |
  grep -x DLL || true)
own_name=$(awk '/^Name[ \t]/ { print $NF; exit }' <<<"$table")

dlls=$(awk '/^\tDLL Name: / { print $3 }' <<<"$table" | sort)
pd_imports=$(awk -v host="$host" '/^\tDLL Name: / { inside = ($3 == host); next }
                  inside && /^$/ { inside = 0 }
                  inside && $1 != "vma:" { print $NF }' <<<"$table" | sort)
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
               inside && /^$/ { inside = 0 }
               inside { print $NF }' <<<"$table" | sort)
def_names=$(awk 'f && NF && $1 !~ /^;/ { print $1 } /^EXPORTS/ { f = 1 }' "$def" | sort)

status=0
expect() { # what, wanted, got
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1"
    diff <(echo "$2") <(echo "$3") | sed 's/^/  /' || true
    status=1
  else
    echo "ok: $1: $(echo "$3" | tr '\n' ' ')"
  fi
}
expect "file name" "$name" "$(basename "$dll")"
expect "name in the export table" "$name" "$own_name"
expect "file format" "$format DLL" "$file_format $is_dll"
expect "imported DLLs" "$(printf '%s\n' KERNEL32.dll msvcrt.dll "$host" | sort)" "$dlls"
expect "imports from $host (as in $(basename "$def"))" "$def_names" "$pd_imports"
expect "exports" "ombra_delay_tilde_setup" "$exports"
exit $status

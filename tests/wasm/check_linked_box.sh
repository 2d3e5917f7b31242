#!/usr/bin/env bash
# The box's static library for the web looks nothing up at run time: no
# member refers to dlsym or dlopen (under Emscripten either aborts), and Pd's
# newer function is a weak reference that the linker resolves.
#
#   check_linked_box.sh NM LIBRARY
set -euo pipefail
nm=$1 library=$2

symbols=$("$nm" "$library")
if grep -Eq ' U (dlsym|dlopen|dlerror)$' <<<"$symbols"; then
  echo "FAIL: $library refers to the dynamic loader:"
  grep -E ' U (dlsym|dlopen|dlerror)$' <<<"$symbols"
  exit 1
fi
grep -q ' w signal_setmultiout$' <<<"$symbols" ||
  { echo "FAIL: signal_setmultiout is not a weak reference in $library"; exit 1; }
grep -q ' T ombra_delay_tilde_setup$' <<<"$symbols" ||
  { echo "FAIL: $library defines no ombra_delay_tilde_setup"; exit 1; }
echo "ok   $library: no dynamic loader, signal_setmultiout weak, the setup defined"

#!/usr/bin/env bash
# Builds tests/wasm/patch_compiler, a patch compiler's project that takes the
# box as README says, then runs a real-Pd case through what it built, as
# run_case.sh runs it in Pd.
#
#   patch_compiler.sh TOOLCHAIN SOURCE PD_SOURCE LIBPD NODE WAVCHECK_JS WORK CASE_DIR CASE [FLAGS]
#
# FLAGS are the compiler's C and C++ flags for the whole project (-pthread for
# a threaded libpd).
set -euo pipefail
toolchain=$1 source=$2 pd_source=$3 libpd=$4 node=$5 wavcheck=$6 work=$7 case_dir=$8 case=$9
flags=${10:-}

rm -rf "$work" && mkdir -p "$work"
cmake -S "$source/tests/wasm/patch_compiler" -B "$work/build" --toolchain "$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DOMBRA_SOURCE="$source" -DPD_SOURCE_DIR="$pd_source" \
  -DLIBPD="$libpd" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" -j 2 --target patch >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; exit 1; }
# Only the library: none of the project's own WebAssembly tree comes along.
if [ -e "$work/build/ombra_delay/web" ] || [ -e "$work/build/ombra_delay/pd-source" ]; then
  echo "FAIL: the subdirectory brought the project's page or Pd's sources along"
  exit 1
fi
printf '#!/bin/sh\nexec %s --no-experimental-fetch "%s" "$@"\n' "$node" "$work/build/patch.js" >"$work/pd"
chmod +x "$work/pd"
exec "$source/tests/pd/run_case.sh" "$work/pd" - "$node --no-experimental-fetch $wavcheck" \
  "$case_dir" "$work/cases" "$case"

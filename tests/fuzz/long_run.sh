#!/usr/bin/env bash
# The long fuzz run: every target at once, each for SECONDS (600 by default),
# from its seed corpus into a scratch corpus outside the repo, then each
# target's execution count and outcome.
#   tests/fuzz/long_run.sh [SANITIZE_BUILD_DIR [SECONDS [WORK_DIR]]]
# The build is the one of "./dev sanitize" (OMBRA_FUZZ=ON).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build-sanitize}" && pwd) seconds=${2:-600} work=${3:-/tmp/ombra-fuzz}
# A Pd64 target (NAME64) starts from its single-precision twin's seeds.
targets=(messages creation registry messages64 creation64)
mkdir -p "$work"
pids=()
for t in "${targets[@]}"; do
  [ -x "$build/tests/fuzz/${t}_fuzz" ] || { echo "no $build/tests/fuzz/${t}_fuzz" >&2; exit 1; }
  tests/fuzz/run_fuzzer.sh "$build/tests/fuzz/${t}_fuzz" "$PWD/tests/fuzz/corpus/${t%64}" \
    "$work/$t" "$seconds" >"$work/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
for t in "${targets[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log")
  found=$(ls "$work" | grep -c "^$t-" || true)
  echo "$t: ${runs:-?} executions in ${seconds} s, $found crash/leak/timeout inputs"
done
exit $status

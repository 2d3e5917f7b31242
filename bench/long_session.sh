#!/usr/bin/env bash
# Peak resident memory of Pd after 10,000 DSP restarts and 10,000 box
# create/delete cycles, beside a run with 100 of each (three runs of each,
# interleaved). Fails when the long run's median peak exceeds the short run's
# by more than 1 MiB.   usage: bench/long_session.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
exec python3 tests/reliability/long_session.py "$(command -v pd)" "$build/pd" 100 10000 3 1024

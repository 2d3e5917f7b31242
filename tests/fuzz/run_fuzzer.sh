#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time from its seed corpus.
#   run_fuzzer.sh FUZZER SEEDS SCRATCH SECONDS
# New inputs land in SCRATCH; a crash, a sanitizer report or a leak makes the
# fuzzer exit non-zero and leaves the input beside SCRATCH.
set -euo pipefail
fuzzer=$1 seeds=$2 scratch=$3 seconds=$4
mkdir -p "$scratch"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -print_final_stats=1 -artifact_prefix="$scratch-" "$scratch" "$seeds"

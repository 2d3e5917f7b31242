#!/usr/bin/env bash
# The same perform regimes in the box built for Pd and in the box built for
# Pd64, side by side in one run: instructions per sample counted by callgrind
# (collection on inside the perform routine only), the Pd64 figure, and what
# Pd64's conversions add; for a box of 1 and of 8 channels (per sample of one
# channel). Then the bytes that each box's module allocates through creation
# and one DSP start at blocks of 64.
#   bench/callgrind_pd64.sh [BUILD_DIR] [blocks]
# BUILD_DIR holds the single-precision tree, and the Pd64 tree in its pd64/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
blocks=${2:-1024}
pd=$build/bench/ombra_bench
pd64=$build/pd64/bench/ombra_bench
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
for b in "$pd" "$pd64"; do
  [ -x "$b" ] || { echo "$b not built (./dev test builds both trees)" >&2; exit 1; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# per_sample BENCH ARGS...: instructions in the perform routine per sample.
per_sample() {
  local bench=$1 samples=$2
  shift 2
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect='*ombra_perform*' \
    "$bench" "$@" >/dev/null 2>"$out/log" || { cat "$out/log" >&2; exit 1; }
  awk -v n="$samples" '/^(summary|totals):/ { printf "%.2f", $2 / n; exit }' "$out/cg"
}

printf '%-10s %-8s %10s %10s %10s\n' regime channels pd pd64 added
for regime in processing bypass fade_in fade_out; do
  for channels in 1 8; do
    samples=$((blocks * 64 * channels))
    if [ "$channels" = 1 ]; then
      a=$(per_sample "$pd" "$samples" --perform-loop "$regime" 1000 "$blocks")
      b=$(per_sample "$pd64" "$samples" --perform-loop "$regime" 1000 "$blocks")
    else
      a=$(per_sample "$pd" "$samples" --channels-loop "$regime" 1000 "$blocks" "$channels")
      b=$(per_sample "$pd64" "$samples" --channels-loop "$regime" 1000 "$blocks" "$channels")
    fi
    awk -v r="$regime" -v c="$channels" -v a="$a" -v b="$b" \
      'BEGIN { printf "%-10s %-8s %10.2f %10.2f %10.2f\n", r, c, a, b, b - a }'
  done
done
printf '\n%-8s %-8s %10s %10s %10s\n' memory channels pd pd64 added
for channels in 1 8; do
  a=$("$pd" --memory "$channels")
  b=$("$pd64" --memory "$channels")
  awk -v c="$channels" -v a="$a" -v b="$b" \
    'BEGIN { printf "%-8s %-8s %10d %10d %10d\n", "memory", c, a, b, b - a }'
done
echo "($blocks blocks of 64 samples; delay 1000)"

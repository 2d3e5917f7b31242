#!/usr/bin/env bash
# Instructions per sample of ombra_delay::compute at block size 64, and of the
# external's perform routine in each regime, counted by callgrind with
# collection switched on inside that function only.
#   bench/callgrind_compute.sh [path/to/ombra_bench] [blocks]
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${1:-build/bench/ombra_bench}
blocks=${2:-4096}
samples=$((blocks * 64))
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
[ -x "$bench" ] || { echo "$bench not built (./dev bench builds it)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%-8s %14s %10s\n' delay instructions per_sample
for delay in 0 1 64 1000; do
  valgrind --tool=callgrind --callgrind-out-file="$out/cg.$delay" \
    --toggle-collect='ombra_delay::compute(*' \
    "$bench" --compute-loop "$delay" "$blocks" >/dev/null 2>"$out/log.$delay" ||
    { cat "$out/log.$delay" >&2; exit 1; }
  ir=$(awk '/^(summary|totals):/ { print $2; exit }' "$out/cg.$delay")
  # compute(* and not compute*: a pattern that also matched computeWith would
  # toggle collection off again inside compute, leaving a few per block.
  [ -n "$ir" ] && [ "$ir" -ge "$samples" ] || { echo "compute was not counted whole" >&2; exit 1; }
  awk -v d="$delay" -v ir="$ir" -v n="$samples" \
    'BEGIN { printf "%-8s %14d %10.2f\n", d, ir, ir / n }'
done
printf '\n%-10s %-8s %14s %10s\n' regime delay instructions per_sample
# Processing at the delays where the recurrence changes form: the serial loop
# below 16, the vector one from 16, reads across the whole ring at 65535.
for regime in processing bypass fade_in fade_out; do
  delays="0 1000"
  [ "$regime" = processing ] && delays="0 1 8 15 16 20 63 64 1000 65535"
  for delay in $delays; do
    valgrind --tool=callgrind --callgrind-out-file="$out/cg.$regime.$delay" \
      --toggle-collect='*ombra_perform*' \
      "$bench" --perform-loop "$regime" "$delay" "$blocks" >/dev/null 2>"$out/log.$regime" ||
      { cat "$out/log.$regime" >&2; exit 1; }
    ir=$(awk '/^(summary|totals):/ { print $2; exit }' "$out/cg.$regime.$delay")
    [ -n "$ir" ] && [ "$ir" -gt 0 ] || { echo "no instructions counted in perform" >&2; exit 1; }
    awk -v r="$regime" -v d="$delay" -v ir="$ir" -v n="$samples" \
      'BEGIN { printf "%-10s %-8s %14d %10.2f\n", r, d, ir, ir / n }'
  done
done
# A box of 8 channels beside one of 1, both set up in a Pd with multichannel
# signals: instructions per sample of one channel, and their ratio.
printf '\n%-10s %-8s %14s %10s %8s\n' regime channels instructions per_sample ratio
for regime in processing bypass fade_in fade_out; do
  one=
  for channels in 1 8; do
    valgrind --tool=callgrind --callgrind-out-file="$out/cg.$regime.c$channels" \
      --toggle-collect='*ombra_perform*' \
      "$bench" --channels-loop "$regime" 1000 "$blocks" "$channels" >/dev/null 2>"$out/log.c" ||
      { cat "$out/log.c" >&2; exit 1; }
    ir=$(awk '/^(summary|totals):/ { print $2; exit }' "$out/cg.$regime.c$channels")
    [ -n "$ir" ] && [ "$ir" -gt 0 ] || { echo "no instructions counted in perform" >&2; exit 1; }
    per=$(awk -v ir="$ir" -v n="$((samples * channels))" 'BEGIN { printf "%.2f", ir / n }')
    [ -n "$one" ] || one=$per
    awk -v r="$regime" -v c="$channels" -v ir="$ir" -v p="$per" -v o="$one" \
      'BEGIN { printf "%-10s %-8s %14d %10.2f %8.3f\n", r, c, ir, p, p / o }'
  done
done
printf '\n%-8s %-8s %10s %12s\n' memory channels bytes per_channel
for channels in 1 8; do
  bytes=$("$bench" --memory "$channels")
  awk -v c="$channels" -v b="$bytes" 'BEGIN { printf "%-8s %-8s %10d %12.0f\n", "memory", c, b, b / c }'
done
echo "($blocks blocks of 64 samples per delay)"

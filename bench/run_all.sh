#!/usr/bin/env bash
# Every benchmark in one run, then one table of the figures beside the targets:
#   1. Google Benchmark: compute and each perform regime per sample, beside memcpy;
#   2. callgrind: instructions per sample of compute and of each perform regime,
#      and per channel of a box of 8 channels beside one of 1, with their memory;
#   3. callgrind over real Pd: instructions per sample per box, ombra_delay~ and
#      its vanilla equivalents (bench/pd/callgrind.sh);
#   4. wall and CPU time in real Pd at K = 100 and 400, and peak memory
#      (bench/pd/walltime.sh).
#   bench/run_all.sh [quick|full] [BUILD_DIR]
# quick (the default) takes a few minutes; full runs longer and more often.
set -euo pipefail
cd "$(dirname "$0")/.."
form=${1:-quick}
build=${2:-build}
bench=$build/bench/ombra_bench
[ -x "$bench" ] || { echo "$bench not built" >&2; exit 1; }
case $form in
quick) min_time=0.1 reps=3 cg_blocks=1000 pd_k=20 pd_t1=1 pd_t2=2 wall_s=10 rounds=3 ;;
full) min_time=0.5 reps=5 cg_blocks=4096 pd_k=50 pd_t1=1 pd_t2=3 wall_s=60 rounds=3 ;;
*) echo "usage: $0 [quick|full] [BUILD_DIR]" >&2; exit 2 ;;
esac
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export EXTERNAL_DIR=$PWD/$build/pd
# Two parallel callgrind runs at most: the machine is shared.
export JOBS=${JOBS:-2}

echo "== 1. microbenchmarks (block of 64 samples)"
"$bench" --benchmark_min_time="$min_time" --benchmark_repetitions="$reps" \
  | tee "$logs/micro"
echo
echo "== 2. callgrind, instructions per sample"
bench/callgrind_compute.sh "$bench" "$cg_blocks" | tee "$logs/cgmicro"
echo
echo "== 3. callgrind over real Pd, instructions per sample per box (K=$pd_k)"
K=$pd_k T1=$pd_t1 T2=$pd_t2 bench/pd/callgrind.sh | tee "$logs/cgpd"
echo
echo "== 4. real Pd, batch mode, time per sample per box"
SECONDS_OF_AUDIO=$wall_s ROUNDS=$rounds bench/pd/walltime.sh 100 400 | tee "$logs/wall"
echo

# Picks field $3 of the line of file $1 whose first fields match $2.
pick() { awk -v key="$2" -v f="$3" 'index($0, key) == 1 { print $f; exit }' "$1"; }
micro() { awk -v key="$1" '$1 == key { print $2; exit }' "$logs/micro"; }
wall() { awk -v kind="$1" -v k="$2" -v f="$3" '$1 == kind && $2 == k { print $f; exit }' "$logs/wall"; }
row() { printf '%-52s %12s %10s %s\n' "$1" "$2" "$3" "$4"; }
check() { # value op limit -> ok / MISSED
  awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN {
    if (v == "") { print "?"; exit }
    good = (op == "<=") ? (v + 0 <= l + 0) : (v + 0 >= l + 0)
    print good ? "ok" : "MISSED" }'
}

echo "== summary ($form)"
row measure value target verdict
row "memcpy of 64 floats, ns/sample" "$(micro BM_memcpy)" "" ""
for d in 0 1 64 1000; do
  row "compute, delay $d, ns/sample" "$(micro "BM_compute/delay:$d")" "" ""
done
for r in processing bypass fade_in fade_out; do
  row "perform $r, delay 1000, ns/sample" "$(micro "BM_perform/$r/delay:1000")" "" ""
done
row "compute, instr/sample (callgrind)" "$(pick "$logs/cgmicro" "1000 " 3)" "" ""
for r in processing bypass fade_in fade_out; do
  row "perform $r, instr/sample (callgrind)" \
    "$(awk -v r="$r" '$1 == r && $2 == 1000 { print $4; exit }' "$logs/cgmicro")" "" ""
done
# A box of 8 channels against one of 1, per sample of one channel.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b > 0) printf "%.3f", a / b }'; }
for r in processing bypass fade_in fade_out; do
  v=$(ratio "$(micro "BM_channels/$r/channels:8")" "$(micro "BM_channels/$r/channels:1")")
  row "8 channels / 1, perform $r, time per channel-sample" "$v" "<= 1.05" "$(check "$v" "<=" 1.05)"
  v=$(awk -v r="$r" '$1 == r && $2 == 8 && NF == 5 { print $5; exit }' "$logs/cgmicro")
  row "8 channels / 1, perform $r, instr (callgrind)" "$v" "<= 1.05" "$(check "$v" "<=" 1.05)"
done
v=$(ratio "$(awk '$1 == "memory" && $2 == 8 { print $4; exit }' "$logs/cgmicro")" \
  "$(awk '$1 == "memory" && $2 == 1 { print $4; exit }' "$logs/cgmicro")")
row "8 channels / 1, bytes per channel" "$v" "<= 1" "$(check "$v" "<=" 1)"
v=$(pick "$logs/cgpd" "ombra " 2)
row "Pd: ombra_delay~ processing, instr/sample/box" "$v" "<= 16" "$(check "$v" "<=" 16)"
v=$(pick "$logs/cgpd" "ombra-bypass " 2)
row "Pd: ombra_delay~ steady bypass, instr/sample/box" "$v" "<= 1" "$(check "$v" "<=" 1)"
for kind in delread vd block1; do
  row "Pd: $kind copy, instr/sample/copy" "$(pick "$logs/cgpd" "$kind " 2)" "" ""
done
for k in 100 400; do
  row "Pd K=$k: ombra_delay~ wall ns/sample/box" "$(wall ombra "$k" 3)" "" ""
  for pair in delread:2 vd:5 block1:10; do
    kind=${pair%%:*} want=${pair##*:}
    v=$(wall "$kind" "$k" 5)
    row "Pd K=$k: $kind / ombra_delay~ wall (cpu $(wall "$kind" "$k" 6))" "$v" ">= $want" \
      "$(check "$v" ">=" "$want")"
  done
done
v=$(awk '/resident memory per ombra_delay~ box/ { print $(NF - 1) }' "$logs/wall")
row "Pd K=400: resident memory per box, KiB" "$v" "<= 260" "$(check "$v" "<=" 260)"
row "Pd K=400: peak resident memory, MiB" "$(wall ombra 400 7)" "" ""

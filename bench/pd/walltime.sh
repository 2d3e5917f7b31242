#!/usr/bin/env bash
# Wall and CPU time of K boxes of ombra_delay~ beside K copies of each vanilla
# way of building the same loop, all in one run of this script: the patches run
# alternately in Pd batch mode, ROUNDS times, and the medians are compared.
# The cost of a kind is its time minus that of the shared source alone.
#   walltime.sh [K...]          (default: 100 400)
# Environment: EXTERNAL_DIR (folder of ombra_delay~.pd_linux), SECONDS_OF_AUDIO
# (default 60), ROUNDS (default 3).
# Prints, per K and kind: ns per sample per copy (wall, CPU), how many times
# ombra_delay~'s cost it is (wall, CPU), and Pd's peak resident memory; then
# the resident memory per box at the largest K.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
external_dir=${EXTERNAL_DIR:-$here/../../build/pd}
seconds=${SECONDS_OF_AUDIO:-60}
rounds=${ROUNDS:-3}
ks=("$@")
[ ${#ks[@]} -gt 0 ] || ks=(100 400)
kinds=(empty ombra delread vd block1)
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run: appends "wall_s cpu_s max_rss_kib" to $work/K-KIND.times.
run_patch() {
    local k=$1 kind=$2 start end
    start=$(date +%s%N)
    /usr/bin/time -o "$work/time" -f '%U %S %M' \
        pd -nogui -noaudio -stderr -batch -noprefs -nrt -path "$external_dir" \
        -open "$work/$k-$kind.pd" >"$work/log" 2>&1 ||
        { echo "Pd failed on $kind, K=$k:" >&2; cat "$work/log" >&2; exit 1; }
    end=$(date +%s%N)
    if grep -q "couldn't create" "$work/log"; then
        echo "boxes could not be created in $kind, K=$k:" >&2; cat "$work/log" >&2; exit 1
    fi
    awk -v ns=$((end - start)) '{ printf "%.6f %.3f %d\n", ns / 1e9, $1 + $2, $3 }' \
        "$work/time" >>"$work/$k-$kind.times"
}

# The median of column $2 of file $1.
median() { cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 }
    END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for k in "${ks[@]}"; do
    for kind in "${kinds[@]}"; do
        boxes=$k
        [ "$kind" = empty ] && boxes=0
        "$here/make_patch.sh" "$kind" "$boxes" "$seconds" >"$work/$k-$kind.pd"
    done
    # Alternate the kinds, starting each round one kind further on, so that a
    # slow spell of the machine does not fall on one kind only.
    for ((r = 0; r < rounds; r++)); do
        for ((i = 0; i < ${#kinds[@]}; i++)); do
            run_patch "$k" "${kinds[(i + r) % ${#kinds[@]}]}"
        done
    done
done

samples=$((seconds * 44100))
printf '%-8s %5s %12s %12s %10s %10s %10s\n' kind K "wall ns/box" "cpu ns/box" "wall x" "cpu x" "peak MiB"
for k in "${ks[@]}"; do
    ew=$(median "$work/$k-empty.times" 1) ec=$(median "$work/$k-empty.times" 2)
    ow=$(median "$work/$k-ombra.times" 1) oc=$(median "$work/$k-ombra.times" 2)
    for kind in "${kinds[@]:1}"; do
        f=$work/$k-$kind.times
        awk -v w="$(median "$f" 1)" -v c="$(median "$f" 2)" -v m="$(median "$f" 3)" \
            -v ew="$ew" -v ec="$ec" -v ow="$ow" -v oc="$oc" -v k="$k" -v n="$samples" \
            -v kind="$kind" 'BEGIN {
                printf "%-8s %5d %12.2f %12.2f %10.2f %10.2f %10.1f\n", kind, k,
                    (w - ew) * 1e9 / (k * n), (c - ec) * 1e9 / (k * n),
                    (w - ew) / (ow - ew), (c - ec) / (oc - ec), m / 1024 }'
    done
done
kmax=${ks[${#ks[@]} - 1]}
awk -v a="$(median "$work/$kmax-ombra.times" 3)" -v b="$(median "$work/$kmax-empty.times" 3)" \
    -v k="$kmax" 'BEGIN { printf "resident memory per ombra_delay~ box at K=%d: %.1f KiB\n",
        k, (a - b) / k }'
echo "($seconds s of audio at 44100 Hz per run, medians of $rounds rounds; x = times ombra_delay~'s cost)"

#!/usr/bin/env bash
# Instructions per sample per box, counted by callgrind over the whole Pd
# process: a patch with K boxes minus the shared source alone, at two lengths
# of audio, so that start-up and box creation cancel out:
#   ((I(K,T2) - I(K,T1)) - (I(0,T2) - I(0,T1))) / (K * (T2 - T1) * 44100)
# The "whole run" column is the plain I(K,T2) - I(0,T2) over K and T2's samples.
#   callgrind.sh [KIND...]      (default: every kind)
# Environment: EXTERNAL_DIR (folder of ombra_delay~.pd_linux), K (default 50),
# T1 and T2 in seconds (default 1 and 3), JOBS.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
external_dir=${EXTERNAL_DIR:-$here/../../build/pd}
k=${K:-50} t1=${T1:-1} t2=${T2:-3}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(ombra ombra-bypass delread vd block1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

runs=()
for kind in empty "${kinds[@]}"; do
    boxes=$k
    [ "$kind" = empty ] && boxes=0
    for t in "$t1" "$t2"; do
        "$here/make_patch.sh" "$kind" "$boxes" "$t" >"$work/$kind-$t.pd"
        runs+=("$kind-$t")
    done
done

printf '%s\n' "${runs[@]}" | xargs -P "$jobs" -I{} sh -c \
    'valgrind --tool=callgrind --callgrind-out-file="$1/$2.out" \
        pd -nogui -noaudio -stderr -batch -noprefs -nrt -path "$3" -open "$1/$2.pd" \
        >"$1/$2.log" 2>&1 || { echo "Pd failed on $2" >&2; cat "$1/$2.log" >&2; exit 1; }' \
    _ "$work" {} "$external_dir"

if grep -l "couldn't create" "$work"/*.log >/dev/null 2>&1; then
    echo "a patch has boxes that could not be created:" >&2
    grep -l "couldn't create" "$work"/*.log >&2
    exit 1
fi
total() { awk '/^(summary|totals):/ { print $2; exit }' "$work/$1.out"; }

printf '%-14s %12s %12s\n' kind "instr/sample" "whole run"
for kind in "${kinds[@]}"; do
    awk -v a="$(total "$kind-$t2")" -v b="$(total "$kind-$t1")" \
        -v c="$(total "empty-$t2")" -v d="$(total "empty-$t1")" \
        -v k="$k" -v t1="$t1" -v t2="$t2" -v kind="$kind" 'BEGIN {
            steady = ((a - b) - (c - d)) / (k * (t2 - t1) * 44100)
            whole = (a - c) / (k * t2 * 44100)
            printf "%-14s %12.2f %12.2f\n", kind, steady, whole }'
done

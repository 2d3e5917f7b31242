#!/usr/bin/env bash
# Guest instructions per sample per box in real Pd under qemu-user, counted by
# the plugin insn_count.c: K boxes minus the shared source alone, each run for
# two lengths of audio, so that start-up and box creation cancel out:
#   ((I(K,T2) - I(K,T1)) - (I(0,T2) - I(0,T1))) / (K * (T2 - T1) * 44100)
# Kinds, at delays 20 and 1000: ombra_delay~ with its leftmost inlet left
# open, as a user patches it, and the vanilla [delwrite~]/[delread~] loop with
# the box's history, 65536 samples (bench/pd/make_patch.sh writes both).
#   count.sh TREE [EXTERNAL_DIR]
# TREE is an ARM cross tree (build/linux-aarch64, build/linux-armhf), whose
# Debian Pd 0.53.1 (pd-hosts/bookworm-*) runs the external built there, or the
# one in EXTERNAL_DIR. Environment: K (default 10), T1 and T2 in seconds
# (default 1 and 2), JOBS.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=${1:?usage: count.sh TREE [EXTERNAL_DIR]}
external_dir=$(cd "${2:-$tree/pd}" && pwd)
k=${K:-10} t1=${T1:-1} t2=${T2:-2}
jobs=${JOBS:-2}
pd=$(echo "$tree"/pd-hosts/bookworm-*/pd)
[ -x "$pd" ] || { echo "no Debian Pd unpacked in $tree/pd-hosts (build the tree first)" >&2; exit 1; }
[ -f "$external_dir/ombra_delay~.pd_linux" ] || { echo "no external in $external_dir" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -Wall -Wextra -Werror -shared -fPIC -fvisibility=hidden -o "$work/insn_count.so" \
  "$here/insn_count.c"

# name:kind:delay; the empty patch is the baseline of every kind.
history_ms=$(awk 'BEGIN { printf "%.6f", 65536 * 1000 / 44100 }')
runs=(empty:empty:1000 ombra-20:ombra:20 ombra-1000:ombra:1000 delread-20:delread:20
  delread-1000:delread:1000)
jobs_list=()
for run in "${runs[@]}"; do
  IFS=: read -r name kind delay <<<"$run"
  boxes=$k
  [ "$kind" = empty ] && boxes=0
  for t in "$t1" "$t2"; do
    DELAY=$delay HISTORY_MS=$history_ms LEFT_INLET=open \
      "$here/../pd/make_patch.sh" "$kind" "$boxes" "$t" >"$work/$name-$t.pd"
    jobs_list+=("$name-$t")
  done
done

printf '%s\n' "${jobs_list[@]}" | xargs -P "$jobs" -I{} sh -c \
  'QEMU_PLUGIN="$1/insn_count.so" QEMU_LOG=plugin QEMU_LOG_FILENAME="$1/$2.count" \
     "$3" -nogui -noaudio -stderr -batch -noprefs -path "$4" -open "$1/$2.pd" \
     >"$1/$2.log" 2>&1 || { echo "Pd failed on $2" >&2; cat "$1/$2.log" >&2; exit 1; }' \
  _ "$work" {} "$pd" "$external_dir"

if grep -l "couldn't create" "$work"/*.log >/dev/null 2>&1; then
  echo "a patch has boxes that could not be created:" >&2
  grep -l "couldn't create" "$work"/*.log >&2
  exit 1
fi
total() {
  local n
  n=$(awk '$1 == "instructions" { print $2; exit }' "$work/$1.count" 2>/dev/null)
  [ -n "$n" ] || { echo "no count for $1" >&2; exit 1; }
  echo "$n"
}

printf '%-14s %12s\n' kind "instr/sample"
for run in "${runs[@]}"; do
  name=${run%%:*}
  [ "$name" = empty ] && continue
  awk -v a="$(total "$name-$t2")" -v b="$(total "$name-$t1")" \
    -v c="$(total "empty-$t2")" -v d="$(total "empty-$t1")" \
    -v k="$k" -v t1="$t1" -v t2="$t2" -v name="$name" 'BEGIN {
      printf "%-14s %12.2f\n", name, ((a - b) - (c - d)) / (k * (t2 - t1) * 44100) }'
done

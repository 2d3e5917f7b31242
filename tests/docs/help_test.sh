#!/usr/bin/env bash
# The help patch in real Pd: opened the way right-click > Help opens it (from
# the folder of the loaded external), every box created, nothing complained,
# and its example, played once, fills its array with the echo train: the dry
# burst, silence, the first echo equal to it, then echoes falling by the
# patch's "fb" of 0.7, and silence between them.
#   help_test.sh <folder with the external and its help> <tests/docs dir>
. "$(dirname "$0")/lib.sh"
pd_dir=$1 here=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_pd "$work/console" -path "$pd_dir" -open "$here/help-check.pd"
log="$work/console"
expect_clean_console "$log"
expect_line "$log" "[ombra] ombra_delay~: 3 inputs, 1 outputs"
expect_loaded_from "$log" "$pd_dir/ombra_delay~-help.pd"

value() { awk -v k="$1" '$1 == "check:" && $2 == k {print $3}' "$log" | sed -n "${2:-1}p"; }
dry=$(value dry-max) e1=$(value echo1-max) e2=$(value echo2-max) e3=$(value echo3-max)
[ -n "$dry" ] && [ -n "$e3" ] || fail "the check patch reported no measurements"
awk -v d="$dry" 'BEGIN { exit !(d > 0.1) }' || fail "no sound: the dry burst peaks at $dry"
[ "$e1" = "$dry" ] || fail "the first echo ($e1) differs from the dry burst ($dry)"
for pair in "$e1 $e2" "$e2 $e3"; do
  awk -v p="$pair" 'BEGIN { split(p, v, " "); r = v[2] / v[1]; exit !(r > 0.6999 && r < 0.7001) }' ||
    fail "echoes $pair do not fall by fb = 0.7"
done
gaps=$(awk '$1 == "check:" && $2 ~ /^gap-/ {print $3}' "$log" | sort -u | tr '\n' ' ')
[ "$gaps" = "0 " ] || fail "the gaps between the echoes are not silent: $gaps"
echo "help patch: dry $dry, echoes $e1 $e2 $e3, gaps silent"

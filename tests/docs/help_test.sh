#!/usr/bin/env bash
# The help patch in real Pd: opened the way right-click > Help opens it (from
# the folder of the loaded external), every box created, nothing printed but
# the box's banner, and its example, played once, fills its array with the
# echo train: the dry burst, silence, the first echo equal to it, then echoes
# falling by the patch's "fb" of 0.7, and silence between them. Then every
# message box of every canvas, clicked one by one, must give what it shows.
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
summary="help patch: dry $dry, echoes $e1 $e2 $e3, gaps silent"

# Opened as a user's Pd opens it (no -verbose), the help and the check patch
# print the box's banner and the measurements, nothing else: no failed
# connection, no complaint of any kind.
run_pd_plain "$work/plain" -path "$pd_dir" -open "$here/help-check.pd"
extra=$(grep -vxF "[ombra] ombra_delay~: 3 inputs, 1 outputs" "$work/plain" | grep -v '^check: ' || true)
[ -z "$extra" ] || fail "opening the help prints more than the banner: $extra"
[ "$(grep -cxF "[ombra] ombra_delay~: 3 inputs, 1 outputs" "$work/plain")" = 1 ] ||
  { log="$work/plain"; fail "not one banner when the help opens"; }

# Every message box of every canvas of the help, clicked in its window, one
# step after the other (help_clicks.py): each must print what the help shows
# and do to the sound what its comment says. Pd 0.55 and later take no mouse
# events on a canvas that has no GUI (each click gives "consistency check
# failed: editor"): there the clicks are left to the earlier releases.
log="$work/console"
release=$(sed -n 's/^Pd-\([0-9.]*\) .*/\1/p' "$log" | head -n 1)
case "$release" in
0.5[1234].*)
  python3 "$here/help_clicks.py" patch "$pd_dir/ombra_delay~-help.pd" "$work/click.pd" >"$work/steps" ||
    { cat "$work/steps"; fail "the clicks could not be planned"; }
  run_pd "$work/clicks" -path "$pd_dir" -open "$work/click.pd"
  # The one complaint is the one the help shows beside its box "fb 1 2".
  bad=$(grep -iE "couldn't create|error|warning|no such|not found|connection failed|consistency" "$log" |
    grep -v ' and failed$' | grep -vxF "error: [ombra] ombra_delay~ left: bad control argument: fb" || true)
  [ -z "$bad" ] || fail "console complaints while clicking: $bad"
  python3 "$here/help_clicks.py" check "$work/clicks" >"$work/judged" ||
    { cat "$work/judged"; fail "the help's message boxes do not do what it shows"; }
  clicked=$(cat "$work/steps")
  ;;
"") fail "no release on the console" ;;
*) clicked="its message boxes not clicked (Pd $release takes no mouse events without its GUI)" ;;
esac
# What the help writes beside its boxes is what they printed here.
for shown in "fb -> plain: /ombra-delay/fb 0.25" "bang -> plain: vslider /ombra-delay/fb 0.25 0 0 1 0.001" \
  "active -> plain: active 0" "fb -> left: /left/ombra-delay/fb 0.5"; do
  grep -qF "$shown, f " "$pd_dir/ombra_delay~-help.pd" ||
    fail "the help no longer shows '$shown'"
done
echo "$summary; $clicked"

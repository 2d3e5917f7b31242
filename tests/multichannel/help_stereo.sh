#!/usr/bin/env bash
# The help patch's stereo example in a Pd with multichannel signals: the help
# opened as right-click > Help opens it, every box created, nothing complained;
# its stereo part built by its own button, then played once by the help's
# click: the left channel's first echo, 4410 samples on, equals its dry burst,
# the right channel's, 6615 samples on, equals its own, which is the left's
# inverted and halved. (In Pd 0.53 the help test shows that opening the help
# makes no [snake~] and prints no error.)
#   help_stereo.sh <pd launcher> <folder with the external and its help> <tests/multichannel dir>
export PD=$1
. "$(dirname "$0")/../docs/lib.sh"
pd_dir=$2 here=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_pd "$work/console" -path "$pd_dir" -open "$here/help-stereo-check.pd"
log="$work/console"
expect_clean_console "$log"
expect_loaded_from "$log" "$pd_dir/ombra_delay~-help.pd"
value() { awk -v k="$1" '$1 == "check:" && $2 == k {print $3}' "$log"; }
ldry=$(value left-dry-max) lecho=$(value left-echo-max)
rdry=$(value right-dry-min) recho=$(value right-echo-min)
[ -n "$ldry" ] && [ -n "$recho" ] || fail "the check patch reported no measurements"
awk -v d="$ldry" 'BEGIN { exit !(d > 0.1) }' || fail "no sound on the left: the dry burst peaks at $ldry"
[ "$lecho" = "$ldry" ] || fail "left: the first echo ($lecho) differs from the dry burst ($ldry)"
[ "$recho" = "$rdry" ] || fail "right: the first echo ($recho) differs from the dry burst ($rdry)"
awk -v l="$ldry" -v r="$rdry" 'BEGIN { exit !(r < 0 && (l + 2 * r) * (l + 2 * r) < 1e-10) }' ||
  fail "right: the dry burst ($rdry) is not the left one ($ldry) inverted and halved"
echo "help stereo example: left dry $ldry echo $lecho, right dry $rdry echo $recho"

#!/usr/bin/env bash
# The help patch in real Pd: opened the way right-click > Help opens it (from
# the folder of the loaded external), every box created, nothing complained,
# and its example, played once, fills its array with the echo train: the dry
# burst, silence, the first echo equal to it, then echoes falling by the
# patch's "fb" of 0.7, and silence between them. Then its message boxes,
# clicked one by one, must give the replies it shows beside them.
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

# The help's own message boxes, clicked in its window (Pd takes mouse events
# without a GUI): each reply must be the one the help shows beside them.
# A box is found by its text and the region it lies in on the help's main canvas.
click_at() { # TEXT XMIN XMAX YMIN YMAX
  awk -v t="$1" -v x0="$2" -v x1="$3" -v y0="$4" -v y1="$5" '
    /^#N canvas/ { depth++ } /^#X restore/ { depth-- }
    depth == 1 && $2 == "msg" && $3 >= x0 && $3 < x1 && $4 >= y0 && $4 < y1 {
      text = $0; sub(/^#X msg [0-9]+ [0-9]+ /, "", text); sub(/;$/, "", text)
      if (text == t) { n++; x = $3 + 4; y = $4 + 6 }
    }
    END { if (n == 1) print x, y; else print "none" }' "$pd_dir/ombra_delay~-help.pd"
}
clicks=(
  "bang|0|200|200|300"                       "ombra: vslider /ombra-delay/fb 0.7 0 0 1 0.001"
  "fb|0|640|470|640"                         "plain: /ombra-delay/fb 0"
  "/ombra-delay/fb 0.25|0|640|470|640"       ""
  "fb|0|640|470|640"                         "plain: /ombra-delay/fb 0.25"
  "fb 0.25|0|640|470|640"                    ""
  "ombra-delay/fb 0.25|0|640|470|640"        ""
  "bang|0|640|470|640"                       "plain: vslider /ombra-delay/fb 0.25 0 0 1 0.001"
  "active|0|640|470|640"                     "plain: active 1"
  "active 0|0|640|470|640"                   ""
  "active|0|640|470|640"                     "plain: active 0"
  "fb|640|1280|470|640"                      "left: /left/ombra-delay/fb 0"
  "/left/ombra-delay/fb 0.5|640|1280|470|640" ""
  "left/ombra-delay/fb|640|1280|470|640"     "left: /left/ombra-delay/fb 0.5"
  "bang|640|1280|470|640"                    "left: vslider /left/ombra-delay/fb 0.5 0 0 1 0.001"
  "fb 1 2|640|1280|470|640"                  "error: [ombra] ombra_delay~ left: bad control argument: fb"
  "/fb 0.9|640|1280|470|640"                 ""
  "fb|640|1280|470|640"                      "left: /left/ombra-delay/fb 0.5"
)
{
  echo '#N canvas 0 0 400 300 12;'
  echo '#X obj 10 10 ombra_delay~;'
  echo '#X obj 10 60 loadbang;'
  printf '#X msg 10 90 \\; pd-click.pd done-popup 2 15 15 \\; pd-ombra_delay~-help.pd vis 1'
  for ((i = 0; i < ${#clicks[@]}; i += 2)); do
    IFS='|' read -r text x0 x1 y0 y1 <<<"${clicks[i]}"
    at=$(click_at "$text" "$x0" "$x1" "$y0" "$y1")
    [ "$at" != none ] || fail "no single message box '$text' at x $x0..$x1, y $y0..$y1 in the help"
    printf ' \\; pd-ombra_delay~-help.pd mouse %s 1 0 \\; pd-ombra_delay~-help.pd mouseup %s 1' "$at" "$at"
  done
  printf ' \\; pd quit;\n#X connect 1 0 2 0;\n'
} >"$work/click.pd"
# Pd 0.55 and later take no mouse events on a canvas that has no GUI (each
# click gives "consistency check failed: editor"): there the clicks are left to
# the earlier releases, and the rest of this test runs as everywhere.
release=$(head -n 1 "$log" | sed -n 's/^Pd-\([0-9.]*\) .*/\1/p')
case "$release" in
0.5[34].*)
  run_pd "$work/clicks" -path "$pd_dir" -open "$work/click.pd"
  for ((i = 1; i < ${#clicks[@]}; i += 2)); do [ -z "${clicks[i]}" ] || echo "${clicks[i]}"; done >"$work/expected"
  grep -E '^(ombra|plain|left|error): ' "$work/clicks" >"$work/replies" || true
  diff -u "$work/expected" "$work/replies" || fail "the help's message boxes do not give the replies above"
  clicked="$(wc -l <"$work/replies") replies to its own message boxes as it shows them"
  ;;
"") fail "no release in the console's first line" ;;
*) clicked="its message boxes not clicked (Pd $release takes no mouse events without its GUI)" ;;
esac
# What the help writes beside its boxes is what they printed here.
for shown in "fb -> plain: /ombra-delay/fb 0.25" "bang -> plain: vslider /ombra-delay/fb 0.25 0 0 1 0.001" \
  "active -> plain: active 0" "fb -> left: /left/ombra-delay/fb 0.5"; do
  grep -qF "$shown, f " "$pd_dir/ombra_delay~-help.pd" ||
    fail "the help no longer shows '$shown'"
done
echo "$summary; $clicked"

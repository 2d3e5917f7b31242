#!/usr/bin/env bash
# The demo as ./dev demo runs it: demo/run.sh on the built external, into a
# temporary folder. It must end well, print the control listing, the states
# and the summary, and write the WAV it describes (checked by demo_wav.py).
#   demo_test.sh <folder with the external> <tests/docs dir> <python3>
. "$(dirname "$0")/lib.sh"
pd_dir=$1 here=$2 python=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wav="$work/out/ombra-demo.wav"
log="$work/console"

"$here/../../demo/run.sh" "$pd_dir" "$wav" >"$log" 2>&1 || fail "demo/run.sh failed"
expect_clean_console "$log"
for line in "[ombra] ombra_delay~: 3 inputs, 1 outputs" \
  "demo: vslider /demo/ombra-delay/fb 0.6 0 0 1 0.001" "demo: active 0" "demo: active 1" \
  "summary: wrote 176400 frames to $wav" "summary: peak while bypassed (1.6 to 2.49 s) 0"; do
  expect_line "$log" "  $line"
done
[ "$(grep -c '^  demo: ' "$log")" -eq 3 ] || fail "expected three replies from the box"
[ -f "$wav" ] || fail "no $wav"
"$python" "$here/demo_wav.py" "$wav" "$log" || fail "the WAV is not what the demo describes"

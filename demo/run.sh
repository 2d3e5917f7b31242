#!/usr/bin/env bash
# Plays demo/demo.pd in Pd without GUI or audio device, against the external
# in the given folder, and writes what the box put out to a float WAV.
#   demo/run.sh <folder with ombra_delay~.pd_linux> <output .wav>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pd_dir=$1 wav=$2
PD=${PD:-pd}
command -v "$PD" >/dev/null || { echo "Pd is not installed (apt-get install puredata-core)" >&2; exit 1; }
[ -f "$pd_dir/ombra_delay~.pd_linux" ] || { echo "no $pd_dir/ombra_delay~.pd_linux: build it first" >&2; exit 1; }
case "$wav" in *' '*) echo "the WAV path must not contain blanks: $wav" >&2; exit 1 ;; esac
mkdir -p "$(dirname "$wav")"
wav="$(cd "$(dirname "$wav")" && pwd)/$(basename "$wav")"
rm -f "$wav"

cat <<TEXT
The demo: 12 plucked notes, one every 250 ms, into [ombra_delay~ demo] with
mix 0.4, a delay of 13230 samples (0.3 s) and fb 0.6; "active 0" at 1.5 s
and "active 1" at 2.5 s; 4 s of its output recorded. Pd's console:

TEXT
# -batch runs the 4 s of audio as fast as the machine can; the patch quits by itself.
timeout 120 "$PD" -nogui -noaudio -nomidi -stderr -batch -noprefs -nrt -r 44100 \
  -path "$pd_dir" -open "$here/demo.pd" -send "ombra-demo-wav symbol $wav" -send "ombra-demo-headless 1" 2>&1 |
  sed -e '/: biggest amplitude = /d' -e 's/^/  /'
[ -s "$wav" ] || { echo "Pd wrote no $wav" >&2; exit 1; }
echo
echo "Written: $wav ($(stat -c %s "$wav") bytes, 4 s, mono 32-bit float, 44100 Hz)"

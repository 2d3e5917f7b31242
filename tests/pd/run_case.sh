#!/usr/bin/env bash
# Runs one test patch in real Pd, headless, against the freshly built external,
# then checks what Pd printed and, if asked, the audio the patch recorded.
#
#   run_case.sh PD EXTERNAL_DIR WAVCHECK SOURCE_DIR WORK_DIR CASE [PD_ARGS...]
#
# SOURCE_DIR/CASE.pd is the patch, SOURCE_DIR/CASE.console the exact console
# transcript it must print; SOURCE_DIR/CASE.audio, when present, lists what the
# recorded WAV must hold (checked by the WAVCHECK program; a command of several
# words, such as an emulator and the program, is split at its blanks).
# The patch runs from a copy in WORK_DIR/CASE, where it writes its WAV.
# Where a release prints lines of its own about the patch, OMBRA_CONSOLE_VARIANT=V
# names the transcript for it: SOURCE_DIR/CASE.V.console.
set -uo pipefail

pd=$1 external_dir=$2 wavcheck=$3 source_dir=$4 work_dir=$5 case=$6
shift 6
transcript="$source_dir/$case${OMBRA_CONSOLE_VARIANT:+.$OMBRA_CONSOLE_VARIANT}.console"

dir="$work_dir/$case"
rm -rf "$dir" && mkdir -p "$dir" || exit 1
cp "$source_dir/$case.pd" "$dir/" || exit 1
cd "$dir" || exit 1

fail() {
  echo "FAIL $case: $*"
  echo "--- console ($dir/console.log)"
  cat console.log
  exit 1
}

# Pd exits by itself through "pd quit" in the patch; 60 s is far beyond what
# any case needs (each runs well under a second). OMBRA_PD_TIMEOUT overrides it,
# for instance under a debugger. -nostdpath: the external comes from the build
# folder only, never from an installed copy. The cases are written for 44100 Hz,
# which Pd 0.57 no longer takes by default (it starts at 48000); a case's own
# -r comes later and wins.
timeout ${OMBRA_PD_TIMEOUT:-60} "$pd" -nogui -noaudio -stderr -batch -noprefs -nrt -nostdpath \
  -r 44100 -path "$external_dir" "$@" -open "$case.pd" >console.log 2>&1
rc=$?
case $rc in
  0) ;;
  124) fail "timed out (Pd did not quit)" ;;
  139) fail "Pd crashed (segmentation fault)" ;;
  *) fail "Pd exited with status $rc" ;;
esac

grep -q "couldn't create" console.log && fail "an object could not be created"
# A case may expect failed connections (to inlets or outlets a box must not
# have); its transcript then lists each one, checked below.
if ! grep -q "connection failed" "$transcript"; then
  grep -q "connection failed" console.log && fail "a connection failed"
fi

# Every line, including every error line, must be the expected one, in order;
# only [soundfiler]'s note on the peak of what it wrote is left out (the WAV
# itself is checked sample by sample).
grep -Ev '^[A-Za-z0-9_.-]+\.wav: biggest amplitude = [0-9.]+$' console.log >console.checked
if ! diff -u "$transcript" console.checked >console.diff; then
  echo "FAIL $case: the console differs from $(basename "$transcript") (- expected, + printed)"
  cat console.diff
  exit 1
fi
echo "ok   $case: console as expected ($(wc -l <console.checked) lines)"

if [ -f "$source_dir/$case.audio" ]; then
  # shellcheck disable=SC2086
  $wavcheck "$source_dir/$case.audio" "$dir" || exit 1
fi
exit 0

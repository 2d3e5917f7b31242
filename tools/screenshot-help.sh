#!/usr/bin/env bash
# Opens the help patch in Pd's own GUI on a virtual X display, plays its example
# once (DSP on, one click) so that the echo-train array is filled, and saves the
# help window as a PNG. Run by hand, not in CI: it needs xvfb, puredata-gui, imagemagick and x11-utils,
# which nothing else needs.
#   tools/screenshot-help.sh [build dir] [output png] [subpatch]
# With a subpatch name (e.g. "reference") that subpatch's window is saved
# instead of the main one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=${2:-$root/doc/help.png}
sub=${3:-}
help="$build/pd/ombra_delay~-help.pd"
[ -f "$help" ] || { echo "no $help: build first (./dev demo)" >&2; exit 1; }
for tool in Xvfb pd wish import xwininfo; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install xvfb puredata-gui imagemagick x11-utils)" >&2; exit 1; }
done

display=:${OMBRA_DISPLAY:-77}
work=$(mktemp -d)
xvfb_pid=""
pd_pid=""
cleanup() {
  [ -n "$pd_pid" ] && kill "$pd_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The laptop screen the help is laid out for: a window that does not fit is cut.
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

# A private HOME keeps the user's Pd preferences and recent files out of the picture.
mkdir -p "$work/home"
sends=(-send "pd dsp 1" -send "ombra-click bang")
[ -z "$sub" ] || sends+=(-send "pd-$sub vis 1")
HOME="$work/home" pd -noaudio -nomidi -noprefs -path "$build/pd" -open "$help" \
  "${sends[@]}" >"$work/pd.log" 2>&1 &
pd_pid=$!

# Wait for the help window, then for the example's one second of recording.
win=""
for _ in $(seq 100); do
  win=$(xwininfo -root -tree 2>/dev/null | awk -v t="\"${sub:-ombra_delay~-help.pd}" 'index($0, t) {print $1}' | head -n 1) || true
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { cat "$work/pd.log" >&2; echo "the help window did not open" >&2; exit 1; }
sleep "${OMBRA_SETTLE:-3}"

mkdir -p "$(dirname "$out")"
import -window "$win" "$out"
echo "saved $out ($(identify -format '%wx%h' "$out" 2>/dev/null || echo '?'))"
if grep -qiE "couldn't create|error" "$work/pd.log"; then
  cat "$work/pd.log" >&2
  exit 1
fi

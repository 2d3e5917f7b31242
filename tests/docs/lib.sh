# Shared by the help, install and package tests: run real Pd headless and
# judge its console.
set -euo pipefail

PD=${PD:-pd}

fail() {
  echo "FAIL: $*" >&2
  if [ -n "${log:-}" ] && [ -f "$log" ]; then
    echo "---- Pd console ----" >&2
    grep -v ' and failed$' "$log" >&2 || true
  fi
  exit 1
}

# run_pd LOG PD-ARGS...: Pd without GUI, audio or preferences, as fast as it
# can go; the patch quits by itself. A crash or a hang fails the test.
run_pd() { run_pd_plain "$1" -verbose "${@:2}"; }

# run_pd_plain LOG PD-ARGS...: the same without -verbose, as a user's Pd
# prints.
run_pd_plain() {
  local out=$1 rc=0
  shift
  timeout 120 "$PD" -nogui -noaudio -stderr -batch -noprefs -nrt "$@" >"$out" 2>&1 || rc=$?
  log=$out
  [ "$rc" -eq 0 ] || fail "Pd exited with $rc"
}

# Any object that could not be made, any error or warning fails the test.
expect_clean_console() {
  local bad
  bad=$(grep -iE "couldn't create|error|warning|no such|not found|bad control" "$1" | grep -v ' and failed$' || true)
  [ -z "$bad" ] || fail "console complaints: $bad"
}

expect_line() {
  grep -qxF -- "$2" "$1" || fail "no console line '$2'"
}

# Pd 0.53 prefixes its verbose lines with "verbose(4): ", 0.55 and 0.57 do not
# (0.54, not tested here, is taken to be 0.53's kind); the console's first
# line, under -verbose, names the release.
expect_loaded_from() {
  local prefix=""
  head -n 1 "$1" | grep -qE '^Pd-0\.5[34]\.' && prefix="verbose(4): "
  grep -qxF -- "${prefix}tried $2 and succeeded" "$1" || fail "$2 was not the file Pd loaded"
}

# expect_found_in DIR BINARY: a box made with no -path (open-box.pd, run from
# $work) loads DIR/BINARY, its help comes from DIR, and it answers "bang".
expect_found_in() {
  cp "$(dirname "${BASH_SOURCE[0]}")/open-box.pd" "$work/"
  run_pd "$work/console" -open "$work/open-box.pd"
  expect_clean_console "$log"
  expect_loaded_from "$log" "$1/$2"
  expect_loaded_from "$log" "$1/ombra_delay~-help.pd"
  expect_line "$log" "reply: vslider /inst/ombra-delay/fb 0 0 0 1 0.001"
}

# readme_block README HEADING: the first ```sh block after the line HEADING.
readme_block() {
  awk -v heading="$2" '
    $0 == heading { found = 1; next }
    found && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$1"
}

# installed_files DIR: every file below DIR, relative to it, sorted.
installed_files() {
  (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
}

# readme_doc_links README: the files in doc/ that README links or shows (code
# spans are not links), sorted.
readme_doc_links() {
  sed 's/`[^`]*`//g' "$1" | grep -o '](doc/[^)#]*' | cut -c3- | LC_ALL=C sort -u
}

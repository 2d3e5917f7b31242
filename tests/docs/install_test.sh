#!/usr/bin/env bash
# Installs into the per-user Pd folder of a fresh HOME, then, in real Pd with
# no -path, creates the box and opens its help the way right-click > Help
# does: both must come from <HOME>/.local/lib/pd/extra/ombra_delay~/.
# A second run shows that the system-wide folder /usr/local/lib/pd-externals
# is on Pd's default search path as well (without writing to it).
#   install_test.sh <build dir> <tests/docs dir>
. "$(dirname "$0")/lib.sh"
build=$1 here=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"
dest="$HOME/.local/lib/pd/extra/ombra_delay~"

cmake --install "$build" --prefix "$HOME/.local/lib/pd/extra" >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install failed"; }
for f in ombra_delay~.pd_linux ombra_delay~-help.pd LICENSE; do
  [ -f "$dest/$f" ] || fail "$dest/$f was not installed"
done
cmp -s "$dest/ombra_delay~-help.pd" "$here/../../help/ombra_delay~-help.pd" || fail "installed help differs"

cp "$here/open-box.pd" "$work/"
run_pd "$work/console" -open "$work/open-box.pd"
log="$work/console"
expect_clean_console "$log"
expect_loaded_from "$log" "$dest/ombra_delay~.pd_linux"
expect_loaded_from "$log" "$dest/ombra_delay~-help.pd"
expect_line "$log" "reply: vslider /inst/ombra-delay/fb 0 0 0 1 0.001"

# Without the per-user copy the class is looked for in the system-wide folder.
rm -rf "$dest"
run_pd "$work/missing" -open "$work/open-box.pd"
grep -qF "tried /usr/local/lib/pd-externals/ombra_delay~/ombra_delay~.pd_linux" "$work/missing" ||
  { log="$work/missing"; fail "Pd does not search /usr/local/lib/pd-externals"; }
echo "installed into $dest; loaded with no -path; help found beside it"

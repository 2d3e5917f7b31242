#!/usr/bin/env bash
# Runs README's install lines of the "From source" route as they are written,
# from a folder whose build/ is this tree, in a fresh HOME: the plain
# "cmake --install build" must write into <HOME>/.local/lib/pd/extra and
# nowhere else, whichever HOME configured the tree. Then, in real Pd with no
# -path, creates the box and opens its help the way right-click > Help does:
# both must come from there. The system-wide line runs too, with sudo standing
# in as DESTDIR below the work folder, and must install the same files; a last
# run shows that /usr/local/lib/pd-externals is on Pd's default search path.
#   install_test.sh <build dir> <tests/docs dir>
. "$(dirname "$0")/lib.sh"
build=$(cd "$1" && pwd) here=$2
src=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME" "$work/cwd"
ln -s "$build" "$work/cwd/build"
dest="$HOME/.local/lib/pd/extra/ombra_delay~"
system="$work/root/usr/local/lib/pd-externals/ombra_delay~"

mapfile -t lines < <(readme_block "$src/README.md" "### From source" | grep -E '^(sudo )?cmake --install build')
[ ${#lines[@]} -eq 2 ] || fail "README's \"From source\" block should give two install lines, has: ${lines[*]}"
for line in "${lines[@]}"; do
  echo "README: $line"
  (
    cd "$work/cwd"
    # shellcheck disable=SC2317 # called by the eval below
    sudo() { DESTDIR="$work/root" "$@"; }
    eval "$line"
  ) >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "README's line failed: $line"; }
  case "$line" in
  sudo*) folder=$system ;;
  *) folder=$dest ;;
  esac
  # Every file the install reports lies in the folder meant for this line.
  sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$work/install.log" >"$work/written"
  [ -s "$work/written" ] || { cat "$work/install.log"; fail "no file installed by: $line"; }
  if grep -v "^$folder/" "$work/written"; then fail "'$line' wrote outside $folder"; fi
done

# The folder holds the binary, the help patch with its stand-in, README and
# LICENSE under the Help Browser's names with every picture and page README
# links, each the same as in the tree.
{
  echo ombra_delay~.pd_linux
  printf '%s\n' ombra_delay~-help.pd compat/snake~.pd README.txt LICENSE.txt
  readme_doc_links "$src/README.md"
} | LC_ALL=C sort -u >"$work/expected"
installed_files "$dest" >"$work/files"
diff "$work/expected" "$work/files" || fail "the per-user folder does not hold the expected files"
cmp -s "$dest/ombra_delay~.pd_linux" "$build/pd/ombra_delay~.pd_linux" || fail "installed binary differs"
cmp -s "$dest/ombra_delay~-help.pd" "$src/help/ombra_delay~-help.pd" || fail "installed help differs"
for f in README.md:README.txt LICENSE:LICENSE.txt help/compat/snake~.pd:compat/snake~.pd \
  $(grep '^doc/' "$work/expected" | sed 's/.*/&:&/'); do
  cmp -s "$dest/${f#*:}" "$src/${f%%:*}" || fail "installed ${f#*:} is not the tree's ${f%%:*}"
done
diff -r "$dest" "$system" || fail "the system-wide line installs other files"
python3 "$here/readme_check.py" links "$dest" README.txt >"$work/links" ||
  { cat "$work/links"; fail "the installed README's links do not resolve in $dest"; }

expect_found_in "$dest" ombra_delay~.pd_linux

# Without the per-user copy the class is looked for in the system-wide folder.
rm -rf "$dest"
run_pd "$work/missing" -open "$work/open-box.pd"
grep -qF "tried /usr/local/lib/pd-externals/ombra_delay~/ombra_delay~.pd_linux" "$work/missing" ||
  { log="$work/missing"; fail "Pd does not search /usr/local/lib/pd-externals"; }
echo "README's lines installed into $dest (and the same files system-wide); loaded with no -path; help found beside it"

#!/usr/bin/env bash
# The deken package.
#   package_test.sh linux <build dir> <tests/docs dir> [<cross tree>]
#     builds the "deken" target, checks the archive's name against the
#     binaries inside, its side files and its single top-level folder; runs
#     README's lines for a downloaded package as they are written, in a fresh
#     HOME, on the package under its own name and under the name README gives
#     the released one (a wrong digest must stop them before anything is
#     unpacked), loads
#     the object and its help from there in real Pd ($PD) with no -path, and
#     checks that "cmake --install" gives the same files. The object loaded is
#     the build's own binary, or with a Linux cross tree (an ARM one) that
#     tree's binary, which the package must hold (status 77 when the tree or
#     its Pd is not built).
#   package_test.sh linux64 <Pd64 build dir> <tests/docs dir>
#     the same package, made in the single-precision tree that holds the Pd64
#     tree (its parent folder), unpacked into a fresh HOME and loaded in real
#     double-precision Pd ($PD) with no -path: the binary it finds by itself
#     must be the Pd64 build.
#   package_test.sh windows <build dir> <tests/docs dir>
#     packs the Linux build with a 64-bit and a 32-bit Windows DLL, for Pd and
#     for Pd64 (made here with MinGW where no real builds are built) and checks
#     the names and contents; binaries of the wrong kind, of the other
#     precision than they are given for, or two of one architecture are refused.
#   package_test.sh arm <build dir> <tests/docs dir>
#     packs the Linux build with ARM stand-ins (64-bit, 32-bit hard-float, a
#     64-bit one for Pd64, made here with the cross compilers): each under the
#     name its Pd tries first and with its tag; a 32-bit soft-float object and
#     objects of the other precision are refused.
#   package_test.sh sources <build dir> <tests/docs dir> <Pd's pd_deken.tcl> <tclsh>
#     the sources package that the "deken" target makes beside the binary
#     one: its digest, read by Pd's own package manager (pd_deken.tcl, run in
#     tclsh) as a package of the one arch "Sources" whose digest it verifies
#     (and refuses with a wrong one); it holds the tree's files; unpacked into
#     a fresh folder, README's lines for it build and install the external
#     into a fresh HOME, where real Pd ($PD) loads it and its help with no
#     -path.
#   With linux and linux64, every binary in the package must be its own
#   tree's build.
. "$(dirname "$0")/lib.sh"
mode=$1 build=$2 here=$3
src=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^project(ombra_delay VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
desc="feedback delay line with wet/dry mix, path-named controls and crossfaded bypass"

# check_package DEK EXPECTED-TAGS: name, side files, layout; leaves it unpacked in $work/unpacked.
check_package() {
  local dek=$1 tags=$2 base
  base=$(basename "$dek")
  [ "$base" = "ombra_delay~[v$version]$tags.dek" ] || fail "package named $base, expected tags $tags"
  [ "$(cat "$dek.sha256")" = "$(sha256sum "$dek" | cut -d' ' -f1)" ] || fail "$base.sha256 is not its digest"
  [ "$(cat "$dek.txt")" = "$(printf 'ombra_delay~\t%s' "$desc")" ] || fail "$base.txt is '$(cat "$dek.txt")'"
  # deken reads an object's description from the DESCRIPTION of its help's [pd META].
  local meta
  meta=$(sed -n 's/^#X text [0-9]* [0-9]* DESCRIPTION \(.*\), f [0-9]*;$/\1/p' "$src/help/ombra_delay~-help.pd" | sed 's/ \\,/,/g')
  [ "$meta" = "$desc" ] || fail "the help's META describes the object as '$meta', $base.txt as '$desc'"
  unzip -Z1 "$dek" >"$work/entries" || fail "$base is not a ZIP archive"
  if grep -v '^ombra_delay~/' "$work/entries"; then fail "entries outside ombra_delay~/"; fi
  for f in ombra_delay~-help.pd README.txt LICENSE.txt compat/snake~.pd; do
    grep -qxF "ombra_delay~/$f" "$work/entries" || fail "$f missing from $base"
  done
  # Every picture README shows travels with it.
  local picture
  for picture in $(readme_doc_links "$src/README.md" | sort -u); do
    grep -qxF "ombra_delay~/$picture" "$work/entries" || fail "$picture, linked from README, missing from $base"
  done
  rm -rf "$work/unpacked" && mkdir "$work/unpacked"
  unzip -q "$dek" -d "$work/unpacked"
}

# README and LICENSE under the Help Browser's names, the help's stand-in, and
# every page and picture README links, each as a --picture, as the build's
# package takes them.
dist_extras=(--file "$src/README.md" README.txt --file "$src/LICENSE" LICENSE.txt
  --file "$src/help/compat/snake~.pd" compat/snake~.pd)
for picture in $(readme_doc_links "$src/README.md"); do dist_extras+=(--picture "$src/$picture"); done

# expect_refused "ARGS|REASON"...: the mode's pack, given each ARGS, must fail,
# and say REASON.
expect_refused() {
  local bad args why
  for bad in "$@"; do
    args=${bad%%|*} why=${bad#*|}
    # shellcheck disable=SC2086
    if pack $args >"$work/bad.log" 2>&1; then fail "package.sh accepted $args"; fi
    grep -qF "$why" "$work/bad.log" || fail "package.sh refused $args for another reason: $(cat "$work/bad.log")"
  done
}

# make_package TREE: the deken target of a single-precision tree; sets dek and tags.
make_package() {
  cmake --build "$1" --target deken >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "target deken failed"; }
  mapfile -t deks < <(find "$1/dist" -maxdepth 1 -name "ombra_delay~\[v$version\]*.dek" ! -name '*(Sources).dek')
  [ ${#deks[@]} -eq 1 ] || fail "expected one package in $1/dist, found ${#deks[@]}"
  dek=${deks[0]}
  # The tags must list exactly the binaries inside: those for Pd's
  # single-precision builds, then those for its double-precision ones.
  # (Pd names 32-bit ARM "arm" in its file names, deken "armv7" in its tags.)
  tags=$(unzip -Z1 "$dek" | sed -n 's/^ombra_delay~\/ombra_delay~\.\([lm]\)_\(.*\)$/\1 \2/p' |
    awk '{print ($1 == "l" ? "Linux" : "Windows") "-" ($2 == "arm" ? "armv7" : $2) "-32"}' |
    sort | sed 's/.*/(&)/' | tr -d '\n')
  tags=$tags$(unzip -Z1 "$dek" |
    sed -n 's/^ombra_delay~\/ombra_delay~\.\(linux\|windows\)-\([a-z0-9]*\)-64\.\(so\|dll\)$/\1 \2/p' |
    awk '{print ($1 == "linux" ? "Linux" : "Windows") "-" $2 "-64"}' | sort | sed 's/.*/(&)/' | tr -d '\n')
  case "$tags" in *"(Linux-amd64-32)"*) ;; *) fail "no Linux amd64 binary in $(basename "$dek")" ;; esac
  check_package "$dek" "$tags"
  check_packed_builds "$1"
}

# check_packed_builds TREE: every binary in the unpacked package is the build
# of its own tree, as TREE's cache names it, and every such build that exists
# is in the package.
check_packed_builds() {
  local cache="$1/CMakeCache.txt" entry packed var built
  for entry in l_amd64: l_arm64:OMBRA_DEKEN_LINUX_AARCH64 l_arm:OMBRA_DEKEN_LINUX_ARMHF \
    m_amd64:OMBRA_DEKEN_DLL_WIN64 m_i386:OMBRA_DEKEN_DLL_WIN32 \
    linux-amd64-64.so:OMBRA_DEKEN_LINUX64 linux-arm64-64.so:OMBRA_DEKEN_LINUX64_AARCH64 \
    linux-armv7-64.so:OMBRA_DEKEN_LINUX64_ARMHF windows-amd64-64.dll:OMBRA_DEKEN_DLL64_WIN64 \
    windows-i386-64.dll:OMBRA_DEKEN_DLL64_WIN32; do
    packed="$work/unpacked/ombra_delay~/ombra_delay~.${entry%%:*}" var=${entry#*:}
    if [ -z "$var" ]; then
      built="$1/pd/ombra_delay~.pd_linux"
    else
      built=$(sed -n "s/^$var:FILEPATH=//p" "$cache")
      [ -n "$built" ] || fail "$cache names no $var"
    fi
    if [ -f "$built" ]; then
      [ -f "$packed" ] || fail "$built is built but not packed as $(basename "$packed")"
      cmp -s "$packed" "$built" || fail "the packed $(basename "$packed") is not $built"
    elif [ -e "$packed" ]; then
      fail "$(basename "$packed") is packed, but its tree's build $built does not exist"
    fi
  done
}

case "$mode" in
linux)
  binary="$build/pd/ombra_delay~.pd_linux"
  if [ -n "${4:-}" ]; then
    binary="$4/pd/ombra_delay~.pd_linux"
    [ -f "$binary" ] && [ -x "$PD" ] || { echo "no $binary or no $PD: that tree is not built, skipped"; exit 77; }
  fi
  make_package "$build"
  cmp -s "$work/unpacked/ombra_delay~/ombra_delay~.l_amd64" "$build/pd/ombra_delay~.pd_linux" ||
    fail "the packed Linux binary is not the built one"
  # The file name each Pd tries first: .l_amd64, .l_arm64 (aarch64), .l_arm (armhf).
  case "$(od -An -tu2 -j 18 -N2 "$binary" | tr -d ' ')" in
    62) ext=l_amd64 ;;
    183) ext=l_arm64 ;;
    40) ext=l_arm ;;
    *) fail "$binary: an ELF machine the package does not know" ;;
  esac
  cmp -s "$work/unpacked/ombra_delay~/ombra_delay~.$ext" "$binary" ||
    fail "the packed ombra_delay~.$ext is not the built $binary"
  # README's lines for a downloaded package, run as written in a folder that
  # holds one package: the one made here under its own name, and the same
  # archive under the name README gives the released package, which must
  # carry every tag of this build.
  readme_block "$src/README.md" "### With deken, Pd's package manager" >"$work/readme.sh"
  [ -s "$work/readme.sh" ] || fail "README's deken section has no lines for a downloaded package"
  released=$(grep -o 'ombra_delay~\[v[0-9.]*\]([^`]*)\.dek' "$src/README.md" | grep -vF '(Sources)' | head -n 1)
  [ -n "$released" ] || fail "README names no released package"
  case "$released" in "ombra_delay~[v$version]("*) ;; *) fail "README's package $released is not version $version" ;; esac
  for tag in $(echo "$tags" | grep -o '([^)]*)'); do
    case "$released" in *"$tag"*) ;; *) fail "README's package $released lacks the tag $tag" ;; esac
  done
  # offer_package FOLDER NAME: the package in FOLDER, named NAME, with its digest.
  offer_package() {
    mkdir -p "$1"
    cp "$dek" "$1/$2"
    cp "$dek.sha256" "$1/$2.sha256"
  }
  # First with a digest of other contents: nothing may be unpacked.
  local_name=$(basename "$dek")
  offer_package "$work/bad" "$local_name"
  sha256sum "$src/LICENSE" | cut -d' ' -f1 >"$work/bad/$local_name.sha256"
  if (cd "$work/bad" && HOME="$work/home-bad" bash -eo pipefail "$work/readme.sh") >"$work/bad.log" 2>&1; then
    cat "$work/bad.log"
    fail "README's lines went on after a wrong digest"
  fi
  grep -qxF "$local_name: FAILED" "$work/bad.log" || { cat "$work/bad.log"; fail "README's lines did not stop at the digest"; }
  [ ! -e "$work/home-bad/.local/lib/pd/extra/ombra_delay~" ] || fail "unpacked despite a wrong digest"
  # (A build of every tree makes the released package itself: one name then.)
  names=("$local_name")
  [ "$released" = "$local_name" ] || names+=("$released")
  for i in "${!names[@]}"; do
    name=${names[i]} home="$work/home$i"
    offer_package "$work/download$i" "$name"
    mkdir -p "$home"
    (cd "$work/download$i" && HOME="$home" bash -eo pipefail "$work/readme.sh") >"$work/readme.log" 2>&1 ||
      { cat "$work/readme.log"; fail "README's lines for a downloaded $name failed"; }
    grep -qxF "$name: OK" "$work/readme.log" || { cat "$work/readme.log"; fail "sha256sum did not check $name"; }
    diff <(installed_files "$work/unpacked/ombra_delay~") <(installed_files "$home/.local/lib/pd/extra/ombra_delay~") ||
      fail "README's lines did not unpack $name into $home/.local/lib/pd/extra/ombra_delay~"
  done
  export HOME="$work/home0"
  dest="$HOME/.local/lib/pd/extra/ombra_delay~"
  python3 "$here/readme_check.py" links "$dest" README.txt >"$work/links" ||
    { cat "$work/links"; fail "the unpacked README's links do not resolve in $dest"; }

  # Loaded from there alone: a fresh HOME, no -path.
  expect_found_in "$dest" "ombra_delay~.$ext"

  # The install gives the same folder, but for the binary's name and the
  # other platforms' binaries.
  cmake --install "$build" --prefix "$work/installed" >"$work/install.log" ||
    { cat "$work/install.log"; fail "cmake --install failed"; }
  installed="$work/installed/ombra_delay~"
  cmp -s "$installed/ombra_delay~.pd_linux" "$dest/ombra_delay~.l_amd64" ||
    fail "the installed binary is not the packed one"
  diff -r -x 'ombra_delay~.*_*' -x 'ombra_delay~.*-64.*' "$installed" "$dest" ||
    fail "the install and the package hold different files"
  echo "$(basename "$dek"): $(stat -c %s "$dek") bytes; README's lines install it; ombra_delay~.$ext loaded with no -path in $PD; the install holds the same files"
  ;;
linux64)
  tree=$(cd "$build/.." && pwd)
  [ -f "$tree/CMakeCache.txt" ] && grep -q '^OMBRA_PD_FLOATSIZE:STRING=32$' "$tree/CMakeCache.txt" ||
    fail "$tree, which makes the package, is not a configured single-precision tree"
  make_package "$tree"
  ours="ombra_delay~.linux-amd64-64.so"
  case "$tags" in *"(Linux-amd64-64)"*) ;; *) fail "no (Linux-amd64-64) in $(basename "$dek")" ;; esac
  cmp -s "$work/unpacked/ombra_delay~/$ours" "$build/pd/$ours" ||
    fail "the packed $ours is not the one built in $build"
  # Unpacked into the per-user folder of a fresh HOME, as README says, and
  # found there with no -path.
  export HOME="$work/home"
  dest="$HOME/.local/lib/pd/extra"
  mkdir -p "$dest"
  unzip -q "$dek" -d "$dest"
  expect_found_in "$dest/ombra_delay~" "$ours"
  head -n 2 "$log" | grep -qx "float precision = 64 bits" || fail "$PD is not a double-precision Pd"
  echo "$(basename "$dek"): Pd64 loads $ours from $dest with no -path"
  ;;
sources)
  deken_tcl=$4 tclsh=$5
  [ -f "$deken_tcl" ] || fail "no $deken_tcl"
  make_package "$build"
  sources="$build/dist/ombra_delay~[v$version](Sources).dek"
  [ -f "$sources" ] || fail "no $(basename "$sources") beside $(basename "$dek")"
  [ "$(cat "$sources.sha256")" = "$(sha256sum "$sources" | cut -d' ' -f1)" ] || fail "$(basename "$sources").sha256 is not its digest"
  # Pd's package manager: the name, the version and the one arch "Sources";
  # the digest verified, a wrong one refused; the binary package's archs are
  # its binaries'.
  "$tclsh" "$here/deken_check.tcl" "$deken_tcl" "$sources" >"$work/deken" 2>&1
  printf 'name: ombra_delay~ version: %s archs: Sources\nsha256: 1\n' "$version" | diff - "$work/deken" ||
    fail "Pd's deken does not take $(basename "$sources") as a verified sources package"
  mkdir "$work/wrong" && cp "$sources" "$work/wrong/" && sha256sum "$src/LICENSE" | cut -d' ' -f1 >"$work/wrong/$(basename "$sources").sha256"
  "$tclsh" "$here/deken_check.tcl" "$deken_tcl" "$work/wrong/$(basename "$sources")" >"$work/deken.wrong" 2>&1
  grep -qx 'sha256: 0' "$work/deken.wrong" ||
    fail "Pd's deken does not refuse the sources package under a wrong digest: $(cat "$work/deken.wrong")"
  "$tclsh" "$here/deken_check.tcl" "$deken_tcl" "$dek" >"$work/deken.binary" 2>&1
  grep -qxF "name: ombra_delay~ version: $version archs: $(echo "$tags" | sed 's/)(/ /g; s/[()]//g')" "$work/deken.binary" ||
    fail "Pd's deken reads other archs in $(basename "$dek"): $(cat "$work/deken.binary")"
  # One folder holding the tree's files, as a clone has them.
  unzip -Z1 "$sources" >"$work/entries"
  if grep -v '^ombra_delay~/' "$work/entries"; then fail "entries outside ombra_delay~/"; fi
  "$src/dist/copy-sources.sh" "$src" "$work/tree"
  mkdir "$work/fresh" && unzip -q "$sources" -d "$work/fresh"
  diff <(installed_files "$work/tree") <(installed_files "$work/fresh/ombra_delay~") ||
    fail "the sources package does not hold the tree's files (- tree, + package)"
  # README's lines for it, run as written in the unpacked folder, with a
  # fresh HOME; the object then found there by real Pd with no -path.
  readme_block "$src/README.md" "### From the sources package" >"$work/sources.sh"
  [ "$(grep -cvE '^\s*(#|$)' "$work/sources.sh")" = 2 ] || fail "README's sources lines are not two commands: $(cat "$work/sources.sh")"
  export HOME="$work/home"
  mkdir -p "$HOME"
  (cd "$work/fresh/ombra_delay~" && bash -eo pipefail "$work/sources.sh") >"$work/sources.log" 2>&1 ||
    { tail -n 30 "$work/sources.log"; fail "README's lines did not build and install the sources package"; }
  dest="$HOME/.local/lib/pd/extra/ombra_delay~"
  expect_found_in "$dest" ombra_delay~.pd_linux
  echo "$(basename "$sources"): $(stat -c %s "$sources") bytes, $(wc -l <"$work/entries") entries; Pd's deken verifies it; built from its own files and loaded with no -path"
  ;;
windows)
  # The real builds where their trees are built, else stand-ins with the right
  # PE headers that import what the builds do: class_new from pd.dll, or for
  # Pd64 class_new64 from pd64.dll.
  cached() { sed -n "s/^$1:FILEPATH=//p" "$build/CMakeCache.txt"; }
  # stand_in COMPILER HOST-LIBRARY NAME OUT
  stand_in() {
    command -v "$1-gcc" >/dev/null && command -v "$1-dlltool" >/dev/null ||
      { echo "no Windows builds and no MinGW: skipped"; exit 77; }
    printf 'LIBRARY %s.dll\nEXPORTS\n    %s\n' "$2" "$3" >"$work/$2.def"
    "$1-dlltool" --input-def "$work/$2.def" --dllname "$2.dll" --output-lib "$work/lib$2-$1.a"
    printf 'void %s(void);\n__declspec(dllexport) void ombra_delay_tilde_setup(void) { %s(); }\n' \
      "$3" "$3" >"$work/stub$2.c"
    "$1-gcc" -shared -o "$4" "$work/stub$2.c" "$work/lib$2-$1.a"
  }
  win64=$(cached OMBRA_DEKEN_DLL_WIN64) win32=$(cached OMBRA_DEKEN_DLL_WIN32)
  if [ ! -f "$win64" ] || [ ! -f "$win32" ]; then
    win64="$work/w64.dll" win32="$work/w32.dll"
    stand_in x86_64-w64-mingw32 pd class_new "$win64"
    stand_in i686-w64-mingw32 pd class_new "$win32"
  fi
  win64_64=$(cached OMBRA_DEKEN_DLL64_WIN64) win32_64=$(cached OMBRA_DEKEN_DLL64_WIN32)
  if [ ! -f "$win64_64" ] || [ ! -f "$win32_64" ]; then
    win64_64="$work/w64-64.dll" win32_64="$work/w32-64.dll"
    stand_in x86_64-w64-mingw32 pd64 class_new64 "$win64_64"
    stand_in i686-w64-mingw32 pd64 class_new64 "$win32_64"
  fi
  pack() {
    "$src/dist/package.sh" --version "$version" --out "$work/out" --linux "$build/pd/ombra_delay~.pd_linux" \
      --help-patch "$src/help/ombra_delay~-help.pd" \
      "${dist_extras[@]}" "$@"
  }
  pack --windows "$win32" --windows "$win64" >"$work/pack.log" 2>&1 || { cat "$work/pack.log"; fail "packing failed"; }
  check_package "$work/out/ombra_delay~[v$version](Linux-amd64-32)(Windows-i386-32)(Windows-amd64-32).dek" \
    "(Linux-amd64-32)(Windows-i386-32)(Windows-amd64-32)"
  cmp -s "$work/unpacked/ombra_delay~/ombra_delay~.m_amd64" "$win64" || fail "ombra_delay~.m_amd64 is not the 64-bit DLL"
  cmp -s "$work/unpacked/ombra_delay~/ombra_delay~.m_i386" "$win32" || fail "ombra_delay~.m_i386 is not the 32-bit DLL"
  # --windows-if-present skips a missing file; the order given decides the tags' order.
  pack --windows "$win64" --windows-if-present "$work/none.dll" --windows "$win32" >"$work/pack.log" 2>&1 ||
    { cat "$work/pack.log"; fail "packing with a missing optional DLL failed"; }
  [ -f "$work/out/ombra_delay~[v$version](Linux-amd64-32)(Windows-amd64-32)(Windows-i386-32).dek" ] ||
    fail "the second package is missing: $(ls "$work/out")"
  [ "$(find "$work/out" -name '*.dek' | wc -l)" -eq 1 ] || fail "an earlier package of this version was left behind"
  # Refused: a Linux object passed as a DLL, and two DLLs for one architecture.
  for bad in "--windows $build/pd/ombra_delay~.pd_linux" "--windows $win64 --windows $win64" "--linux $win64"; do
    # shellcheck disable=SC2086
    if pack $bad >"$work/bad.log" 2>&1; then fail "package.sh accepted $bad"; fi
  done
  # The Pd64 DLLs (the header cannot tell, their imports do): Pd64's names
  # and the -64 tags, after those for single precision; a second Pd64 binary
  # of one architecture refused, one of the other platform, and a DLL given
  # for the other precision than it imports.
  pack --windows "$win64" --windows64 "$win64_64" --windows64 "$win32_64" >"$work/pack.log" 2>&1 ||
    { cat "$work/pack.log"; fail "packing Pd64 DLLs failed"; }
  check_package "$work/out/ombra_delay~[v$version](Linux-amd64-32)(Windows-amd64-32)(Windows-amd64-64)(Windows-i386-64).dek" \
    "(Linux-amd64-32)(Windows-amd64-32)(Windows-amd64-64)(Windows-i386-64)"
  cmp -s "$work/unpacked/ombra_delay~/ombra_delay~.windows-amd64-64.dll" "$win64_64" ||
    fail "ombra_delay~.windows-amd64-64.dll is not the 64-bit Pd64 DLL"
  cmp -s "$work/unpacked/ombra_delay~/ombra_delay~.windows-i386-64.dll" "$win32_64" ||
    fail "ombra_delay~.windows-i386-64.dll is not the 32-bit Pd64 DLL"
  expect_refused "--windows64 $win64_64 --windows64 $win64_64|two binaries for Windows-amd64-64" \
    "--linux64 $win64_64|is not an ELF file" \
    "--windows64 $build/pd/ombra_delay~.pd_linux|is not a PE file" \
    "--windows64 $win64|imports class_new: it is for single-precision Pd" \
    "--windows64 $win32|imports class_new: it is for single-precision Pd" \
    "--windows $win64_64|imports class_new64: it is a Pd64 binary"
  echo "Windows DLLs packed as .m_amd64 and .m_i386, and Pd64's as .windows-amd64-64.dll and .windows-i386-64.dll, with their tags; wrong binaries and precisions refused"
  ;;
arm)
  command -v aarch64-linux-gnu-gcc >/dev/null && command -v arm-linux-gnueabihf-gcc >/dev/null ||
    { echo "no ARM cross compilers: skipped"; exit 77; }
  # Stand-ins that take class_new from the host, as the builds do (or Pd64's
  # class_new64).
  echo 'void class_new(void); void ombra_delay_tilde_setup(void) { class_new(); }' >"$work/stub.c"
  echo 'void class_new64(void); void ombra_delay_tilde_setup(void) { class_new64(); }' >"$work/stub64.c"
  aarch64-linux-gnu-gcc -shared -nostdlib -o "$work/a64.so" "$work/stub.c"
  aarch64-linux-gnu-gcc -shared -nostdlib -o "$work/a64-64.so" "$work/stub64.c"
  arm-linux-gnueabihf-gcc -shared -nostdlib -o "$work/hard.so" "$work/stub.c"
  arm-linux-gnueabihf-gcc -mfloat-abi=softfp -shared -nostdlib -o "$work/soft.so" "$work/stub.c"
  pack() {
    "$src/dist/package.sh" --version "$version" --out "$work/out" --linux "$build/pd/ombra_delay~.pd_linux" \
      --help-patch "$src/help/ombra_delay~-help.pd" \
      "${dist_extras[@]}" "$@"
  }
  pack --linux "$work/a64.so" --linux-if-present "$work/none.so" --linux-if-present "$work/hard.so" \
    >"$work/pack.log" 2>&1 || { cat "$work/pack.log"; fail "packing the ARM objects failed"; }
  check_package "$work/out/ombra_delay~[v$version](Linux-amd64-32)(Linux-arm64-32)(Linux-armv7-32).dek" \
    "(Linux-amd64-32)(Linux-arm64-32)(Linux-armv7-32)"
  cmp -s "$work/unpacked/ombra_delay~/ombra_delay~.l_arm64" "$work/a64.so" || fail "ombra_delay~.l_arm64 is not the aarch64 object"
  cmp -s "$work/unpacked/ombra_delay~/ombra_delay~.l_arm" "$work/hard.so" || fail "ombra_delay~.l_arm is not the armhf object"
  # A Pd64 object with the others: Pd64's name and its tag last.
  pack --linux "$work/a64.so" --linux64 "$work/a64-64.so" >"$work/pack.log" 2>&1 ||
    { cat "$work/pack.log"; fail "packing a Pd64 ARM object failed"; }
  check_package "$work/out/ombra_delay~[v$version](Linux-amd64-32)(Linux-arm64-32)(Linux-arm64-64).dek" \
    "(Linux-amd64-32)(Linux-arm64-32)(Linux-arm64-64)"
  cmp -s "$work/unpacked/ombra_delay~/ombra_delay~.linux-arm64-64.so" "$work/a64-64.so" ||
    fail "ombra_delay~.linux-arm64-64.so is not the Pd64 aarch64 object"
  expect_refused "--linux $work/soft.so|without the hard-float ABI" \
    "--linux $work/hard.so --linux $work/hard.so|two binaries for Linux-armv7-32" \
    "--linux64 $work/a64.so|imports class_new: it is for single-precision Pd" \
    "--linux64 $build/pd/ombra_delay~.pd_linux|imports class_new: it is for single-precision Pd" \
    "--linux $work/a64-64.so|imports class_new64: it is a Pd64 binary" \
    "--linux64 $work/soft.so|without the hard-float ABI"
  echo "ARM objects packed as .l_arm64, .l_arm and Pd64's .linux-arm64-64.so with their tags; a soft-float one and wrong precisions refused"
  ;;
*) fail "unknown mode $mode" ;;
esac

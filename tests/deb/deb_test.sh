#!/usr/bin/env bash
# The Debian package pd-ombra-delay, as tools/build-debs.sh builds it into
# DEBS (<build>/deb) for amd64, arm64 and armhf.
#
#   deb_test.sh lintian ARCH DEBS
#     lintian on the .deb, its -dbgsym .deb, .changes and .buildinfo: no
#     error, no warning, no stale override; every override has its reason.
#   deb_test.sh files ARCH DEBS
#     the files the package installs: exactly the folder
#     /usr/lib/pd/extra/ombra_delay~/ (the two binaries, the help patch with
#     its compat/snake~.pd, README.txt and LICENSE.txt, and every picture and
#     page README links to, each the source's own, README's links resolving
#     there) and /usr/share/doc/pd-ombra-delay/ (copyright, changelog, README
#     as a link to README.txt), with the lintian overrides where lintian finds
#     a binary package's; the copyright file machine-readable, BSD-3-Clause
#     with LICENSE's text; the relations to Pd as dh-puredata writes them.
#     Another architecture's list must be amd64's, but for the binaries'
#     names.
#   deb_test.sh binaries ARCH DEBS TREE TREE64
#     each binary against the one built in the project's tree for that
#     architecture (TREE, and TREE64 for Pd64): the same ELF kind, the same
#     libraries, the same one export and the same Pd functions imported;
#     compiled with -ffp-contract=off and without fast math (as its debug
#     information records), on ARM without a fused multiply-add and, in 32-bit
#     code, for ARMv7 with VFPv3 and the hard-float ABI, without NEON.
#     Status 77 when a tree is not built.
#   deb_test.sh samples ARCH DEBS WAVCHECK PD PD64
#     the unpacked package's folder alone (-nostdpath) in that architecture's
#     Pd and Pd64 (under qemu-user for ARM): the impulse case of tests/pd
#     gives its expected samples bit for bit. Status 77 when a Pd is missing.
#   deb_test.sh install DEBS PD64 PD...
#     dpkg -i of the amd64 package in an isolated system view (below); each
#     Pd, without -path, loads the object and its help from
#     /usr/lib/pd/extra/ombra_delay~/, Pd64 its -64 binary, and
#     /usr/share/doc/pd-ombra-delay/README reads as README; dpkg --purge then
#     leaves nothing behind.
#   deb_test.sh autopkgtest DEBS PD64
#     the package's autopkgtest (debian/tests/control) against the amd64
#     package installed in an isolated system view, Pd64 as pd64 on PATH.
#
# The isolated view: a mount namespace in which /usr and /var/lib/dpkg are
# overlays whose changes go to a tmpfs, so that dpkg installs as it would on
# the machine while nothing outside changes and no other process sees it.
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
. "$src/tests/docs/lib.sh"

name=pd-ombra-delay
folder=/usr/lib/pd/extra/ombra_delay~
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)

# deb ARCH DEBS [SUFFIX]: the package file, which must exist.
deb() {
  local file="$2/${name}${3:-}_${version}_$1.deb"
  [ -f "$file" ] || fail "$file is missing (built by the test deb.build)"
  echo "$file"
}

# Pd64's file name for an architecture (Pd's names: amd64, arm64, armv7).
pd64_binary() {
  case "$1" in
  armhf) echo "ombra_delay~.linux-armv7-64.so" ;;
  *) echo "ombra_delay~.linux-$1-64.so" ;;
  esac
}

# package_files DEB: the regular files it installs, sorted.
package_files() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print "/" $6 }' | LC_ALL=C sort
}

# The folder's files that are the sources' own under another name
# (SOURCE:NAME), as the install and the deken package hold them.
renamed="README.md:README.txt LICENSE:LICENSE.txt help/compat/snake~.pd:compat/snake~.pd"

# expected_files ARCH: what the package must install, by the rule: the two
# binaries, the help patch and its stand-in, README and LICENSE under the Help
# Browser's names with the pictures and pages README links, the two docs and
# README's link, and the lintian overrides where lintian looks for a binary
# package's.
expected_files() {
  {
    for f in ombra_delay~.pd_linux "$(pd64_binary "$1")" ombra_delay~-help.pd \
      $(for r in $renamed; do echo "${r#*:}"; done) $(readme_doc_links "$src/README.md"); do
      echo "$folder/$f"
    done
    echo "/usr/share/doc/$name/copyright"
    echo "/usr/share/doc/$name/changelog.Debian.gz"
    echo "/usr/share/doc/$name/README"
    echo "/usr/share/lintian/overrides/$name"
  } | LC_ALL=C sort -u
}

# in_view WORK COMMAND...: COMMAND in the isolated view; the unchanged
# originals stay readable at WORK/layers/usr.lower and dpkg.lower.
in_view() {
  local work=$1 ns=(unshare --mount --propagation private)
  shift
  [ "$(id -u)" -eq 0 ] || ns=(unshare --map-root-user --mount --propagation private)
  "${ns[@]}" bash -euo pipefail -c '
    layers=$1/layers
    shift
    mkdir -p "$layers"
    mount -t tmpfs tmpfs "$layers"
    for pair in usr:/usr dpkg:/var/lib/dpkg; do
      layer=$layers/${pair%%:*} dir=${pair#*:}
      mkdir -p "$layer.lower" "$layer.up" "$layer.work"
      mount --bind "$dir" "$layer.lower"
      mount -t overlay overlay -o "lowerdir=$layer.lower,upperdir=$layer.up,workdir=$layer.work" "$dir"
    done
    exec "$@"' in_view "$work" "$@"
}

# install_in_view WORK DEB: dpkg -i inside the view, logging into WORK.
install_in_view() {
  cp /var/lib/dpkg/status "$1/status.before"
  dpkg --log="$1/dpkg.log" -i "$2" >"$1/install.log" 2>&1 || { cat "$1/install.log"; fail "dpkg -i failed"; }
  [ "$(dpkg-query -W -f='${Status}' "$name")" = "install ok installed" ] || fail "$name is not installed"
}

# Outside the view: whether the machine holds the package, to compare after.
machine_state() {
  dpkg-query -W -f='${Status} ${Version}\n' "$name" 2>&1 || true
  ls -la "$folder" 2>&1 || true
}

# view_run MODE ARGS...: this script's MODE inside a view, the machine
# checked unchanged afterwards.
view_run() {
  local before
  before=$(machine_state)
  in_view "$work" "$0" "$@"
  [ "$(machine_state)" = "$before" ] || fail "the machine's dpkg database or $folder changed"
}

mode=$1
shift
case "$mode" in
*-inside) ;; # in the view, in the work folder of the run outside
*)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  ;;
esac

case "$mode" in
lintian)
  arch=$1 debs=$2
  files=("$(deb "$arch" "$debs")" "$(deb "$arch" "$debs" -dbgsym)"
    "$debs/${name}_${version}_$arch.changes" "$debs/${name}_${version}_$arch.buildinfo")
  for f in "${files[@]}"; do [ -f "$f" ] || fail "$f is missing"; done
  rc=0
  lintian --fail-on error,warning --display-info --pedantic "${files[@]}" >"$work/lintian" 2>&1 || rc=$?
  grep -v '^running with root privileges' "$work/lintian" || true
  [ $rc -eq 0 ] || fail "lintian failed (status $rc)"
  if grep -E '^[EW]: |unused-override|mismatched-override' "$work/lintian"; then
    fail "lintian reports errors, warnings or stale overrides"
  fi
  # Each block of overrides follows a comment that says why.
  for overrides in "$src"/debian/*lintian-overrides; do
    awk -v file="$overrides" '
      /^#/ { reason = 1; next }
      /^[[:space:]]*$/ { reason = 0; next }
      !reason { print file ": override without a reason: " $0; bad = 1 }
      END { exit bad }' "$overrides" || fail "an override has no comment"
  done
  echo "lintian: no error, no warning for the $arch package, its -dbgsym package, .changes and .buildinfo"
  ;;

files)
  arch=$1 debs=$2
  package=$(deb "$arch" "$debs")
  package_files "$package" >"$work/files"
  diff <(expected_files "$arch") "$work/files" || fail "the $arch package installs other files (- expected, + packed)"
  if [ "$arch" != amd64 ]; then
    normalise() { sed 's/linux-[a-z0-9]*-64\.so$/linux-CPU-64.so/'; }
    diff <(package_files "$(deb amd64 "$debs")" | normalise) <(normalise <"$work/files") ||
      fail "the $arch package's files are not amd64's"
  fi
  dpkg-deb -x "$package" "$work/root"
  for f in $renamed $(readme_doc_links "$src/README.md" | sed 's/.*/&:&/'); do
    cmp -s "$work/root$folder/${f#*:}" "$src/${f%%:*}" || fail "the packed ${f#*:} is not the source's ${f%%:*}"
  done
  python3 "$src/tests/docs/readme_check.py" links "$work/root$folder" README.txt >"$work/links" ||
    { cat "$work/links"; fail "the packed README's links do not resolve in $folder"; }
  readme="$work/root/usr/share/doc/$name/README"
  [ -L "$readme" ] && [ "$(readlink -f "$readme")" = "$(readlink -f "$work/root$folder/README.txt")" ] ||
    fail "/usr/share/doc/$name/README is not a link to $folder/README.txt"
  cmp -s "$work/root$folder/ombra_delay~-help.pd" "$src/help/ombra_delay~-help.pd" || fail "the packed help patch differs"
  copyright="$work/root/usr/share/doc/$name/copyright"
  head -n 1 "$copyright" | grep -qE '^Format: [a-z]+://[^ ]+/copyright-format/1\.0/$' ||
    fail "copyright does not name copyright-format 1.0: $(head -n 1 "$copyright")"
  grep -qx 'Files: \*' "$copyright" && grep -qx 'License: BSD-3-Clause' "$copyright" ||
    fail "copyright has no Files: * paragraph under BSD-3-Clause"
  # The stand-alone licence paragraph's text is LICENSE's, from its first
  # condition on.
  awk 'on { print } prev == "" && $0 == "License: BSD-3-Clause" { on = 1 } { prev = $0 }' "$copyright" |
    sed 's/^ //; s/^\.$//' >"$work/licence"
  sed -n '/^Redistribution/,$p' "$src/LICENSE" | diff - "$work/licence" || fail "copyright's licence text is not LICENSE's"
  [ "$(dpkg-deb -f "$package" Section)" = sound ] || fail "section is not sound"
  # As dh-puredata writes ${puredata:Depends}, ${puredata:Recommends} and
  # ${puredata:Provides}: either Pd, from the oldest release the tests run
  # (0.51.4), its GUI, and the name of the package of its Pd64 build.
  dpkg-deb -f "$package" Depends |
    grep -qE '(^|, )puredata-core \(>= 0\.51\.4\) \| pd \| puredata64-core \(>= 0\.51\.4\) \| pd64$' ||
    fail "Depends is not on either Pd: $(dpkg-deb -f "$package" Depends)"
  [ "$(dpkg-deb -f "$package" Recommends)" = "puredata | puredata64" ] ||
    fail "Recommends is '$(dpkg-deb -f "$package" Recommends)', not Pd's GUI"
  [ "$(dpkg-deb -f "$package" Provides)" = "pd64-${name#pd-} (= $version)" ] ||
    fail "Provides is '$(dpkg-deb -f "$package" Provides)', not pd64-${name#pd-} (= $version)"
  [ -z "$(dpkg-deb -f "$package" Homepage)" ] || fail "a Homepage field"
  echo "$(basename "$package"): $(stat -c %s "$package") bytes, $(wc -l <"$work/files") files, the expected ones"
  ;;

binaries)
  arch=$1 debs=$2 tree=$3 tree64=$4
  pd64=$(pd64_binary "$arch")
  built=("$tree/pd/ombra_delay~.pd_linux" "$tree64/pd/$pd64")
  for f in "${built[@]}"; do [ -f "$f" ] || { echo "no $f: that tree is not built, skipped"; exit 77; }; done
  dpkg-deb -x "$(deb "$arch" "$debs")" "$work/root"
  dpkg-deb -x "$(deb "$arch" "$debs" -dbgsym)" "$work/dbg"
  tools=""
  case "$arch" in
  arm64) tools=aarch64-linux-gnu- ;;
  armhf) tools=arm-linux-gnueabihf- ;;
  esac
  # Its ELF kind, libraries, export and the Pd functions it takes from the
  # host. The package is built with Debian's hardening flags, whose stack
  # protector reads ARM's canary from the loader (__stack_chk_guard): the
  # loader, always there, is left out of the libraries.
  traits() {
    readelf -h "$1" | grep -E '^ *(Class|Machine|Flags):'
    readelf -d "$1" | sed -n 's/^.*(NEEDED) *//p' | grep -v '^Shared library: \[ld-linux'
    "${tools}nm" -D --defined-only "$1" | awk '{ print "export", $3 }'
    "${tools}nm" -D --undefined-only "$1" | awk '$2 !~ /@/ && $2 !~ /^_/ { print "import", $2 }' | sort
  }
  for i in 0 1; do
    ours="$work/root$folder/$(basename "${built[$i]}")"
    [ -f "$ours" ] || fail "$(basename "$ours") is not in the package"
    diff <(traits "${built[$i]}") <(traits "$ours") ||
      fail "$(basename "$ours") differs from ${built[$i]} (- tree, + package)"
    # The symbols and debug sections back (eu-unstrip), for the disassembly's
    # code and data marks.
    id=$(readelf -n "$ours" | sed -n 's/^ *Build ID: //p')
    mkdir -p "$work/unstripped"
    eu-unstrip -o "$work/unstripped/$(basename "$ours")" "$ours" "$work/dbg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ||
      fail "no debug file for $(basename "$ours") in the -dbgsym package"
  done
  # Every unit's compiler flags, as its debug information records them.
  for f in $(find "$work/dbg" -type f); do
    readelf -z -p .debug_str "$f" 2>/dev/null | sed -n 's/^ *\[ *[0-9a-f]*\] *\(GNU C.*\)$/\1/p'
  done | sort -u >"$work/producers"
  [ -s "$work/producers" ] || fail "no compiler flags in the debug information"
  cat "$work/producers"
  while read -r producer; do
    for flag in -ffp-contract=off -fno-fast-math; do
      [[ " $producer " == *" $flag "* ]] || fail "a unit built without $flag: $producer"
    done
    [[ "$producer" != *-ffast-math* && "$producer" != *-Ofast* ]] || fail "a unit built with fast math: $producer"
    if [ "$arch" = armhf ]; then
      for flag in -mfloat-abi=hard -march=armv7-a+fp; do
        [[ " $producer " == *" $flag "* ]] || fail "an armhf unit built without $flag: $producer"
      done
      [[ "$producer" != *neon* && "$producer" != *-mfpu=* ]] || fail "an armhf unit built for another FPU: $producer"
    fi
  done <"$work/producers"
  case "$arch" in
  arm64 | armhf) "$src/tests/arm/check_fma.sh" "${tools}objdump" "$work"/unstripped/* || fail "fused multiply-add or NEON code" ;;
  esac
  echo "$arch: the package's binaries are the tree's kind, link and API; flags as above"
  ;;

samples)
  arch=$1 debs=$2 wavcheck=$3
  shift 3
  for p in "$@"; do [ -x "$p" ] || { echo "no $p: that tree is not built, skipped"; exit 77; }; done
  dpkg-deb -x "$(deb "$arch" "$debs")" "$work/root"
  for p in "$@"; do
    "$src/tests/pd/run_case.sh" "$p" "$work/root$folder" "$wavcheck" "$src/tests/pd" "$work/cases" impulse ||
      fail "the impulse case failed in $p"
  done
  echo "$arch: the packed binaries give the impulse case's samples in $*"
  ;;

install)
  debs=$1
  shift
  [ -x "$1" ] || { echo "no $1: the Pd64 tree is not built, skipped"; exit 77; }
  view_run install-inside "$work" "$(deb amd64 "$debs")" "$@"
  ;;
install-inside)
  work=$1 package=$2 pd64=$3
  shift 3
  install_in_view "$work" "$package"
  # No per-user copy can come first.
  export HOME="$work/home"
  mkdir -p "$HOME"
  for PD in "$@" "$pd64"; do
    binary=ombra_delay~.pd_linux
    [ "$PD" != "$pd64" ] || binary=$(pd64_binary amd64)
    expect_found_in "$folder" "$binary"
    echo "$(grep -m 1 '^Pd-' "$log"): $folder/$binary and its help, with no -path"
  done
  cmp -s "/usr/share/doc/$name/README" "$src/README.md" || fail "/usr/share/doc/$name/README does not read as README"

  dpkg --log="$work/dpkg.log" --purge "$name" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge failed"; }
  # Nothing left: no file, whiteout or new folder in /usr's layer, no entry
  # in the database, whose status is as before.
  layers="$work/layers"
  left=$(cd "$layers/usr.up" && find . -mindepth 1 |
    while read -r p; do [ -d "$p" ] && [ -d "$layers/usr.lower/$p" ] || echo "$p"; done)
  [ -z "$left" ] || fail "dpkg --purge left in /usr: $left"
  cmp -s "$work/status.before" /var/lib/dpkg/status || fail "dpkg's status differs from before the install"
  if ls /var/lib/dpkg/info/"$name".* 2>/dev/null; then fail "dpkg's info files are left"; fi
  echo "purged: nothing left"
  ;;

autopkgtest)
  debs=$1
  [ -x "$2" ] || { echo "no $2: the Pd64 tree is not built, skipped"; exit 77; }
  view_run autopkgtest-inside "$work" "$(deb amd64 "$debs")" "$2"
  ;;
autopkgtest-inside)
  work=$1 package=$2 pd64=$3
  install_in_view "$work" "$package"
  mkdir -p "$work/bin"
  ln -s "$pd64" "$work/bin/pd64"
  # Each stanza's Test-Command, run as autopkgtest does: from the source
  # tree, with its own AUTOPKGTEST_TMP; without allow-stderr, any output on
  # stderr fails the test.
  mapfile -t commands < <(sed -n 's/^Test-Command: //p' "$src/debian/tests/control")
  [ ${#commands[@]} -ge 2 ] || fail "debian/tests/control lists ${#commands[@]} tests"
  ! grep -q '^Tests:' "$src/debian/tests/control" || fail "a Tests: stanza, which this runner does not run"
  ! grep -q 'allow-stderr' "$src/debian/tests/control" || fail "allow-stderr, which this runner does not honour"
  for command in "${commands[@]}"; do
    tmp=$(mktemp -d "$work/tmp.XXXX")
    rc=0
    (cd "$src" && PATH="$work/bin:$PATH" AUTOPKGTEST_TMP=$tmp bash -c "$command") >"$work/out" 2>"$work/err" || rc=$?
    cat "$work/out"
    [ $rc -eq 0 ] || { cat "$work/err"; fail "'$command' exited with $rc"; }
    [ ! -s "$work/err" ] || { cat "$work/err"; fail "'$command' wrote on stderr"; }
  done
  echo "autopkgtest: ${#commands[@]} tests passed against the installed package"
  ;;
*) fail "unknown mode $mode" ;;
esac

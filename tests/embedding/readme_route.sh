#!/usr/bin/env bash
# Builds one of the embedding examples with the lines README gives, and runs
# it against Debian's libpd unpacked into the tree.
#
#   readme_route.sh ROUTE README SOURCE_DIR TREE WORK LIBPD_ROOT FLOATSIZE EXTERNAL_DIR
#
# ROUTE is loadable (libpd loads the tree's binary from EXTERNAL_DIR, in
# place of README's build/pd) or
# linked_in (the tree's static library, installed by README's install line,
# with libpd's static archive: the program exports nothing, so no run-time
# lookup could find Pd's functions in it). The lines run as README writes
# them; what differs on this machine is said here, and replaced:
# - libpd's headers and libraries are the unpacked ones of LIBPD_ROOT, not
#   /usr's, and the library folder of README's install line is WORK's;
# - the libpd was built against a newer C library than the system's: the
#   unpacked one is linked too, and the program runs through its loader;
# - FLOATSIZE 64 takes README's names for libpd64 (-DPD_FLOATSIZE=64, -lpd64,
#   libpd64.a, -lombra_delay64).
set -euo pipefail
die() { echo "FAIL: $*" >&2; exit 1; }

route=$1 readme=$(realpath "$2") source_dir=$3 tree=$4 work=$5 root=$6 floatsize=$7 external_dir=$8
libdir=$(dirname "$(find "$root/usr/lib" -name libpd.so.0 -print -quit)")
[ -d "$libdir" ] || die "no libpd.so.0 under $root/usr/lib"

# README's one line that starts with PATTERN.
readme_line() {
  local lines
  lines=$(grep -E "^$1" "$readme" || true)
  [ "$(printf '%s\n' "$lines" | grep -c .)" = 1 ] || die "README has no single line '$1': '$lines'"
  printf '%s\n' "$lines"
}

rm -rf "$work"
mkdir -p "$work"
cd "$work"
ln -s "$source_dir/examples" examples
prefix="$work/prefix"
localize() {
  local line=$1
  line=${line//\/usr\/include\/pd/$root/usr/include/pd}
  line=${line//\/usr\/local/$prefix}
  if [ "$floatsize" = 64 ]; then
    line=${line/ -I/ -DPD_FLOATSIZE=64 -I}
    line=$(sed -E 's/-l:libpd\.a( |$)/-l:libpd64.a\1/; s/-lpd( |$)/-lpd64\1/; s/-lombra_delay( |$)/-lombra_delay64\1/' <<<"$line")
  fi
  printf '%s\n' "$line"
}
cc() { command cc "$@" -Wall -Wextra -Werror -L"$libdir" "$libdir/libc.so.6" "$libdir/libm.so.6" \
  -Wl,--allow-shlib-undefined; }

if [ "$route" = linked_in ]; then
  # The tree README installs from: build, or build/pd64 for libpd64.
  readme_tree=build
  [ "$floatsize" = 64 ] && readme_tree=build/pd64
  install=$(readme_line "cmake --install $readme_tree --component embedding")
  install=${install/ $readme_tree / $tree }
  install=$(localize "$install")
  echo "+ $install"
  eval "$install"
fi
compile=$(readme_line "cc .*examples/$route\\.c")
compile=$(localize "$compile")
echo "+ $compile"
eval "$compile"
[ -x "$route" ] || die "README's line built no program '$route'"

if [ "$route" = linked_in ]; then
  # No -rdynamic: Pd's functions are in the program but not in its dynamic table.
  exported=$(nm -D --defined-only "$route" | grep -w -e libpd_init -e signal_setmultiout || true)
  [ -z "$exported" ] || die "the program exports Pd's functions: $exported"
fi
# README's run line, the binary's folder the tree's, through the unpacked loader.
run=$(readme_line "\\./$route ")
run=${run/ build\/pd / $external_dir }
echo "+ $run"
eval "$root/libpd-run $run"

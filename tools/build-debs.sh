#!/usr/bin/env bash
# Builds the Debian package pd-ombra-delay with dpkg-buildpackage for each
# architecture given, the build machine's natively and the others (arm64,
# armhf) with Debian's cross compilers, all at once, into OUT:
# pd-ombra-delay_<version>_<arch>.deb with its -dbgsym package, .buildinfo and
# .changes, and build-<arch>.log.
#
#   build-debs.sh OUT ARCH...
#
# Each architecture builds in its own copy of the files that git tracks (or
# would track) in this tree, which is what a fresh clone holds: the package
# must build from that alone, dpkg-buildpackage's clean step walks the whole
# tree it runs in (build folders included), and the builds must not share
# debian/'s working state.
set -euo pipefail

die() { echo "build-debs.sh: $*" >&2; exit 1; }
[ $# -ge 2 ] || die "usage: build-debs.sh OUT ARCH..."
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
shift
for cmd in dpkg-buildpackage dh; do
  command -v "$cmd" >/dev/null || die "$cmd is not installed (./dev deps installs it)"
done

name=$(cd "$src" && dpkg-parsechangelog -S Source)
version=$(cd "$src" && dpkg-parsechangelog -S Version)
upstream=${version%-*}
native=$(dpkg --print-architecture)
jobs=$(($(nproc) / $# > 0 ? $(nproc) / $# : 1))

# copy_tree DEST: the tree's files as a clone has them.
copy_tree() { "$src/dist/copy-sources.sh" "$src" "$1"; }

# build ARCH: one package, in OUT/src-ARCH/<name>-<upstream version>.
build() {
  local arch=$1 tree="$out/src-$1/$name-$upstream" flags=(-us -uc -b -J"$jobs") env=()
  if [ "$arch" != "$native" ]; then
    # As Debian's cross builders do: the cross profile, no tests (the package
    # runs none anyway), and the cross compilers named for dpkg-architecture.
    local triplet
    triplet=$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
    flags+=(-a "$arch" -Pcross,nocheck)
    env=(DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" CC="$triplet-gcc" CXX="$triplet-g++")
  fi
  rm -rf "$out/src-$arch"
  rm -f "$out/${name}"_*_"$arch".* "$out/${name}-dbgsym"_*_"$arch".*
  copy_tree "$tree"
  (cd "$tree" && env "${env[@]}" dpkg-buildpackage "${flags[@]}") >"$out/build-$arch.log" 2>&1 || return 1
  # The packages land beside the tree, in OUT/src-ARCH: moved up into OUT.
  mv "$out/src-$arch"/*_"$arch".* "$out/"
  rm -rf "$out/src-$arch"
}

pids=() archs=()
for arch in "$@"; do
  build "$arch" &
  pids+=($!) archs+=("$arch")
done
status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "build-debs.sh: the ${archs[$i]} package failed; the end of $out/build-${archs[$i]}.log:" >&2
    tail -n 40 "$out/build-${archs[$i]}.log" >&2
    status=1
  fi
done
[ $status = 0 ] || exit 1
for arch in "${archs[@]}"; do
  deb="$out/${name}_${version}_$arch.deb"
  [ -f "$deb" ] || die "no $deb after the build"
  echo "$deb ($(stat -c %s "$deb") bytes)"
done

#!/usr/bin/env bash
# Unpacks one of Debian's Pd releases, with the libraries it runs on, into a
# folder of the build tree, and writes a launcher beside it: no package of the
# system is installed or changed, and the system's apt sources are only read.
#
#   debian-pd.sh SUITE ARCH ROOT [--pd64] [--libpd | --libpd-only] [--deken]
#
# SUITE is a Debian suite (bullseye, bookworm, bookworm-backports,
# trixie-backports, sid), ARCH a Debian architecture (amd64, arm64, armhf).
# ROOT/pd then runs that Pd with the arguments it is given, natively through
# the unpacked C library's own loader, or under qemu-user for a foreign
# architecture; with --pd64, ROOT/pd64 runs the double-precision Pd of the same
# release. With --libpd, the same suite's libpd (libpd0, libpd-dev with
# puredata-dev, and libpd64-0 where the suite builds it) is unpacked too, and
# ROOT/libpd-run runs the program it is given (built against
# ROOT/usr/include/pd/z_libpd.h and the libraries in ROOT) through the unpacked
# loader; --libpd-only unpacks libpd0 alone, without Pd or headers. With
# --deken, ROOT/usr/lib/puredata/tcl/pd_deken.tcl is Pd's package manager,
# taken from the suite's puredata-gui alone (none of the GUI's dependencies).
# ROOT/VERSION holds the upstream release unpacked (0.57.0, ...). A release the
# machine cannot fetch ends the script with a message and status 1: nothing is
# skipped silently.
set -euo pipefail

die() { echo "debian-pd.sh: $*" >&2; exit 1; }

[ $# -ge 3 ] || die "usage: debian-pd.sh SUITE ARCH ROOT [--pd64]"
suite=$1 arch=$2 root=$3
pd64=0 libpd=0 pd=1 deken=0
for option in "${@:4}"; do
  case "$option" in
    --pd64) pd64=1 ;;
    --libpd) libpd=1 ;;
    --libpd-only) libpd=1 pd=0 ;;
    --deken) deken=1 ;;
    *) die "unknown option $option" ;;
  esac
done
mkdir -p "$root"
root=$(cd "$root" && pwd)
work="$root.apt"

# The mirror the system itself takes Debian from.
mirror=$("$(dirname "$0")/debian-mirror.sh") || die "cannot take Debian's packages from anywhere"

rm -rf "$work" "$root"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$root"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
{
  echo "deb [signed-by=$keyring] $mirror $suite main"
  # A backports suite holds only what it backports: the rest comes from its base.
  case "$suite" in *-backports) echo "deb [signed-by=$keyring] $mirror ${suite%-backports} main" ;; esac
} >"$work/sources.list"
: >"$work/status" # nothing installed: every library Pd needs is fetched too

apt_opts=(
  -o "Dir::Etc::sourcelist=$work/sources.list" -o Dir::Etc::sourceparts=-
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
  -o "Dir::State::status=$work/status" -o Debug::NoLocking=1
  -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
)
packages=()
[ $pd = 1 ] && packages+=(puredata-core/"$suite" puredata-extra/"$suite")
[ $pd64 = 1 ] && packages+=(puredata64-core/"$suite")
if [ $libpd = 1 ]; then
  packages+=(libpd0/"$suite")
  [ $pd = 1 ] && packages+=(libpd-dev/"$suite" puredata-dev/"$suite")
fi

echo "Fetching ${packages[*]} for $arch into $root"
apt-get -q "${apt_opts[@]}" update >"$work/update.log" 2>&1 ||
  { cat "$work/update.log" >&2; die "cannot read the package lists of $suite ($arch)"; }
apt-get -q -y "${apt_opts[@]}" install --download-only --no-install-recommends "${packages[@]}" \
  >"$work/download.log" 2>&1 ||
  { cat "$work/download.log" >&2; die "cannot fetch ${packages[*]} ($arch)"; }

for deb in "$work"/cache/archives/*.deb; do dpkg-deb -x "$deb" "$root"; done
if [ $deken = 1 ]; then
  (cd "$work" && apt-get -q "${apt_opts[@]}" download puredata-gui/"$suite") >"$work/deken.log" 2>&1 ||
    { cat "$work/deken.log" >&2; die "cannot fetch puredata-gui of $suite"; }
  dpkg-deb --fsys-tarfile "$work"/puredata-gui_*.deb | tar -x -C "$root" ./usr/lib/puredata/tcl/pd_deken.tcl ||
    die "no pd_deken.tcl in puredata-gui of $suite"
fi
# A newer C library keeps its loader under usr/lib only (merged /usr).
[ -e "$root/lib" ] || ln -s usr/lib "$root/lib"

release_deb=$(ls "$work"/cache/archives/puredata-core_*.deb 2>/dev/null ||
  ls "$work"/cache/archives/libpd0_*.deb)
# The upstream release alone: 0.57.1+ds-1~bpo13+1 and 0.51.4-1 give 0.57.1 and 0.51.4.
version=$(dpkg-deb -f "$release_deb" Version)
version=${version%%+*}
version=${version%-*}
echo "$version" >"$root/VERSION"

host_arch=$(dpkg --print-architecture)
extra="$root/usr/lib/puredata/extra"
# launcher PROGRAM: writes ROOT/PROGRAM, which runs usr/lib/puredata/bin/PROGRAM.
launcher() {
  local program="$root/usr/lib/puredata/bin/$1" out="$root/$1"
  [ -x "$program" ] || die "$program is missing from the unpacked packages"
  if [ "$arch" = "$host_arch" ]; then
    local loader multiarch
    loader=$(find "$root/usr/lib" "$root/lib/" -name 'ld-linux*.so*' -print -quit 2>/dev/null)
    [ -n "$loader" ] || die "no loader among the unpacked libraries"
    multiarch=$(basename "$(dirname "$loader")")
    # Run through its loader, Pd takes its own folder from the loader's path and
    # misses its extra folder: named here.
    cat >"$out" <<EOF
#!/bin/sh
# Pd $version ($suite, $arch), unpacked by debian-pd.sh.
exec "$loader" --library-path "$root/usr/lib/$multiarch:$root/lib/$multiarch" "$program" -path "$extra" "\$@"
EOF
  else
    local qemu
    case "$arch" in
      arm64) qemu=qemu-aarch64 ;;
      armhf | armel) qemu=qemu-arm ;;
      i386) qemu=qemu-i386 ;;
      *) die "no qemu-user emulator known for $arch" ;;
    esac
    command -v "$qemu" >/dev/null || die "$qemu is not installed (Debian package qemu-user)"
    # -nrt: Pd would otherwise exec its watchdog, a program of the guest.
    cat >"$out" <<EOF
#!/bin/sh
# Pd $version ($suite, $arch) under qemu-user, unpacked by debian-pd.sh.
exec $qemu -L "$root" "$program" -nrt -path "$extra" "\$@"
EOF
  fi
  chmod +x "$out"
}
# libpd_launcher: writes ROOT/libpd-run, which runs its arguments as a program
# linked against the unpacked libpd, through the unpacked loader.
libpd_launcher() {
  [ "$arch" = "$host_arch" ] || die "libpd is unpacked for the machine's own architecture only"
  local loader multiarch
  loader=$(find "$root/usr/lib" "$root/lib/" -name 'ld-linux*.so*' -print -quit 2>/dev/null)
  [ -n "$loader" ] || die "no loader among the unpacked libraries"
  multiarch=$(basename "$(dirname "$loader")")
  [ -e "$root/usr/lib/$multiarch/libpd.so.0" ] || die "libpd.so.0 is missing from the unpacked packages"
  cat >"$root/libpd-run" <<EOF
#!/bin/sh
# A program against libpd $version ($suite, $arch), unpacked by debian-pd.sh.
exec "$loader" --library-path "$root/usr/lib/$multiarch:$root/lib/$multiarch" "\$@"
EOF
  chmod +x "$root/libpd-run"
}
[ $pd = 1 ] && launcher pd
[ $pd64 = 1 ] && launcher pd64
[ $libpd = 1 ] && libpd_launcher
echo "Pd $version ($suite, $arch): $root"

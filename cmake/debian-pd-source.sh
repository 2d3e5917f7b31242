#!/usr/bin/env bash
# Fetches the sources of one of Debian's Pd releases, the upstream tarball of
# the source package puredata (which also holds the libpd wrapper), and unpacks
# them: nothing of the system is installed or changed, and the system's apt
# sources are only read.
#
#   debian-pd-source.sh SUITE DEST
#
# apt reads the suite's Sources index only through its signed InRelease file,
# and checks the tarball it downloads against the index's SHA256; the script
# checks it once more against the same index before unpacking. Debian's own
# patches (the .debian.tar) are left out: they concern Debian's packaging, not
# Pd's core or libpd. DEST/VERSION holds the release (0.57.0, ...). A source
# the machine cannot fetch ends the script with a message and status 1.
set -euo pipefail

die() { echo "debian-pd-source.sh: $*" >&2; exit 1; }

[ $# -eq 2 ] || die "usage: debian-pd-source.sh SUITE DEST"
suite=$1 dest=$2
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
work="$dest.apt"

# The mirror the system itself takes Debian from.
mirror=$("$(dirname "$0")/debian-mirror.sh") || die "cannot take Debian's packages from anywhere"

rm -rf "$work" "$dest"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/fetch"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
echo "deb-src [signed-by=$keyring] $mirror $suite main" >"$work/sources.list"
: >"$work/status"
apt_opts=(
  -o "Dir::Etc::sourcelist=$work/sources.list" -o Dir::Etc::sourceparts=-
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
  -o "Dir::State::status=$work/status" -o Debug::NoLocking=1
)

echo "Fetching the sources of puredata ($suite) into $dest"
apt-get -q "${apt_opts[@]}" update >"$work/update.log" 2>&1 ||
  { cat "$work/update.log" >&2; die "cannot read the source lists of $suite"; }
# The upstream tarball's name, size and SHA256, as the signed index gives them.
uris=$(cd "$work/fetch" && apt-get -q "${apt_opts[@]}" source --print-uris --tar-only "puredata/$suite" 2>/dev/null |
  awk '$2 ~ /\.orig\.tar\./ { print $2, $4 }')
read -r tarball hash <<<"$uris" || true
[ -n "${tarball:-}" ] && [ "${hash%%:*}" = SHA256 ] ||
  die "no upstream tarball with a SHA256 in the Sources index of $suite"
(cd "$work/fetch" && apt-get -q "${apt_opts[@]}" source --download-only --tar-only "puredata/$suite") \
  >"$work/download.log" 2>&1 ||
  { cat "$work/download.log" >&2; die "cannot fetch the sources of puredata ($suite)"; }
echo "${hash#SHA256:}  $work/fetch/$tarball" | sha256sum -c --quiet ||
  die "$tarball does not match the SHA256 of the Sources index"

mkdir -p "$dest"
tar -xf "$work/fetch/$tarball" -C "$dest" --strip-components=1
[ -f "$dest/src/m_pd.h" ] && [ -f "$dest/src/z_libpd.h" ] || die "$tarball holds no Pd and libpd sources"
version=${tarball#puredata_}
version=${version%%.orig.tar.*}
version=${version%%+*}
echo "$version" >"$dest/VERSION"
echo "Pd $version sources ($suite): $dest"

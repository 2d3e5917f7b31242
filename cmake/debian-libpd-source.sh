#!/usr/bin/env bash
# Fetches the sources of one of Debian's Pd releases (the source package
# puredata, which holds libpd too) and unpacks its upstream tarball into a
# folder of the build tree: nothing of the system is installed or changed, and
# the system's apt sources are only read, as debian-pd.sh reads them.
#
#   debian-libpd-source.sh SUITE DEST
#
# apt takes the suite's Sources index through its signed InRelease file and
# checks the tarball against the index's digest. Debian's own changes (its
# .debian.tar) are left out: they are its packaging. DEST/VERSION holds the
# release (0.57.0, ...). A source the machine cannot fetch ends the script
# with a message and status 1.
set -euo pipefail

die() { echo "debian-libpd-source.sh: $*" >&2; exit 1; }

[ $# -eq 2 ] || die "usage: debian-libpd-source.sh SUITE DEST"
suite=$1 dest=$2
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
work="$dest.apt"

# The mirror the system itself takes Debian from; the suites differ only by name.
mirror=$(apt-get indextargets --format '$(REPO_URI) $(SUITE)' 2>/dev/null |
  awk '$2 !~ /-/ { print $1; exit }')
if [ -z "$mirror" ]; then
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }')
fi
if [ -z "$mirror" ]; then
  mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk '$1 == "URIs:" && $2 !~ /security/ { print $2; exit }')
fi
[ -n "$mirror" ] || die "no Debian mirror found in the system's apt sources"

rm -rf "$work" "$dest"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/fetch" "$dest"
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
(cd "$work/fetch" && apt-get -q "${apt_opts[@]}" source --download-only --tar-only "puredata/$suite") \
  >"$work/download.log" 2>&1 ||
  { cat "$work/download.log" >&2; die "cannot fetch the sources of puredata ($suite)"; }
tarball=$(find "$work/fetch" -name 'puredata_*.orig.tar.*' -print -quit)
[ -n "$tarball" ] || die "no upstream tarball among the fetched sources of puredata ($suite)"
tar -xf "$tarball" -C "$dest" --strip-components=1
[ -f "$dest/src/z_libpd.h" ] && [ -f "$dest/libpd/Makefile" ] ||
  die "$(basename "$tarball") holds no libpd"
version=$(basename "$tarball")
version=${version#puredata_}
version=${version%%.orig.tar.*}
echo "${version%%+*}" >"$dest/VERSION"
echo "Pd $(cat "$dest/VERSION") sources ($suite): $dest"

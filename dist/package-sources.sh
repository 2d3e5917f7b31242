#!/usr/bin/env bash
# Builds the sources package of ombra_delay~ for deken, beside the binary one:
#   ombra_delay~[v0.1.0](Sources).dek  and its .dek.sha256 (hex digest)
# a ZIP archive with one top-level folder ombra_delay~/ that holds the source
# tree as a clone holds it (copy-sources.sh). README's lines for the sources
# package build and install the external from that folder alone.
#
#   package-sources.sh --version V --src SOURCE_DIR --out DIR
set -euo pipefail

name="ombra_delay~"
version="" src="" out=""
die() { echo "package-sources.sh: $*" >&2; exit 1; }
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version=$2; shift 2 ;;
    --src) src=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) die "unknown argument $1" ;;
  esac
done
[ -n "$version" ] && [ -d "$src" ] && [ -n "$out" ] || die "usage: package-sources.sh --version V --src DIR --out DIR"
for cmd in zip sha256sum; do command -v "$cmd" >/dev/null || die "$cmd is not installed"; done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
"$(dirname "$0")/copy-sources.sh" "$src" "$stage/$name"
[ -f "$stage/$name/CMakeLists.txt" ] || die "$src holds no CMakeLists.txt"

# Fixed timestamps and order: the same sources give the same archive.
find "$stage/$name" -exec touch -h -d "@${SOURCE_DATE_EPOCH:-946684800}" {} +
mkdir -p "$out"
out_abs=$(cd "$out" && pwd)
dek="$name[v$version](Sources).dek"
rm -f "$out_abs/$dek" "$out_abs/$dek.sha256"
(cd "$stage" && find "$name" | LC_ALL=C sort | TZ=UTC zip -X -q -y "$out_abs/$dek" -@)
(cd "$out_abs" && sha256sum "$dek" | cut -d' ' -f1 >"$dek.sha256")
echo "$out_abs/$dek ($(stat -c %s "$out_abs/$dek") bytes, $(find "$stage/$name" -type f | wc -l) files)"

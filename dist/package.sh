#!/usr/bin/env bash
# Builds the deken package of ombra_delay~: a ZIP archive with one top-level
# folder ombra_delay~/ holding one binary per platform and architecture, the
# help patch and the docs, named in deken's convention after what it holds:
#   ombra_delay~[v0.1.0](Linux-amd64-32)(Linux-arm64-32)(Linux-armv7-32)(Windows-amd64-32)(Windows-i386-32)(Linux-amd64-64)(Linux-arm64-64)(Linux-armv7-64)(Windows-amd64-64)(Windows-i386-64).dek
# beside it the side files .dek.sha256 (hex digest) and .dek.txt (the object
# and its one-line description, tab-separated).
#
# The architecture of each binary is read from its ELF or PE header, never
# taken from its path. Each binary gets the file name that Pd 0.53 tries first
# on its own platform and architecture (.l_amd64, .l_arm64, .l_arm, .m_amd64,
# .m_i386), so
# several of them can share the folder and each Pd loads exactly its own.
# A binary for Pd's double-precision builds (Pd64) cannot be told from its
# header: it is named as one (--linux64, --windows64) and gets the name Pd64
# tries first, .linux-amd64-64.so, .windows-amd64-64.dll, ..., and the tag
# (Linux-amd64-64), (Windows-amd64-64), ... What it imports must agree: Pd64's
# headers make every class_new a class_new64, so a binary given as Pd64 that
# imports class_new, or one given for single precision that imports
# class_new64, is refused.
#
#   package.sh --version V --out DIR [--linux SO]... [--linux-if-present SO]...
#              [--windows DLL]... [--windows-if-present DLL]... [--linux64 SO]...
#              [--linux64-if-present SO]... [--windows64 DLL]... [--windows64-if-present DLL]...
#              --help-patch PD [--file FILE NAME]... [--picture FILE]...
# --file puts FILE into the folder under NAME (README.txt, compat/snake~.pd);
# pictures (and the pages README links) go into doc/ inside the folder, where
# README's links find them.
set -euo pipefail

name="ombra_delay~"
description="feedback delay line with wet/dry mix, path-named controls and crossfaded bypass"
version="" out="" help_patch=""
binaries=() files=() pictures=()

die() { echo "package.sh: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --version) version=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --linux) binaries+=("linux:$2"); shift 2 ;;
    --linux-if-present)
      if [ -n "$2" ] && [ -f "$2" ]; then binaries+=("linux:$2"); fi
      shift 2 ;;
    --windows) binaries+=("windows:$2"); shift 2 ;;
    --windows-if-present)
      if [ -n "$2" ] && [ -f "$2" ]; then binaries+=("windows:$2"); fi
      shift 2 ;;
    --linux64) binaries+=("linux64:$2"); shift 2 ;;
    --windows64) binaries+=("windows64:$2"); shift 2 ;;
    --linux64-if-present | --windows64-if-present)
      kind=${1#--} kind=${kind%-if-present}
      if [ -n "$2" ] && [ -f "$2" ]; then binaries+=("$kind:$2"); fi
      shift 2 ;;
    --help-patch) help_patch=$2; shift 2 ;;
    --file) files+=("$2:$3"); shift 3 ;;
    --picture) pictures+=("$2"); shift 2 ;;
    *) die "unknown argument $1" ;;
  esac
done
[ -n "$version" ] || die "--version missing"
[ -n "$out" ] || die "--out missing"
[ -f "$help_patch" ] || die "help patch '$help_patch' not found"
[ ${#binaries[@]} -gt 0 ] || die "no binary given"
for cmd in zip sha256sum od; do command -v "$cmd" >/dev/null || die "$cmd is not installed"; done

# Unsigned little-endian integer of $3 bytes at offset $2 of file $1.
uint_at() {
  local bytes value=0 i
  read -r -a bytes <<<"$(od -An -tu1 -j "$2" -N "$3" "$1")"
  [ ${#bytes[@]} -eq "$3" ] || return 1
  for ((i = $3 - 1; i >= 0; i--)); do value=$((value * 256 + bytes[i])); done
  echo "$value"
}

# Prints "<deken arch tag> <file extension>" for a Linux shared object.
linux_arch() {
  [ "$(od -An -c -N4 "$1" | tr -d ' ')" = '177ELF' ] || die "$1 is not an ELF file"
  [ "$(uint_at "$1" 5 1)" = 1 ] || die "$1 is not little-endian"
  local class
  class=$(uint_at "$1" 4 1) # 1: 32-bit, 2: 64-bit
  case "$(uint_at "$1" 18 2):$class" in
    62:2) echo "Linux-amd64-32 .l_amd64" ;;
    3:1) echo "Linux-i386-32 .l_i386" ;;
    183:2) echo "Linux-arm64-32 .l_arm64" ;;
    40:1)
      # Only the hard-float ABI (Debian's armhf, ARMv7): a soft-float object
      # cannot load into that Pd.
      [ $(($(uint_at "$1" 36 4) & 0x400)) -ne 0 ] || die "$1: 32-bit ARM without the hard-float ABI"
      echo "Linux-armv7-32 .l_arm" ;;
    *) die "$1: unsupported ELF machine $(uint_at "$1" 18 2) (class $class)" ;;
  esac
}

# Prints "<deken arch tag> <file extension>" for a Windows DLL.
windows_arch() {
  [ "$(od -An -c -N2 "$1" | tr -d ' ')" = 'MZ' ] || die "$1 is not a PE file"
  local pe
  pe=$(uint_at "$1" 60 4) || die "$1 is truncated"
  [ "$(od -An -tx1 -j "$pe" -N4 "$1" | tr -d ' ')" = '50450000' ] || die "$1 has no PE header"
  case "$(uint_at "$1" $((pe + 4)) 2)" in
    34404) echo "Windows-amd64-32 .m_amd64" ;;
    332) echo "Windows-i386-32 .m_i386" ;;
    *) die "$1: unsupported PE machine $(uint_at "$1" $((pe + 4)) 2)" ;;
  esac
}

# Prints 64 when the binary imports Pd64's class_new64, 32 when it imports
# single-precision Pd's class_new. Either is a string of its own, ended by a
# NUL byte: in the dynamic string table of an ELF object, after a NUL; in the
# import names of a DLL, after the two bytes of its hint.
pd_precision() {
  local names
  names=$(tr '\0' '\n' <"$1" | LC_ALL=C grep -a -E '^.{0,2}class_new(64)?$' |
    LC_ALL=C grep -a -o -E 'class_new(64)?$' | sort -u | tr '\n' ' ')
  case "$names" in
    "class_new64 ") echo 64 ;;
    "class_new ") echo 32 ;;
    "") die "$1 imports neither class_new nor class_new64: not a Pd external" ;;
    *) die "$1 imports both class_new and class_new64" ;;
  esac
}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"

tags=""
for entry in "${binaries[@]}"; do
  platform=${entry%%:*} file=${entry#*:}
  [ -f "$file" ] || die "binary '$file' not found"
  case "$platform" in
    linux | linux64) read -r tag ext <<<"$(linux_arch "$file")" ;;
    *) read -r tag ext <<<"$(windows_arch "$file")" ;;
  esac
  [ -n "$tag" ] || exit 1
  precision=$(pd_precision "$file") || exit 1
  case "$platform:$precision" in
    linux64:64 | windows64:64 | linux:32 | windows:32) ;;
    *64:32) die "$file is given as a Pd64 binary but imports class_new: it is for single-precision Pd" ;;
    *:64) die "$file is given for single-precision Pd but imports class_new64: it is a Pd64 binary" ;;
  esac
  # The same architecture for Pd64: its tag ends in -64, its name in Pd64's scheme.
  case "$platform" in
    linux64 | windows64)
      arch=${tag#*-} arch=${arch%-32}
      if [ "$platform" = linux64 ]; then tag="Linux-$arch-64" ext=".linux-$arch-64.so"
      else tag="Windows-$arch-64" ext=".windows-$arch-64.dll"; fi
      ;;
  esac
  case "$tags" in *"($tag)"*) die "two binaries for $tag" ;; esac
  tags="$tags($tag)"
  cp "$file" "$stage/$name/$name$ext"
  echo "  $name$ext  <- $file ($tag)"
done
cp "$help_patch" "$stage/$name/"
for entry in "${files[@]}"; do
  file=${entry%:*} dest=${entry##*:}
  [ -f "$file" ] || die "file '$file' not found"
  mkdir -p "$(dirname "$stage/$name/$dest")"
  cp "$file" "$stage/$name/$dest"
done
for picture in "${pictures[@]}"; do
  [ -f "$picture" ] || die "picture '$picture' not found"
  mkdir -p "$stage/$name/doc"
  cp "$picture" "$stage/$name/doc/"
done

# Fixed timestamps and order: the same inputs give the same archive.
find "$stage/$name" -exec touch -d "@${SOURCE_DATE_EPOCH:-946684800}" {} +
mkdir -p "$out"
rm -f "$out/$name[v$version]"*.dek "$out/$name[v$version]"*.dek.sha256 "$out/$name[v$version]"*.dek.txt
dek="$name[v$version]$tags.dek"
out_abs=$(cd "$out" && pwd)
(cd "$stage" && find "$name" | LC_ALL=C sort | TZ=UTC zip -X -q "$out_abs/$dek" -@)
(cd "$out_abs" && sha256sum "$dek" | cut -d' ' -f1 >"$dek.sha256")
printf '%s\t%s\n' "$name" "$description" >"$out_abs/$dek.txt"
echo "$out_abs/$dek ($(stat -c %s "$out_abs/$dek") bytes)"

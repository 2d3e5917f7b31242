#!/usr/bin/env bash
# Copies the source tree as a clone holds it into DEST: the files git tracks
# (or would track: untracked files that are not ignored) in the working copy,
# or, in a tree without git (one unpacked from the sources package), every
# file but the build folders. The Debian packages and the deken sources
# package are made from such a copy.
#   copy-sources.sh SOURCE_DIR DEST
set -euo pipefail
src=$1 dest=$2
mkdir -p "$dest"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 -I{} sh -c '[ -e "$1" ] && printf "%s\0" "$1"' _ {} |
    tar --null -T - -cf -) | tar -xf - -C "$dest"
else
  (cd "$src" && tar --exclude='./build*' --exclude=./.git -cf - .) | tar -xf - -C "$dest"
fi

#!/usr/bin/env bash
# Prints the mirror the system itself takes Debian from, read from its apt
# sources (one-line lists or deb822 files); the suites differ only by name.
# Ends with status 1 and a message when there is none.
set -euo pipefail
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
[ -n "$mirror" ] || { echo "no Debian mirror found in the system's apt sources" >&2; exit 1; }
echo "$mirror"

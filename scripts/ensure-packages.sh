#!/usr/bin/env bash
# Installs the Debian packages named in the given list files that are not
# installed yet; does nothing when all are present.  Without root rights it
# names what is missing and fails, rather than half-installing.
set -euo pipefail
missing=""
for list in "$@"; do
  for p in $(grep -v '^#' "$list"); do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
  done
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" != "0" ]; then
  echo "These Debian packages are needed and not installed:$missing" >&2
  echo "Install them as root, for example: apt-get install$missing" >&2
  exit 1
fi
echo "Installing:$missing"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null

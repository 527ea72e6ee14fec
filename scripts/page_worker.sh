#!/usr/bin/env bash
# Writes the page's service worker into the built page's folder: the list of the page's files
# and a version that is the hash of them all, so that any change to any file is a new version.
#
#   page_worker.sh TEMPLATE FOLDER
set -euo pipefail
template=$1
folder=$2
cd "$folder"
files=$(find . -maxdepth 1 -type f ! -name sw.js -printf '%f\n' | LC_ALL=C sort)
version=$(for f in $files; do printf '%s\n' "$f"; sha256sum < "$f"; done | sha256sum | cut -c1-16)
list=$(for f in $files; do printf "'%s', " "$f"; done)
list=${list%, }
sed -e "s/@VERSION@/$version/" -e "s/@FILES@/$list/" "$OLDPWD/$template" > sw.js
echo "the page's version: $version"

#!/usr/bin/env bash
# Builds the Debian packages dunvik, dunvik-scores and dunvik-web from the tree as it is (the
# files git tracks or would track, with their changes) into OUT, and checks them with lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-deb}
jobs=${JOBS:-$(nproc)}

rm -rf "$out"
mkdir -p "$out/src/dunvik"
# A copy, so that the build writes nothing into the working tree and the packages land in OUT.
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$out/src/dunvik"

(cd "$out/src/dunvik" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b) \
    > "$out/build.log" 2>&1 || { tail -n 60 "$out/build.log"; exit 1; }
mv "$out"/src/*.deb "$out"/src/*.changes "$out"/src/*.buildinfo "$out"/
rm -rf "$out/src"
ls "$out"/*.deb
# No error and no warning; an override says why on the line above it.
lintian --fail-on error,warning --display-info --pedantic "$out"/*.changes

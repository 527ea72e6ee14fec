#!/usr/bin/env bash
# Installs the built packages into a fresh Debian 12 chroot and checks them as a user would:
# the packages' own tests (debian/tests: the game, and the server started as its unit starts
# it), an upgrade from the previous release that keeps every ranked game, a second build in
# another folder that must give the same bytes, and a purge that leaves nothing behind.
#
#   deb_test.sh PACKAGES_FOLDER PREVIOUS_RELEASE
set -euo pipefail
cd "$(dirname "$0")/.."
debs=$(realpath "$1")
previous=${2:-v1.0.0}
work=$(realpath -m "$debs/../build-deb-test")
root=$work/root
base=$work/bookworm.tar
jobs=${JOBS:-$(nproc)}

step() { printf '\n== %s\n' "$*"; }
fail() { echo "deb-test: $*" >&2; exit 1; }

cleanup() {
    for m in dev proc sys ""; do umount -l "$root/$m" 2>/dev/null || true; done
}
trap cleanup EXIT

mkdir -p "$work"

step "the same tree built again in another folder gives the same bytes"
rm -rf "$work/again"
./scripts/deb.sh "$work/again/elsewhere/packages" > "$work/again.log" 2>&1 ||
    { tail -n 30 "$work/again.log"; fail "the second build failed"; }
for deb in "$debs"/*.deb; do
    cmp "$deb" "$work/again/elsewhere/packages/$(basename "$deb")" ||
        fail "$(basename "$deb") differs between two builds"
    echo "same bytes: $(basename "$deb")"
done

step "the previous release ($previous), packaged"
# The release before the packages came has no debian/ of its own: it is packaged with this
# tree's packaging files, under its own version.
git rev-parse -q --verify "$previous^{commit}" > /dev/null || fail "no release $previous in this clone"
old_version=$(git show "$previous:CMakeLists.txt" | sed -n 's/^project(dunvik VERSION \([0-9.]*\).*/\1/p')
rm -rf "$work/previous" && mkdir -p "$work/previous/tree"
git archive "$previous" | tar -x -C "$work/previous/tree"
if ! git cat-file -e "$previous:debian/control" 2>/dev/null; then
    cp -r debian "$work/previous/tree/"
    cp doc/dunvik-scores.1 doc/sample.demo "$work/previous/tree/doc/"
    cp scripts/deb.sh "$work/previous/tree/scripts/"
    { printf 'dunvik (%s-1) bookworm; urgency=medium\n\n  * The release %s.\n\n' "$old_version" "$previous"
      printf ' -- DUNVIK developers <dunvik@dunvik.invalid>  %s\n' "$(git log -1 --format=%aD "$previous")"; } \
        > "$work/previous/tree/debian/changelog"
fi
(cd "$work/previous/tree" && git init -q && git add -A &&
    JOBS=$jobs ./scripts/deb.sh "$work/previous/packages") > "$work/previous.log" 2>&1 ||
    { tail -n 30 "$work/previous.log"; fail "the previous release did not build"; }
ls "$work/previous/packages"/*.deb

step "a fresh Debian 12 chroot"
if [ ! -s "$base" ]; then
    sources=()
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -s "$f" ] && sources+=("$f")
    done
    mmdebstrap --quiet --format=tar --variant=minbase --include=curl,ca-certificates \
        --skip=cleanup/apt/lists bookworm "$base.part" "${sources[@]}"
    mv "$base.part" "$base"
fi
rm -rf "$root" && mkdir -p "$root"
tar -xf "$base" -C "$root"
# A mount point of its own, as a real root is: the service's sandbox needs one.
mount --bind "$root" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t sysfs sysfs "$root/sys"
mkdir -p "$root/tmp/debs/current" "$root/tmp/debs/previous" "$root/tmp/tests"
cp "$debs"/*.deb "$root/tmp/debs/current/"
cp "$work/previous/packages"/*.deb "$root/tmp/debs/previous/"
cp debian/tests/* "$root/tmp/tests/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }
listing() {
    in_root find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /run \
        -o -path /root -o -path /home -o -path /var/lib/apt -o -path /var/lib/dpkg \
        -o -path /var/cache -o -path /var/log \) -prune -o -print | sort
}
listing > "$work/before.txt"

step "the previous release installed, a game ranked"
in_root apt-get update -qq
in_root sh -c 'apt-get install -y -qq --no-install-recommends /tmp/debs/previous/*.deb' > "$work/install-previous.log"
in_root /tmp/tests/service start
in_root curl -fsS -H 'Content-Type: text/plain' --data-binary @/usr/share/doc/dunvik/examples/sample.demo \
    'http://127.0.0.1:8090/api/games?name=before' > "$work/ranked-before.json"
cat "$work/ranked-before.json"; echo
id=$(grep -o '"id": *[0-9]*' "$work/ranked-before.json" | head -n 1 | grep -o '[0-9]*$')
[ -n "$id" ] || fail "the previous release did not rank the sample demo"
in_root /tmp/tests/service stop

step "upgraded to this tree's packages"
in_root sh -c 'apt-get install -y -qq --no-install-recommends /tmp/debs/current/*.deb' > "$work/upgrade.log"
in_root dpkg-query -W dunvik dunvik-scores dunvik-web
in_root /tmp/tests/service start
in_root curl -fsS "http://127.0.0.1:8090/api/games/$id" | grep -q '"name": *"before"' ||
    fail "game $id, ranked before the upgrade, is gone"
echo "game $id ranked before the upgrade is still there"
in_root /tmp/tests/service stop

step "the packages' own tests"
in_root /tmp/tests/game
in_root /tmp/tests/server

step "purged"
in_root apt-get purge -y -qq dunvik dunvik-scores dunvik-web > "$work/purge.log"
in_root apt-get autoremove --purge -y -qq >> "$work/purge.log"
listing > "$work/after.txt"
left=$(comm -13 "$work/before.txt" "$work/after.txt")
if [ -n "$left" ]; then
    printf '%s\n' "$left" | head -n 40
    fail "the purge left the files above"
fi
echo "nothing left but per-user files"
echo
echo "deb-test: all checks passed"

#!/usr/bin/env bash
# What make install puts where, staged under DESTDIR as a package build does: the game, its
# manual, and a menu entry for a terminal application that the desktop's own checker accepts.
set -uo pipefail

BUILD=$(readlink -f "${1:?usage: $0 BUILD-DIR}")
STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

DESTDIR="$STAGE/root" cmake --install "$BUILD" --prefix /usr > "$STAGE/log" 2>&1 ||
    { cat "$STAGE/log" >&2; echo "FAIL: the install did not run" >&2; exit 1; }

expected="usr/bin/dunvik
usr/share/applications/dunvik.desktop
usr/share/man/man6/dunvik.6"
installed=$(cd "$STAGE/root" && find . -type f | sed 's|^\./||' | sort)
[ "$installed" = "$expected" ] || fail "installed files: $(echo $installed), not $(echo $expected)"

[ -x "$STAGE/root/usr/bin/dunvik" ] || fail "the game is not executable"
"$STAGE/root/usr/bin/dunvik" --version | grep -q '^dunvik [0-9]' || fail "the installed game does not run"

entry="$STAGE/root/usr/share/applications/dunvik.desktop"
for line in 'Type=Application' 'Exec=dunvik' 'Terminal=true' 'Categories=Game;ArcadeGame;'; do
    grep -qxF "$line" "$entry" || fail "the menu entry lacks $line"
done
if command -v desktop-file-validate > /dev/null; then
    desktop-file-validate "$entry" || fail "desktop-file-validate refuses the menu entry"
else
    echo "desktop-file-validate is missing (package desktop-file-utils): the entry is not validated"
fi

[ "$failures" -eq 0 ] || exit 1
echo "install: ok"

#!/usr/bin/env bash
# What make install puts where, staged under DESTDIR as a package build does: the game, its
# manual, its icon, and a menu entry for a terminal application that the desktop's own checker accepts.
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
usr/share/icons/hicolor/scalable/apps/dunvik.svg
usr/share/man/man6/dunvik.6"
installed=$(cd "$STAGE/root" && find . -type f | sed 's|^\./||' | sort)
[ "$installed" = "$expected" ] || fail "installed files: $(echo $installed), not $(echo $expected)"

[ -x "$STAGE/root/usr/bin/dunvik" ] || fail "the game is not executable"
"$STAGE/root/usr/bin/dunvik" --version | grep -q '^dunvik [0-9]' || fail "the installed game does not run"

entry="$STAGE/root/usr/share/applications/dunvik.desktop"
for line in 'Type=Application' 'Terminal=true' 'Categories=Game;ArcadeGame;'; do
    grep -qxF "$line" "$entry" || fail "the menu entry lacks $line"
done
if command -v desktop-file-validate > /dev/null; then
    desktop-file-validate "$entry" || fail "desktop-file-validate refuses the menu entry"
else
    echo "desktop-file-validate is missing (package desktop-file-utils): the entry is not validated"
fi

# Started from a menu, the game runs in the per-user data folder, created when missing, so that
# its best scores stay in one place. The entry is launched as a desktop launches it (GLib's
# launcher), in a terminal that runs its command, with a stand-in game that notes its folder.
# Each case: XDG_DATA_HOME (unset when "-"), then the folder the game must start in.
launch_cases=(
    "-|$STAGE/home/.local/share/dunvik"
    "$STAGE/my data|$STAGE/my data/dunvik"
    "relative/data|$STAGE/home/.local/share/dunvik"
)
if command -v gio > /dev/null; then
    tools="$STAGE/tools"
    mkdir -p "$tools"
    for tool in sh mkdir; do ln -s "$(command -v "$tool")" "$tools/$tool"; done
    printf '#!/bin/sh\npwd > "%s"\n' "$STAGE/started-in" > "$tools/dunvik"
    # The terminal GLib falls back on, when no other is on the PATH: xterm -e COMMAND...
    printf '#!/bin/sh\n[ "$1" = -e ] && shift\nexec "$@"\n' > "$tools/xterm"
    chmod +x "$tools/dunvik" "$tools/xterm"
    gio=$(command -v gio)
    for launch in "${launch_cases[@]}"; do
        data=${launch%%|*} expected=${launch#*|}
        rm -rf "$STAGE/home" "$STAGE/my data" "$STAGE/started-in"
        mkdir -p "$STAGE/home"
        environment=(PATH="$tools" HOME="$STAGE/home")
        [ "$data" = - ] || environment+=(XDG_DATA_HOME="$data")
        (cd "$STAGE" && env -i "${environment[@]}" "$gio" launch "$entry") ||
            { fail "XDG_DATA_HOME=$data: the menu entry does not launch"; continue; }
        for _ in $(seq 50); do [ -s "$STAGE/started-in" ] && break; sleep 0.1; done
        started=$(cat "$STAGE/started-in" 2> /dev/null)
        [ "$started" = "$expected" ] ||
            fail "XDG_DATA_HOME=$data: the menu entry started the game in '$started', not '$expected'"
    done
else
    echo "gio is missing (package libglib2.0-bin): the menu entry is not launched"
fi

[ "$failures" -eq 0 ] || exit 1
echo "install: ok"

#!/usr/bin/env bash
# A player's build needs only the game's own packages: the project configures with GoogleTest,
# Google Benchmark, libvterm and the score server's libraries all out of sight, as on a machine
# that never ran the tests.
set -uo pipefail

SOURCE=$(readlink -f "${1:?usage: $0 SOURCE-DIR}")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# pkg-config as on a machine without the test and server packages.
cat > "$WORK/pkg-config" <<'SCRIPT'
#!/bin/sh
for argument; do
    case $argument in vterm* | cpp-httplib* | libmicrohttpd* | libpqxx* | sqlite3* | libcrypto*) exit 1 ;; esac
done
exec pkg-config "$@"
SCRIPT
chmod +x "$WORK/pkg-config"

if ! cmake -S "$SOURCE" -B "$WORK/build" -DPKG_CONFIG_EXECUTABLE="$WORK/pkg-config" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON \
    > "$WORK/log" 2>&1; then
    cat "$WORK/log" >&2
    echo "FAIL: the game does not configure without the test and server packages" >&2
    exit 1
fi
echo "player build: ok"

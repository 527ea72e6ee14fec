#!/usr/bin/env bash
# Installs the Debian packages named on the command line, if any are missing. Each make target
# names exactly what it needs.
set -euo pipefail

missing=()
for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # Another installation may be running (an update at boot, a second make): wait for it.
    wait_for_lock=(-o DPkg::Lock::Timeout=600)
    apt-get "${wait_for_lock[@]}" update -qq
    apt-get "${wait_for_lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
else
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi

#!/usr/bin/env bash
# The score server's answers to bad command lines: one line saying what is wrong and a pointer
# to the help, as the game gives, never the whole usage; --help alone prints the usage.
set -uo pipefail

SCORES=$(readlink -f "${1:?usage: $0 PATH-TO-DUNVIK-SCORES}")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
failures=0

bad_command_lines=(
    "--colour|dunvik-scores: unknown option '--colour'"
    "--colour=1|dunvik-scores: unknown option '--colour'"
    "--threads 0|dunvik-scores: --threads takes a whole number from 1 to 256"
    "--workers many|dunvik-scores: --workers takes a whole number from 1 to 256"
    "--listen|dunvik-scores: --listen needs a value"
    "--listen 127.0.0.1:99999|dunvik-scores: --listen takes HOST:PORT with a port from 0 (any free one) to 65535"
)
for bad in "${bad_command_lines[@]}"; do
    read -ra arguments <<< "${bad%%|*}"
    "$SCORES" --db "$WORK/scores.db" "${arguments[@]}" > out.txt 2> err.txt < /dev/null
    status=$?
    said=$(cat err.txt)
    if [ "$status" != 2 ] || [ "$said" != "${bad#*|}"$'\n'"try 'dunvik-scores --help'" ] ||
        [ -s out.txt ]; then
        echo "FAIL: dunvik-scores ${bad%%|*} gave status $status and said:" >&2
        cat err.txt out.txt >&2
        failures=$((failures + 1))
    fi
done
# A bad command line opens no database.
if [ -e "$WORK/scores.db" ]; then
    echo "FAIL: a bad command line created the database" >&2
    failures=$((failures + 1))
fi

"$SCORES" --help > out.txt 2> err.txt < /dev/null
status=$?
if [ "$status" != 0 ] || ! head -n 1 out.txt | grep -q '^usage: dunvik-scores' || [ -s err.txt ]; then
    echo "FAIL: dunvik-scores --help gave status $status and said:" >&2
    cat out.txt err.txt >&2
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "the score server's command line: all cases pass"

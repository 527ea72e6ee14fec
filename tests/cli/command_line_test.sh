#!/usr/bin/env bash
# The real binary's answers to bad command lines and bad demo files, without a terminal.
set -uo pipefail

DUNVIK=$(readlink -f "${1:?usage: $0 PATH-TO-DUNVIK}")
MANPAGE=$(readlink -f "$(dirname "$0")/../../doc/dunvik.6")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
failures=0

# expect STATUS PATTERN ARGS...: the exit status, and a line of stderr matching PATTERN.
expect() {
    local want=$1 pattern=$2
    shift 2
    "$DUNVIK" "$@" > out.txt 2> err.txt < /dev/null
    local got=$?
    if [ "$got" != "$want" ] || ! grep -Eq -- "$pattern" err.txt out.txt; then
        echo "FAIL: dunvik $* gave status $got (expected $want):" >&2
        cat err.txt >&2
        failures=$((failures + 1))
    fi
}

printf 'DUNVIK-DEMO 1\nseed 3\nk 5 59\nk 4 31\n' > backwards.demo
printf 'DUNVIK-DEMO 2\nseed 3\n' > future.demo
printf 'DUNVIK-DEMO 1\nseed 3\nk 5 0002\n' > nokey.demo
printf 'DUNVIK-DEMO 1\nseed 3\nk 5' > cut.demo
head -c 3000 /dev/urandom > noise.demo

expect 2 "^dunvik: unknown option '--colour'$" --colour
expect 2 "^dunvik: --speed: '9' is not a whole number from 25 to 400$" --speed 9
# A bad command line is told in its own line and a pointer to the help, not the whole usage.
bad_command_lines=(
    "--seed x|dunvik: --seed: 'x' is not a whole number from 0 to 65535"
    "--colour|dunvik: unknown option '--colour'"
    "--headless|dunvik: --headless needs --replay FILE"
    "--record a.demo --replay b.demo|dunvik: --record and --replay cannot be used together"
)
for bad in "${bad_command_lines[@]}"; do
    read -ra arguments <<< "${bad%%|*}"
    "$DUNVIK" "${arguments[@]}" > out.txt 2> err.txt < /dev/null
    status=$?
    said=$(cat err.txt)
    if [ "$status" != 2 ] || [ "$said" != "${bad#*|}"$'\n'"try 'dunvik --help'" ] || [ -s out.txt ]; then
        echo "FAIL: dunvik ${bad%%|*} gave status $status and said:" >&2
        cat err.txt out.txt >&2
        failures=$((failures + 1))
    fi
done
expect 0 "^usage: dunvik" --help
expect 0 "^dunvik [0-9]+\.[0-9]+" --version
expect 1 "^dunvik: backwards.demo:4: poll number 4 does not come after 5$" --replay backwards.demo --headless
expect 1 "^dunvik: future.demo:1: unknown demo version 2" --replay future.demo --headless
expect 1 "^dunvik: nokey.demo:3: no keyboard gives the key 0002$" --replay nokey.demo --headless
expect 1 "^dunvik: cut.demo:3: the recording is cut off" --replay cut.demo --headless
expect 1 "^dunvik: noise.demo:1: not a DUNVIK demo" --replay noise.demo --headless
expect 1 "^dunvik: missing.demo: cannot be read: No such file or directory$" --replay missing.demo --headless
expect 1 "^dunvik: cannot write the recording $WORK/none/r.demo" --record "$WORK/none/r.demo"
expect 1 "^dunvik: cannot write the sound file $WORK/none/s.wav" --wav "$WORK/none/s.wav"
expect 1 "^dunvik: cannot open the high-score file $WORK/none/h.dvk: No such file or directory$" \
    --hiscore "$WORK/none/h.dvk"
expect 1 "^dunvik: standard input and output must be a terminal" --hiscore "$WORK/h.dvk"

# A good demo replays headless and prints the screen and state.
printf 'DUNVIK-DEMO 1\nseed 3\nk 2 79\nk 3 32\nend 40 exit\n' > good.demo
if ! "$DUNVIK" --replay good.demo --headless > out.txt 2> err.txt; then
    echo "FAIL: a good demo did not replay" >&2
    failures=$((failures + 1))
elif [ "$(wc -l < out.txt)" -ne 29 ] || ! grep -q '^polls: 40$' out.txt; then
    echo "FAIL: the headless report is not 25 screen lines and 4 state lines" >&2
    failures=$((failures + 1))
fi

# A sound file that stops taking the sound (here at the largest file this run may write, as on
# a full disk) is told, and the run does not pass for a success.
(trap '' XFSZ; ulimit -f 1; exec "$DUNVIK" --replay good.demo --headless --wav cut.wav) \
    > out.txt 2> err.txt
got=$?
if [ "$got" != 1 ] || ! grep -qx "dunvik: cannot write the sound file cut.wav: File too large" err.txt; then
    echo "FAIL: a sound file cut short gave status $got:" >&2
    cat err.txt >&2
    failures=$((failures + 1))
fi

# The manual and --help name the same options, and the manual carries the version.
help_options=$("$DUNVIK" --help | grep -oE -- '--[a-z-]+' | sort -u)
man_options=$(sed 's/\\-/-/g' "$MANPAGE" | grep -oE -- '--[a-z-]+' | sort -u)
if [ "$help_options" != "$man_options" ]; then
    echo "FAIL: --help and the manual differ:" >&2
    diff <(echo "$help_options") <(echo "$man_options") >&2
    failures=$((failures + 1))
fi
version=$("$DUNVIK" --version | awk '{print $2}')
grep -q "dunvik $version" "$MANPAGE" || {
    echo "FAIL: the manual does not carry version $version" >&2
    failures=$((failures + 1))
}

[ "$failures" -eq 0 ] || exit 1
echo "command line: ok"

#!/usr/bin/env bash
# The game started by `make run`, as the README's first command starts it: Ctrl-C ends it
# quietly (no make error line after the game's own ending, and the shell sees 130), leaving
# gives 0, and a real failure (a bad option) is still told by make.
source "$(dirname "$0")/lib.sh"

command -v make > /dev/null || { echo "skipped: make is not installed"; exit 77; }
SOURCE=$(readlink -f "$(dirname "$0")/../..")
# The recipe starts ./BUILD/dunvik, so the folder is named from the source folder.
BUILD_FOLDER=$(realpath --relative-to="$SOURCE" "$(dirname "$DUNVIK")")

start_shell
# The game target is taken as built (-o game): the binary under test stands in for the player's
# build, so nothing is configured or installed here.
make_run() {
    # The wrapper outlives the Ctrl-C (the interactive shell would drop the rest of the line) to
    # say how make ended.
    cat > "$WORK/make.sh" <<SCRIPT
trap ':' INT
cd $SOURCE
make -o game run BUILD=$BUILD_FOLDER ARGS='--mute --hiscore $WORK/scores.dvk $*'
echo "make ended: \$?"
SCRIPT
    keys C-l
    type_line "clear; bash $WORK/make.sh"
}
ended() { wait_for '^make ended: ' 15; screen | sed -n 's/^make ended: //p'; }

make_run
reach colour
keys C-c
status=$(ended)
[ "$status" = 130 ] || fail "Ctrl-C under make run ended with $status, expected 130"
! screen | grep -q '^make: \*\*\*' || fail "make reported the game's Ctrl-C as a failure"

make_run
reach play
keys C-c
[ "$(ended)" = 130 ] || fail "Ctrl-C in play under make run did not end with 130"
! screen | grep -q '^make: \*\*\*' || fail "make reported Ctrl-C in play as a failure"

make_run
reach skill
keys x
[ "$(ended)" = 0 ] || fail "leaving the game under make run did not end with 0"

make_run --no-such-option
[ "$(ended)" = 2 ] || fail "a bad option under make run did not end with 2"
screen | grep -q '^make: \*\*\* .*run.*Error 2' || fail "make did not tell a real failure: $(screen)"
echo "make run: ok"

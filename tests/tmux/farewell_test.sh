#!/usr/bin/env bash
# The farewell of the 40-column screen reaches the terminal, if only for an instant, before
# the change to 80 columns clears it.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

start_shell
start_pane_log
run_game_tracked --mute --hiscore "$WORK/scores.dvk"
reach skill
keys x
expect_exit 0
game_output | grep -Eaq "$(spaced 'THANK YOU FOR PLAYING DUNVIK.')" ||
    fail "the farewell never reached the terminal"
echo "farewell: ok"

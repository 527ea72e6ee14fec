#!/usr/bin/env bash
# The first screens of a run on the 80-column screen: title, both questions, instructions, farewell.
source "$(dirname "$0")/lib.sh"

start_shell
run_game --mute --hiscore "$WORK/scores.dvk"
wait_text 'DO YOU WANT COLOR ? (Y/N)'
screen | grep -Eq "$(spaced DUNVIK)" || fail "no title"
keys n
wait_text 'IBM MONOCHROME MONITOR ? (Y/N)'
screen | grep -Eq "$(spaced 'DO YOU WANT')" && fail "the title screen was not cleared"
keys y
wait_for 'INSTRUCTIONS'
# The 40-column layout stands 20 columns to the right on the 80-column screen.
line=$(screen | grep 'INSTRUCTIONS')
prefix=${line%%INSTRUCTIONS*}
[ "${#prefix}" -eq 33 ] || fail "INSTRUCTIONS at column $((${#prefix} + 1)), expected 34"
wait_for "ENTER SKILL LEVEL OR 'X\` TO EXIT"
keys x
expect_exit 0
screen | grep -q 'THANK YOU FOR PLAYING DUNVIK.' || fail "the farewell did not stay"
[ -e "$WORK/scores.dvk" ] || fail "the high-score file was not created"
[ ! -s "$WORK/scores.dvk" ] || fail "the high-score file should stay empty"
echo "screens: ok"

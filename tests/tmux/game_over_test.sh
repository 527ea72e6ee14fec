#!/usr/bin/env bash
# Whole games: the stop loop fast-forwards to the game-over screen, Enter replays without the
# title, X ends the program with the terminal as it was.
source "$(dirname "$0")/lib.sh"

start_shell
run_game --mute --speed 400 --seed 3 --hiscore "$WORK/scores.dvk"
wait_text 'DO YOU WANT COLOR'
keys y
wait_text 'ENTER SKILL LEVEL'
keys 3
wait_for "$(spaced TIME) *[0-9]" 20
keys '*'
wait_text 'GAME OVER - PRESS' 120
keys Enter
wait_text 'INSTRUCTIONS' 10
screen | grep -Eq "$(spaced COLOR)" && fail "the second game asked the colour question"
keys 3
wait_for "$(spaced TIME) *[0-9]" 20
keys '*'
wait_text 'GAME OVER - PRESS' 120
keys x
expect_exit 0
echo "game over: ok"

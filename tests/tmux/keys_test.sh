#!/usr/bin/env bash
# Keys as a PC keyboard gives them: Alt with a letter is an extended key, which the prompts
# ignore; Ctrl with an arrow is a key that is no command, which stops the player; a held key's
# repeats never pile up, so a turn after holding a key comes at once.
source "$(dirname "$0")/lib.sh"

screen_is_not() { [ "$(screen)" != "$1" ]; }
# Waits for the next frame: in play, every tick shows one.
next_frame() {
    local before
    before=$(screen)
    wait_until 10 screen_is_not "$before" || fail "the game stood still"
}
position_is_not() { [ "$(player_position)" != "$1" ]; }

start_shell
run_game --mute --seed 11 --hiscore "$WORK/scores.dvk"
wait_text 'DO YOU WANT COLOR'
# Alt-Y is no "Y": after it, "N" still answers the colour question and the monitor one follows.
keys M-y
keys n
wait_text 'IBM MONOCHROME MONITOR'
keys C-c
expect_exit 130

run_game --mute --seed 11 --hiscore "$WORK/scores.dvk"
wait_text 'DO YOU WANT COLOR'
keys y
wait_text 'ENTER SKILL LEVEL'
# Alt-X is no "X": the program goes on to the game.
keys M-x
keys 1
wait_for "$(spaced TIME) *[0-9]" 20

# Seed 11 puts the player where the way right is free for a while.
player_shown() { [ -n "$(player_position)" ]; }
wait_until 5 player_shown || fail "no player on the screen"  # it blinks until its first move
start=$(player_position)
keys Right
wait_until 10 position_is_not "$start" || fail "the player did not move right"
moving=$(player_position)
wait_until 10 position_is_not "$moving" || fail "the player stopped by itself"
keys C-Left
next_frame
next_frame
stopped=$(player_position)
for _ in 1 2 3 4; do next_frame; done
[ "$(player_position)" = "$stopped" ] || fail "Ctrl-Left did not stop the player at $stopped"

# Hold Left for three seconds, as a terminal repeats a held key (30 a second), into the brick
# two cells to the left; then turn down.
for _ in $(seq 1 90); do
    keys Left
    sleep 0.033
done
held=$(player_position)
keys Down
frames=0
while [ "$(player_position)" = "$held" ]; do
    ((frames < 40)) || fail "the player never turned down"
    next_frame
    frames=$((frames + 1))
done
((frames <= 2)) || fail "the turn came $frames ticks after the key"
keys C-c
expect_exit 130
echo "keys: ok"

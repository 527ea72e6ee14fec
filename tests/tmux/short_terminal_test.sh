#!/usr/bin/env bash
# A whole game on a terminal of 80 x 24, played with the arrow keys as a player would: every
# screen shows its prompt and, in play, both status rows (the banner is what is left out); at
# 80 x 23 the size message stands instead. The game ends with the terminal as it was.
source "$(dirname "$0")/lib.sh"

start_shell 80 24
# Best scores of 5000 that a short game does not beat, so game over comes over the board.
for _ in 1 2 3; do printf '\x00\x40\x1c\x8d      '; done > "$WORK/scores.dvk"
run_game --mute --speed 400 --seed 11 --hiscore "$WORK/scores.dvk"

# The last line of the terminal.
bottom() { screen | sed -n 24p; }

wait_text 'DO YOU WANT COLOR' 10
[[ $(bottom) =~ $(spaced 'DO YOU WANT COLOR') ]] || fail "the colour question is not on the last line"
keys y
wait_text 'ENTER SKILL LEVEL' 10
screen | grep -q 'needs a terminal' && fail "80 x 24 got the size message"
keys 1
wait_for "$(spaced TIME) *[0-9]" 20
# In play the view starts at the top border: no banner, the score and the clock at the bottom.
[[ $(screen | sed -n 1p) == ██* ]] || fail "the first line is not the border"
[[ $(screen | sed -n 23p) =~ $(spaced SCORE) ]] || fail "the score is not on line 23"
[[ $(bottom) =~ $(spaced TIME) ]] || fail "the clock is not on the last line"
screen | grep -Eq "$(spaced 'D U N V I K')" && fail "the banner is shown in play"

# Steer about as a player does until the enemies have taken every life.
directions=(Right Down Left Up)
deadline=$((SECONDS + 100))
until screen | grep -Eq "$(spaced 'GAME OVER - PRESS')"; do
    ((SECONDS < deadline)) || fail "no game over after 100 s of play"
    keys "${directions[RANDOM % 4]}"
    sleep 0.$((2 + RANDOM % 4))
done
screen | grep -Eq "$(spaced 'TO PLAY AGAIN')" || fail "the game-over prompt is cut"
[[ $(bottom) =~ $(spaced TIME) ]] || fail "the clock went from the game-over screen"

# One line fewer is too small.
tmux -S "$SOCKET" resize-window -t "$SESSION" -x 80 -y 23
wait_for 'needs a terminal of 80 x 24' 10
tmux -S "$SOCKET" resize-window -t "$SESSION" -x 80 -y 24
wait_text 'GAME OVER - PRESS' 10
expect_no_pause "the game-over prompt after a terminal too small"
keys x
expect_exit 0
echo "80 x 24: ok"

#!/usr/bin/env bash
# Another program writing into the game's terminal leaves its attribute in force there (here
# reverse video), so that every cell the game draws next takes it; Ctrl-L draws the whole screen
# anew in the game's own looks, and play goes on.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

reversed_lines() { tmux -S "$SOCKET" capture-pane -e -p -t "$SESSION" | grep -c $'\e\\[7m' || true; }
some_reversed() { (($(reversed_lines) > 0)); }

start_shell
run_game --mute --seed 4 --hiscore "$WORK/scores.dvk"
reach play
[ "$(reversed_lines)" = 0 ] || fail "reverse video before anything was written into the terminal"
keys Right
printf '\033[7m' > "$(tmux -S "$SOCKET" display-message -p -t "$SESSION" '#{pane_tty}')"
wait_until 10 some_reversed || fail "the stray attribute never showed"
keys C-l
sleep 1
[ "$(reversed_lines)" = 0 ] || fail "$(reversed_lines) lines still in reverse video after Ctrl-L"
screen | grep -Eq "$(spaced TIME)" || fail "play did not go on after Ctrl-L"
keys C-c
expect_exit 130
echo "redraw: ok"

#!/usr/bin/env bash
# The game stands still whenever it cannot be played: Ctrl-Z stops it every time, even in the
# middle of its frames, and fg brings its screen back; while stopped, paused (Ctrl-S) or on a
# terminal too small to show it, its clock does not move, and nothing typed is the game's; it
# comes back from a stop or a small terminal paused.
source "$(dirname "$0")/lib.sh"

game_stopped() { [[ $(ps -o stat= -p "$(game_pid)" 2> /dev/null) == T* ]]; }
game_running() { [[ $(ps -o stat= -p "$(game_pid)" 2> /dev/null) == [RS]* ]]; }
game_screen_back() { [ "$(terminal_flags | cut -d' ' -f1)" = alternate=1 ]; }
# The game clock on row 25, in seconds.
clock_seconds() {
    local text
    text=$(screen | grep -Eo "$(spaced TIME) *[0-9] ?[0-9] ?: ?[0-9] ?[0-9]" | tr -d ' ')
    text=${text#TIME}
    [ -n "$text" ] || fail "no clock on the screen"
    echo $((10#${text%:*} * 60 + 10#${text#*:}))
}
# Fails unless the clock moved at most a second (its rounding) since the reading given.
expect_clock_stood() {
    local now
    now=$(clock_seconds)
    ((now - $1 <= 1)) || fail "$2: the clock went on from $1 s to $now s"
}
size_message() { screen | grep -q "needs a terminal"; }
no_size_message() { ! size_message; }

start_shell
run_game_tracked --mute --seed 11 --hiscore "$WORK/scores.dvk"

# At the colour question, on a terminal too small: the message, and a "y" typed blind is not
# the game's, so "n" still answers and the monitor question follows.
wait_text 'DO YOU WANT COLOR'
tmux -S "$SOCKET" resize-window -t "$SESSION" -x 60 -y 20
wait_until 10 size_message || fail "no size message at 60 x 20"
screen | grep -q "this one is 60 x 20" || fail "the size message does not give the size"
keys y
tmux -S "$SOCKET" resize-window -t "$SESSION" -x 80 -y 25
wait_until 10 no_size_message || fail "the size message stayed at 80 x 25"
wait_text 'DO YOU WANT COLOR'
expect_no_pause "the colour question after a terminal too small"
keys n
wait_text 'IBM MONOCHROME MONITOR'
keys n

# Paused at the skill prompt, the key that goes on is not the game's; Ctrl-C still works.
wait_text 'ENTER SKILL LEVEL'
keys C-s
wait_text 'PRESS ANY KEY TO GO ON'
keys 1
wait_until 10 bash -c "! tmux -S '$SOCKET' capture-pane -p -t '$SESSION' | grep -q 'GO ON'" ||
    fail "the pause did not end"
wait_text 'ENTER SKILL LEVEL'
keys 1
wait_for "$(spaced TIME) *[0-9]" 20
keys Right

# Two seconds paused, stopped and too small in play: the clock stands still each time.
sleep 1
started=$(clock_seconds)
keys C-s
wait_text 'PRESS ANY KEY TO GO ON'
sleep 2
expect_clock_stood "$started" "paused"
keys Right
wait_until 10 bash -c "! tmux -S '$SOCKET' capture-pane -p -t '$SESSION' | grep -q 'GO ON'" ||
    fail "the pause did not end"

started=$(clock_seconds)
keys C-z
wait_until 10 game_stopped || fail "Ctrl-Z did not stop the game"
sleep 2
type_line fg
wait_until 10 game_screen_back || fail "the game's screen did not come back after fg"
wait_for "$(spaced TIME) *[0-9]" 10
go_on_from_pause
expect_clock_stood "$started" "stopped"

started=$(clock_seconds)
tmux -S "$SOCKET" resize-window -t "$SESSION" -x 60 -y 20
wait_until 10 size_message || fail "no size message in play"
sleep 2
tmux -S "$SOCKET" resize-window -t "$SESSION" -x 80 -y 25
wait_until 10 no_size_message || fail "the size message stayed in play"
wait_for "$(spaced TIME) *[0-9]" 10
go_on_from_pause
expect_clock_stood "$started" "too small"

# Ctrl-Z at random moments of continuous play, again and again: it stops the game every time.
for round in $(seq 1 15); do
    random_pause 300
    keys C-z
    wait_until 10 game_stopped || fail "round $round: Ctrl-Z did not stop the game"
    type_line fg
    wait_until 10 game_running || fail "round $round: fg did not wake the game"
    wait_until 10 game_screen_back || fail "round $round: the game's screen did not come back"
    go_on_from_pause
done
wait_for "$(spaced SCORE)" 10
keys C-c
expect_exit_restored 130
echo "terminal signals: ok"

#!/usr/bin/env bash
# dunvik --watch when its stream is cut: the server killed and started again on the same port
# and database mid-run, the watcher finds the stream again and sees the run to the player's own
# last screen; a server gone for good is told, with status 1, instead of an end of the run.
source "$(dirname "$0")/../tmux/lib.sh"
SCORES=$(readlink -f "${2:?usage: $0 PATH-TO-DUNVIK PATH-TO-DUNVIK-SCORES}")
export LC_ALL=C.UTF-8

start_server() {
    "$SCORES" --db "$WORK/scores.db" --listen "127.0.0.1:$1" > "$WORK/server.log" 2>&1 &
    SERVER=$!
    disown "$SERVER"  # its death by SIGKILL is the test's doing, not news
    for _ in $(seq 100); do grep -q 'listening' "$WORK/server.log" && break; sleep 0.05; done
    grep -q 'listening' "$WORK/server.log" || fail "the server did not start: $(cat "$WORK/server.log")"
}
kill_server() {
    kill -9 "$SERVER"
    while kill -0 "$SERVER" 2> /dev/null; do sleep 0.05; done
}
SERVER=
trap 'kill -9 $SERVER 2>/dev/null || true; cleanup' EXIT
start_server 0
PORT=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$WORK/server.log")
URL="http://127.0.0.1:$PORT"

watch_run() {
    tmux -S "$SOCKET" new-session -d -s "$1" -x 80 -y 25 -c "$WORK" \
        "env TERM=tmux-256color LANG=C.UTF-8 '$DUNVIK' --watch '$URL/watch/$2' 2> '$WORK/$1.out'; echo \$? > '$WORK/$1.rc'"
}
pane() { tmux -S "$SOCKET" capture-pane -p -t "$1"; }
pane_waits_for() {
    local deadline=$((SECONDS + $3))
    while ((SECONDS < deadline)); do
        pane "$1" | grep -Eq -- "$2" && return 0
        sleep 0.1
    done
    fail "$1 did not show /$2/: $(pane "$1"; cat "$WORK/$1.out" 2> /dev/null)"
}
clock() { sed -n '25s/.*T I M E *\([0-9]\) *\([0-9]\) *: *\([0-9]\) *\([0-9]\).*/\1\2\3\4/p'; }

start_shell
run_game_tracked --online "$URL" --name cutter --mute --hiscore "$WORK/scores.dvk"
wait_text 'DO YOU WANT COLOR' 10
keys y
wait_text 'ENTER SKILL LEVEL' 10
keys 3
wait_for "$(spaced TIME) *[0-9]" 20
watch_run watcher 1
pane_waits_for watcher "$(spaced 'WATCHING cutter - Q TO LEAVE')" 10
pane_waits_for watcher "$(spaced TIME) *[0-9]" 10
# Following at the game's pace, the watcher is a fraction of a second behind the player: their
# clocks (mm:ss) agree most of the time, the watcher's is never ahead, and they part by more than
# a second only for the moment the watcher takes to come out of a capture after the player.
apart=0 far=0
for _ in $(seq 20); do
    # The watcher first: the player's clock read after it can only be further on.
    watched=$(pane watcher | clock) played=$(screen | clock)
    gap=$((10#$played - 10#$watched))
    ((gap >= 0)) || fail "the watcher's clock $watched is ahead of the player's $played"
    ((gap == 0)) || apart=$((apart + 1))
    ((gap <= 1)) || far=$((far + 1))
    sleep 0.2
done
((apart <= 8 && far <= 2)) ||
    fail "the watcher's clock was behind the player's $apart times in 20, by more than 1 s $far times"

# The server dies mid-run and comes back on the same port; the player's lines are sent again,
# and the watcher goes on past the moment of the cut.
kill_server
cut=$(pane watcher | clock)
# Back at once: a server away for longer than a batch's bound of play would end the run "not
# played in real time" when the player's lines come again.
start_server "$PORT"
pane_waits_for watcher "$(spaced 'WATCHING cutter - Q TO LEAVE')" 10
deadline=$((SECONDS + 20))
until [ "$(pane watcher | clock)" -gt $((10#$cut + 3)) ]; do
    ((SECONDS < deadline)) || fail "the watcher stood still after the cut at $cut: $(pane watcher)"
    sleep 0.2
done

# To the game over, which the watcher reaches on the player's screen (its own note over the top
# row, and its own clock: it counts from where the watcher joined, a fraction of a second off the
# player's); then the end of the run, and how it ranked.
wait_text 'GAME OVER - PRESS' 120
pane_waits_for watcher "$(spaced 'GAME OVER - PRESS')" 10
sleep 0.5
# (The prompt's ENTER and 'X' blink: either phase will do.)
board() { sed -n '2,25p' | sed "\$s/T I M E.*//; s/E N T E R/         /; s/' X '/     /; s/ *$//"; }
diff <(screen | board) <(pane watcher | board) > "$WORK/diff" ||
    fail "the watcher's screen at the game over is not the player's: $(cat "$WORK/diff")"
keys x
expect_exit 0
pane_waits_for watcher 'END OF RUN' 30
pane watcher | grep -q 'RANKED' || fail "the watcher was not told the run ranked: $(pane watcher)"
tmux -S "$SOCKET" send-keys -t watcher a
wait_for_file "$WORK/watcher.rc" 10
[ "$(cat "$WORK/watcher.rc")" = 0 ] || fail "the watcher ended with $(cat "$WORK/watcher.rc"): $(cat "$WORK/watcher.out")"

# A server gone for good: after the silence a run may keep, the watcher says the stream was lost
# (not that the run ended) and leaves with status 1 and why.
run_game_tracked --online "$URL" --name leaver --mute --hiscore "$WORK/scores.dvk"
wait_text 'DO YOU WANT COLOR' 10
keys y
wait_text 'ENTER SKILL LEVEL' 10
keys 3
wait_for "$(spaced TIME) *[0-9]" 20
watch_run abandoned 2
pane_waits_for abandoned "$(spaced 'WATCHING leaver - Q TO LEAVE')" 10
kill_server
pane_waits_for abandoned "$(spaced 'WATCHING leaver - RECONNECTING')" 10
pane_waits_for abandoned 'THE STREAM WAS LOST' 60
pane abandoned | grep -q 'END OF RUN' && fail "a lost stream was shown as the run's end"
tmux -S "$SOCKET" send-keys -t abandoned a
wait_for_file "$WORK/abandoned.rc" 10
[ "$(cat "$WORK/abandoned.rc")" = 1 ] || fail "a lost stream ended the watch with $(cat "$WORK/abandoned.rc")"
grep -q "dunvik: the run's stream was lost and not found again: the score server at $URL/api/runs/2/stream cannot be reached" \
    "$WORK/abandoned.out" || fail "a lost stream's message: $(cat "$WORK/abandoned.out")"
keys C-c
echo "watch: ok"

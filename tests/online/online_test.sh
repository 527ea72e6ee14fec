#!/usr/bin/env bash
# dunvik --online against the real score server: a run played live in a terminal ranks on the
# live table with the ranks told at the end, a run with its clock slowed to 0.9 does not, a
# server out of reach is told with status 1, the options that would change the run are refused,
# and a plain game maps no HTTP library.
source "$(dirname "$0")/../tmux/lib.sh"
SCORES=$(readlink -f "${2:?usage: $0 PATH-TO-DUNVIK PATH-TO-DUNVIK-SCORES}")
export LC_ALL=C.UTF-8

"$SCORES" --db "$WORK/scores.db" --listen 127.0.0.1:0 > "$WORK/server.log" 2>&1 &
SERVER=$!
trap 'kill $SERVER 2>/dev/null || true; cleanup' EXIT
wait_for_file "$WORK/server.log" 10
for _ in $(seq 50); do grep -q 'listening' "$WORK/server.log" && break; sleep 0.1; done
PORT=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$WORK/server.log")
[ -n "$PORT" ] || fail "the server did not start: $(cat "$WORK/server.log")"
URL="http://127.0.0.1:$PORT"

# What would change the run is refused before anything starts.
for option in "--speed 50" "--seed 7" "--daily" "--replay $WORK/none.demo" "--record $WORK/r.demo"; do
    # shellcheck disable=SC2086
    if out=$("$DUNVIK" --online "$URL" $option 2>&1); then fail "--online with $option ran"; fi
    grep -q -- "--online cannot be used with ${option%% *}" <<< "$out" || fail "$option: $out"
done

curl_mapped() { grep -q 'libcurl' "/proc/$(game_pid)/maps"; }

start_shell
# A plain game maps none of the HTTP library.
run_game_tracked --mute --hiscore "$WORK/scores.dvk"
reach play
curl_mapped && fail "a plain game has the HTTP library mapped"
keys C-c
expect_exit 130

# Nobody listens on port 1 of the loopback.
run_game_tracked --online http://127.0.0.1:1 --name nobody --mute --hiscore "$WORK/scores.dvk"
expect_exit 1
wait_for 'the score server at http://127.0.0.1:1 cannot be reached' 10

# A live run: the colour screen, skill 3, the face standing still until its game over, a pause
# on the way; X leaves and the ranks are told.
run_game_tracked --online "$URL" --name tester --mute --hiscore "$WORK/scores.dvk"
wait_text 'DO YOU WANT COLOR' 10
curl_mapped || fail "a live run has no HTTP library mapped"
keys y
wait_text 'ENTER SKILL LEVEL' 10
keys 3
wait_for "$(spaced TIME) *[0-9]" 20
# Another terminal watches the run as it is played.
tmux -S "$SOCKET" new-session -d -s watcher -x 80 -y 25 -c "$WORK" \
    "env TERM=tmux-256color LANG=C.UTF-8 '$DUNVIK' --watch '$URL/watch/1' 2> '$WORK/watch.out'; echo \$? > '$WORK/watch.rc'"
watcher_screen() { tmux -S "$SOCKET" capture-pane -p -t watcher; }
for _ in $(seq 100); do watcher_screen | grep -Eq "$(spaced TIME) *[0-9]" && break; sleep 0.1; done
watcher_screen | grep -Eq "$(spaced TIME) *[0-9]" || fail "the watcher shows no play: $(cat "$WORK/watch.out" 2>&1)"
# While it plays, the line over the top row names the player and the way out.
watcher_screen | head -n 1 | grep -Eq "$(spaced 'WATCHING tester - Q TO LEAVE')" ||
    fail "the watcher shows no note over the run: $(watcher_screen | head -n 3)"
# Another watcher leaves with Q while the run goes on.
tmux -S "$SOCKET" new-session -d -s leaver -x 80 -y 25 -c "$WORK" \
    "env TERM=tmux-256color LANG=C.UTF-8 '$DUNVIK' --watch '$URL/watch/1' 2> '$WORK/leave.out'; echo \$? > '$WORK/leave.rc'"
for _ in $(seq 100); do tmux -S "$SOCKET" capture-pane -p -t leaver | grep -q 'W A T C H I N G' && break; sleep 0.1; done
tmux -S "$SOCKET" send-keys -t leaver q
wait_for_file "$WORK/leave.rc" 10
[ "$(cat "$WORK/leave.rc")" = 0 ] || fail "Q left the watch with $(cat "$WORK/leave.rc"): $(cat "$WORK/leave.out")"
# The runs being played, without a terminal.
"$DUNVIK" --watch "$URL" > "$WORK/runs.txt" || fail "--watch URL failed: $(cat "$WORK/runs.txt")"
grep -q "^1  tester  skill 3  score [0-9]*  level 1  $URL/watch/1\$" "$WORK/runs.txt" ||
    fail "the run list: $(cat "$WORK/runs.txt")"
sleep 2
keys C-s
wait_for 'PAUSED' 5
sleep 3
keys a
wait_text 'GAME OVER - PRESS' 90
keys x
expect_exit 0
wait_for 'SKILL 3, [0-9]+ POINTS: RANK 1 ON PLAYED LIVE' 30
wait_for "watch it at $URL/watch/1" 5
# The watcher saw it to its end, and leaves with a key.
for _ in $(seq 100); do watcher_screen | grep -q 'END OF RUN' && break; sleep 0.1; done
watcher_screen | grep -q 'WATCHING tester' || fail "the watcher's end: $(watcher_screen)"
tmux -S "$SOCKET" send-keys -t watcher a
wait_for_file "$WORK/watch.rc" 10
[ "$(cat "$WORK/watch.rc")" = 0 ] || fail "the watcher ended with $(cat "$WORK/watch.rc"): $(cat "$WORK/watch.out")"
# A run under faketime (it runs the game's clock, and every wait the game makes, at a rate): at
# the real rate it ranks; with the clock slowed to 0.9 the server sees it fall behind.
command -v faketime > /dev/null || fail "faketime is not installed (make setup installs it)"
play_under_faketime() {
    # Under the sanitizers faketime's library comes before theirs, which they otherwise refuse.
    run_tracked env ASAN_OPTIONS=verify_asan_link_order=0 faketime -f "'+0 x$1'" "$DUNVIK" \
        --online "$URL" --name "$2" --mute \
        --hiscore "$WORK/$2.dvk"
    wait_text 'DO YOU WANT COLOR' 10
    keys y
    wait_text 'ENTER SKILL LEVEL' 10
    keys 3
    wait_text 'GAME OVER - PRESS' 120
    keys x
    expect_exit 0
}
play_under_faketime 1.0 steady
wait_for 'SKILL 3, [0-9]+ POINTS: RANK [0-9]+ ON PLAYED LIVE' 30
play_under_faketime 0.9 slower
wait_for "NOT RANKED: not played in real time: the game's clock and the server's parted" 30
python3 - "$URL" <<'PY' || fail "the live table does not hold the run"
import json, sys, urllib.request
table = json.load(urllib.request.urlopen(sys.argv[1] + "/api/scores?skill=3&board=live"))
games = table["games"]
assert sorted(g["name"] for g in games) == ["steady", "tester"], table
PY
echo "online: ok"

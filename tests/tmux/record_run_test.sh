#!/usr/bin/env bash
# A new best score keeps the run that made it beside the score file, whole, and it replays to that
# score; a lower score leaves it alone. Today's board is recorded as the day it was.
source "$(dirname "$0")/lib.sh"

start_shell
mkdir -p "$WORK/scores"
run_game --mute --speed 400 --seed 3 --hiscore "$WORK/scores/best.dvk"
reach play
keys M
sleep 1
keys '*'
wait_text 'GAME OVER - PRESS' 120
record=$WORK/scores/HISCORE-1.demo
[ -s "$record" ] || fail "no record run beside the score file: $(ls "$WORK/scores")"
ls "$WORK/scores" | grep -qv '^best.dvk$\|^HISCORE-1.demo$' && fail "a temporary file was left: $(ls "$WORK/scores")"
# The new best score stands in the box of stars.
score=$(screen | sed -n 7p | tr -d " *")
[ -n "$score" ] && [ "$score" -gt 0 ] || fail "no score on the game-over screen"
"$DUNVIK" --replay "$record" --headless > "$WORK/replayed.txt" || fail "the record run does not replay"
grep -qx "score: $score" "$WORK/replayed.txt" ||
    fail "the record run replays to $(grep score: "$WORK/replayed.txt"), not $score"
tail -n 1 "$record" | grep -Eq '^end [0-9]+ gameover$' || fail "the record run has no end: $(tail -n 1 "$record")"

# A second game that only stands still scores 0 and beats nothing: the record stays.
cp "$record" "$WORK/first.demo"
keys Enter
wait_text 'ENTER SKILL LEVEL' 10
keys 1
wait_for "$(spaced TIME) *[0-9]" 20
keys '*'
wait_text 'GAME OVER - PRESS' 120
cmp -s "$record" "$WORK/first.demo" || fail "a lower score replaced the record run"
keys x
expect_exit 0

# Today's board: the day's seed and the day itself in the recording.
run_game --mute --daily --record "$WORK/daily.demo" --hiscore "$WORK/scores/best.dvk"
reach play
keys C-c
expect_exit 130
today=$(date -u +%F)
grep -qx "daily $today" "$WORK/daily.demo" || fail "the daily game does not say its day: $(head -n 5 "$WORK/daily.demo")"
days=$(( $(date -u +%s) / 86400 ))
grep -qx "seed $(( days * 40503 % 65536 ))" "$WORK/daily.demo" ||
    fail "the daily seed is not the day's: $(sed -n 2p "$WORK/daily.demo")"
echo "record run: ok"

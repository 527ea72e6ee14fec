#!/usr/bin/env bash
# A game in play: walking eats dots and the score line counts up.
source "$(dirname "$0")/lib.sh"

start_shell
run_game --mute --seed 12 --hiscore "$WORK/scores.dvk"
wait_text 'DO YOU WANT COLOR'
keys y
wait_text 'ENTER SKILL LEVEL'
keys 1
wait_for "$(spaced TIME) *[0-9] ?[0-9] ?: ?[0-9] ?[0-9]" 20
score() { screen | grep -Eo "$(spaced SCORE) *[0-9 ]*" | tr -d ' ' | sed 's/SCORE//'; }
start=$(score)
[ "$start" = 0 ] || fail "the score starts at '$start'"
changed=no
for direction in Right Left Up Down; do
    keys "$direction"
    for _ in $(seq 1 20); do
        sleep 0.1
        now=$(score)
        if [ -n "$now" ] && [ "$now" != "$start" ]; then changed=yes; break 2; fi
    done
done
[ "$changed" = yes ] || fail "the score never changed from $start"
keys C-c
expect_exit 130
echo "play: ok"

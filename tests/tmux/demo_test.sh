#!/usr/bin/env bash
# A demo recorded from real play in the terminal, replayed headless, ends on the screen the
# terminal showed.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

start_shell
run_game --mute --seed 9 --record "$WORK/run.demo" --hiscore "$WORK/scores.dvk"
wait_text 'DO YOU WANT COLOR'
keys y
wait_text 'ENTER SKILL LEVEL'
keys 1
wait_for "$(spaced TIME) *[0-9]" 20
for direction in Right Down Left Up Right Space Down Right; do
    keys "$direction"
    sleep 0.4
done
# Fast-forward to the end of the game; the game-over screen then stands still.
keys '*'
wait_text 'GAME OVER - PRESS' 120
sleep 0.5
screen > "$WORK/terminal.txt"
keys C-c
expect_exit 130
grep -q '^end [0-9]* signal 2$' "$WORK/run.demo" || fail "the recording has no end line"

"$DUNVIK" --replay "$WORK/run.demo" --headless > "$WORK/headless.txt" ||
    fail "the headless replay failed"
grep -q '^polls: ' "$WORK/headless.txt" || fail "no polls line"

# The 40-column screen takes two terminal columns per cell: compare the first of each pair.
mismatches=0
for row in $(seq 1 25); do
    terminal=$(sed -n "${row}p" "$WORK/terminal.txt")
    headless=$(sed -n "${row}p" "$WORK/headless.txt")
    cells=""
    for ((i = 0; i < 80; i += 2)); do
        cell=${terminal:i:1}
        cells+=${cell:- }
    done
    case $row in
        19) continue ;;  # the blinking key names may be in their dark phase
        25) cells=${cells:0:32}; headless=${headless:0:32} ;;  # the clock differs
    esac
    if [ "$cells" != "$headless" ]; then
        echo "row $row differs:" >&2
        echo "  terminal: [$cells]" >&2
        echo "  headless: [$headless]" >&2
        mismatches=$((mismatches + 1))
    fi
done
[ "$mismatches" -eq 0 ] || fail "$mismatches rows differ between the terminal and the replay"
echo "demo: ok"

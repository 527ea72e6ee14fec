#!/usr/bin/env bash
# A demo recorded from real play in the terminal, replayed headless, ends on the very screen the
# terminal showed, clock included.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

recorded_keys() { grep -c '^k ' "$WORK/run.demo" || true; }
holds_keys() { (($(recorded_keys) >= $1)); }
screen_is_not() { [ "$(screen)" != "$1" ]; }

start_shell
run_game --mute --seed 9 --record "$WORK/run.demo" --hiscore "$WORK/scores.dvk"
wait_text 'DO YOU WANT COLOR'
keys y
wait_text 'ENTER SKILL LEVEL'
keys 1
wait_for "$(spaced TIME) *[0-9]" 20
for direction in Right Down Left Up Right Space Down Right; do
    taken=$(recorded_keys)
    keys "$direction"
    wait_until 10 holds_keys $((taken + 1)) || fail "the game never took $direction"
    # A few ticks of play before the next key.
    for _ in 1 2 3; do
        before=$(screen)
        wait_until 10 screen_is_not "$before" || fail "the game stood still after $direction"
    done
done
# Fast-forward to the end of the game; the game-over screen then stands still but for the two
# blinking key names. Keep a picture in which they are lit.
keys '*'
wait_text 'TO PLAY AGAIN' 120
lit() { screen > "$WORK/terminal.txt" && grep -Eq "$(spaced ENTER)" "$WORK/terminal.txt"; }
wait_until 5 lit || fail "the blinking ENTER never showed"
keys C-c
expect_exit 130
grep -q '^end [0-9]* signal 2$' "$WORK/run.demo" || fail "the recording has no end line"

"$DUNVIK" --replay "$WORK/run.demo" --headless > "$WORK/headless.txt" ||
    fail "the headless replay failed"
grep -q '^polls: ' "$WORK/headless.txt" || fail "no polls line"

# The clock on row 25 counts the run's real time in the terminal and virtual time in the
# replay. Both wait out the same ticks, but each tick's own work (reading keys, moving the
# pieces, drawing) takes a little real time that virtual time does not have, so the terminal's
# clock may be one second ahead when a game's real time lands near a half second.
clock() { grep -Eo '[0-9]{2}:[0-9]{2}' <<< "$1" | tail -n 1; }
seconds() { echo $((10#${1%:*} * 60 + 10#${1#*:})); }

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
    if [ "$row" = 25 ] && [ "$cells" != "$headless" ]; then
        shown=$(clock "$cells") replayed=$(clock "$headless")
        ahead=$(($(seconds "$shown") - $(seconds "$replayed")))
        if [ "${cells/$shown/$replayed}" = "$headless" ] && ((ahead >= 0 && ahead <= 1)); then
            echo "the terminal's clock $shown is a second ahead of the replay's $replayed"
            continue
        fi
    fi
    if [ "$cells" != "$headless" ]; then
        echo "row $row differs:" >&2
        echo "  terminal: [$cells]" >&2
        echo "  headless: [$headless]" >&2
        mismatches=$((mismatches + 1))
    fi
done
[ "$mismatches" -eq 0 ] || fail "$mismatches rows differ between the terminal and the replay"
echo "demo: ok"

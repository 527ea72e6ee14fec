#!/usr/bin/env bash
# The terminal shrunk to 20 x 10 and grown back to 80 x 25 fifty times in quick succession during
# play: the game survives it and, once the size holds, the whole level is on the screen again
# (banner, border, every playfield row, every brick it had, the status rows), and play goes on.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

CYCLES=50
BORDER=$(printf '█%.0s' {1..80})

start_shell
run_game_tracked --mute --speed 25 --seed 5 --hiscore "$WORK/scores.dvk"
reach play

# The level as the terminal shows it, every part in place; the rows go to $WORK/level.
level_whole() {
    screen > "$WORK/level"
    local -a rows
    mapfile -t rows < "$WORK/level"
    ((${#rows[@]} >= 25)) || return 1
    [[ ${rows[0]} =~ D\ +U\ +N\ +V\ +I\ +K ]] || return 1
    [ "${rows[1]}" = "$BORDER" ] && [ "${rows[22]}" = "$BORDER" ] || return 1
    local row
    for ((row = 2; row < 22; row++)); do
        ((${#rows[row]} == 80)) && [[ ${rows[row]} == ██*██ ]] || return 1
        [[ ${rows[row]} =~ [A-Za-z0-9] ]] && return 1
    done
    [[ ${rows[23]} =~ $(spaced SCORE)\ *[0-9].*$(spaced HIGH) ]] || return 1
    [[ ${rows[24]} =~ $(spaced TIME)\ *[0-9]\ ?[0-9]\ ?:\ ?[0-9]\ ?[0-9] ]] || return 1
    ! grep -q 'needs' "$WORK/level"
}
clock() { sed -n 25p "$WORK/level" | grep -Eo '[0-9] ?[0-9] ?: ?[0-9] ?[0-9]' | tr -d ' '; }
# The terminal columns of every brick in each playfield row: bricks are never taken away
# while nobody blasts, so each one shown before must be shown again.
bricks() {
    sed -n 3,22p "$1" | while IFS= read -r line; do
        local i columns=""
        for ((i = 2; i < 78; i++)); do [ "${line:i:1}" = █ ] && columns+="$i "; done
        echo "$columns"
    done
}

wait_until 5 level_whole || fail "the level was not whole before resizing"
cp "$WORK/level" "$WORK/level.before"

for ((cycle = 1; cycle <= CYCLES; cycle++)); do
    tmux -S "$SOCKET" resize-window -t "$SESSION" -x 20 -y 10
    random_pause 30 "resize $cycle, small for"
    tmux -S "$SOCKET" resize-window -t "$SESSION" -x 80 -y 25
    random_pause 30 "resize $cycle, large again for"
    game_alive || fail "the game died at resize $cycle"
done

go_on_from_pause
wait_until 5 level_whole || fail "the level did not come back whole after $CYCLES resizes"
row=2
while IFS='|' read -r was now; do
    row=$((row + 1))
    for column in $was; do
        [[ " $now " == *" $column "* ]] ||
            fail "row $row: the brick at terminal column $((column + 1)) is missing after the resizes"
    done
done < <(paste -d'|' <(bricks "$WORK/level.before") <(bricks "$WORK/level"))
first_clock=$(clock)
wait_until 5 eval 'level_whole && [ "$(clock)" != "$first_clock" ]' ||
    fail "the clock stood still at $first_clock after the resizes"
keys C-c
expect_exit_restored 130
echo "resizing in play: ok"

#!/usr/bin/env bash
# A demo replayed at the game's pace keeps the speed it was recorded at: a run of speed 400
# ends with the clock of its headless replay in virtual time, about a quarter of what the same
# keys take at speed 100, not at the options' speed.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

# Seventy-six ticks of skill 1 standing still, which no enemy reaches before the end: the clock
# runs some 3 s at speed 400 and 12 s at speed 100, far more than a second apart.
write_demo() {
    printf 'DUNVIK-DEMO 1\nseed 6\nspeed %s\nk 2 79\nk 3 31\nend 80 exit\n' "$1" > "$2"
}
clock_seconds() {
    local clock
    clock=$(tr -d ' ' <<< "$1" | grep -Eo '[0-9]{2}:[0-9]{2}' | tail -n 1)
    [ -n "$clock" ] || fail "no clock in: $1"
    echo $((10#${clock%:*} * 60 + 10#${clock#*:}))
}
headless_seconds() {
    "$DUNVIK" --replay "$1" --headless > "$WORK/headless.txt" || fail "the headless replay of $1 failed"
    clock_seconds "$(sed -n 25p "$WORK/headless.txt")"
}

write_demo 400 "$WORK/fast.demo"
write_demo 100 "$WORK/normal.demo"
fast=$(headless_seconds "$WORK/fast.demo")
normal=$(headless_seconds "$WORK/normal.demo")
# The ticks' waits scale with the speed; the building of the board (its tones) does not.
((fast * 4 <= normal + 2 && normal <= fast * 4 + 2 && normal >= 8)) ||
    fail "headless, speed 400 took $fast s and speed 100 $normal s"

start_shell
run_game_tracked --mute --replay "$WORK/fast.demo"
wait_text 'END OF DEMO' 60
shown=$(clock_seconds "$(screen | sed -n 25p)")
keys x
expect_exit_restored 0
# Each tick's own work takes a little real time that virtual time does not have.
((shown >= fast && shown <= fast + 1)) ||
    fail "the speed 400 demo ran $shown s on the terminal's clock, $fast s in its headless replay"
echo "replay speed: ok ($shown s on the terminal, $fast s headless, $normal s at speed 100)"

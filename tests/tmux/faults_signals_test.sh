#!/usr/bin/env bash
# Ctrl-C, SIGTERM and SIGHUP at random moments of every part of a run (the questions, the level
# being built, play, the celebration of a new best score and the game-over prompt), and two of
# them in quick succession: the game ends with 128 + the first signal and leaves the terminal as
# it was (settings, normal screen, cursor shown, keypad off); a celebration cut short leaves the
# high-score file with the old record or the new one.
source "$(dirname "$0")/lib.sh"

start_shell
write_negative_scores "$WORK/original.dvk"
saved_scores "$WORK/original.dvk" "$WORK/new.dvk"

signal_number() { case $1 in INT) echo 2 ;; TERM) echo 15 ;; HUP) echo 1 ;; esac; }

# Ctrl-C comes from the keyboard, as a player sends it; the others from kill.
send_signal() {
    if [ "$1" = INT ]; then keys C-c; else kill -s "$1" "$(game_pid)"; fi
}

# Starts a run and brings it to a random moment of a state; WHAT (the state unless given)
# names the moment where it is printed.
start_in() {
    local state=$1 what=${2:-$1}
    case $state in
        celebration | game-over) cp "$WORK/original.dvk" "$WORK/scores.dvk" ;;
        *) rm -f "$WORK/scores.dvk" ;;
    esac
    run_game_tracked --mute --seed 7 --hiscore "$WORK/scores.dvk"
    case $state in
        colour) reach colour && random_pause 500 "$what" ;;
        skill) reach skill && random_pause 500 "$what" ;;
        level-built) reach skill && keys 1 && random_pause 400 "$what" ;;
        play) reach play && random_pause 1500 "$what" ;;
        celebration) reach skill && keys 1 && random_pause 20 "$what" ;;
        game-over) reach game-over && random_pause 500 "$what" ;;
    esac
}

check_scores_file() {
    cmp -s "$WORK/scores.dvk" "$WORK/original.dvk" || cmp -s "$WORK/scores.dvk" "$WORK/new.dvk" ||
        fail "$1: the high-score file holds neither the old nor the new record"
}

for state in colour skill level-built play celebration game-over; do
    for signal in INT TERM HUP; do
        start_in "$state" "$signal in $state"
        send_signal "$signal"
        expect_exit_restored $((128 + $(signal_number "$signal")))
        case $state in celebration | game-over) check_scores_file "$signal in $state" ;; esac
    done
done

# A second signal hard on the heels of the first, while the game is on its way out: the
# terminal is still given back, and the status is that of one of them (the first, unless both
# were waiting before the game had run again, when the system decides which comes first).
burst() {
    perl -MTime::HiRes=usleep -e '
        my ($pid, $gap, $first, $second) = @ARGV;
        kill $first, $pid;
        usleep($gap);
        kill $second, $pid;
    ' "$(game_pid)" "$@"
}
expect_exit_restored_either() {
    wait_for_file "$WORK/rc" 15
    local got
    got=$(cat "$WORK/rc")
    [ "$got" = "$1" ] || [ "$got" = "$2" ] || fail "exit status $got, expected $1 or $2"
    cmp -s "$WORK/before" "$WORK/after" ||
        fail "terminal settings changed: $(cat "$WORK/before") -> $(cat "$WORK/after")"
    wait_for '^\$ *$' 10
    expect_terminal_normal "after the exit"
}
# first | second
pairs="INT INT
INT TERM
TERM HUP
HUP INT"
while read -r first second; do
    for gap_us in 0 50 100 200 400 800 1600; do
        start_in colour "$first, then $second $gap_us µs later, in colour"
        burst "$gap_us" "$first" "$second"
        expect_exit_restored_either $((128 + $(signal_number "$first"))) \
            $((128 + $(signal_number "$second")))
    done
done <<< "$pairs"
# Ctrl-C pressed twice, as a player who wants out does.
for state in skill play; do
    start_in "$state" "Ctrl-C twice in $state"
    keys C-c C-c
    expect_exit_restored 130
done

echo "signals at random moments: ok"

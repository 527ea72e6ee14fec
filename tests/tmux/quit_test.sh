#!/usr/bin/env bash
# A way out in play: Q or Esc in the pause ends the program as a normal exit does (status 0, the
# terminal restored, a recording ended with "exit"); a replay of it ends on "END OF DEMO", which
# stays until a key.
source "$(dirname "$0")/lib.sh"

start_shell
for key in q Escape; do
    run_game_tracked --mute --seed 11 --hiscore "$WORK/scores.dvk" --record "$WORK/run.demo"
    reach play
    keys Right
    keys C-s
    wait_text 'Q OR ESC TO QUIT'
    keys "$key"
    expect_exit_restored 0
    tail -n 1 "$WORK/run.demo" | grep -Eq '^end [0-9]+ exit$' ||
        fail "$key: the recording ends with $(tail -n 1 "$WORK/run.demo")"
done

# A recording the file would not take (a full disk) is told after the game, and the run ends
# as a failure.
run_game_tracked --mute --seed 11 --hiscore "$WORK/scores.dvk" --record /dev/full
reach play
keys C-s
wait_text 'Q OR ESC TO QUIT'
keys q
expect_exit_restored 1
screen | grep -q '^dunvik: cannot write the recording /dev/full: No space left on device$' ||
    fail "a recording lost to a full disk was not told: $(screen)"

run_game_tracked --mute --replay "$WORK/run.demo"
wait_text 'END OF DEMO' 30
sleep 0.5
game_alive || fail "the replay did not wait at its end"
keys x
expect_exit_restored 0
echo "quit: ok"

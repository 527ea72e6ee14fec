#!/usr/bin/env bash
# A recording keeps the seed the game drew its board from and the player's best scores in skill
# order, and its replay starts from those scores: the player's first cell and the best score of
# the chosen skill are those the terminal showed.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

start_shell
write_negative_scores "$WORK/scores.dvk"  # skills 1, 2, 3: -1, 5000, 1000
# A quarter of the speed: no enemy can reach the player before the recording ends.
run_game --mute --speed 25 --record "$WORK/run.demo" --hiscore "$WORK/scores.dvk"
wait_text 'DO YOU WANT COLOR'
keys y
wait_text 'ENTER SKILL LEVEL'
keys 3
wait_for "$(spaced TIME) *[0-9]" 20
# The player stands where it was placed until a key comes; the enemies start far above it. It
# blinks until its first move, so look in its bright phase.
player_shown() { [ -n "$(player_position)" ]; }
wait_until 5 player_shown || fail "no player on the terminal"
read -r row column <<< "$(player_position)"
keys C-c
expect_exit 130

sed -n 2p "$WORK/run.demo" | grep -Eq '^seed ([0-9]|[1-5][0-9])$' ||
    fail "the seed is not the seconds of the time of day: $(sed -n 2p "$WORK/run.demo")"
# The speed is kept, so the replay runs on the recorded run's clock.
[ "$(sed -n 3p "$WORK/run.demo")" = 'speed 25' ] ||
    fail "the speed is not recorded: $(sed -n 3p "$WORK/run.demo")"
[ "$(sed -n 4p "$WORK/run.demo")" = 'hiscore 00008081 00401c8d 00007a8a' ] ||
    fail "the best scores are not kept in skill order: $(sed -n 4p "$WORK/run.demo")"

"$DUNVIK" --replay "$WORK/run.demo" --headless > "$WORK/headless.txt" ||
    fail "the headless replay failed"
sed -n 24p "$WORK/headless.txt" | grep -q 'HIGH   1000 ' ||
    fail "the replay does not start from skill 3's best score: $(sed -n 24p "$WORK/headless.txt")"
# The 40-column screen takes two terminal columns per cell.
cell=$(((column + 1) / 2))
line=$(sed -n "${row}p" "$WORK/headless.txt")
[ "${line:cell-1:1}" = '☻' ] ||
    fail "the replay placed the player elsewhere than row $row, cell $cell"
echo "record: ok"

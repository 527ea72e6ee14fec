#!/usr/bin/env bash
# The sound library is loaded only when sound is wanted: a muted game maps none of it, and a
# game with no sound device to play on lets it go again, and one whose library cannot load plays
# silent.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

alsa_mapped() { grep -q 'libasound' "/proc/$(game_pid)/maps"; }
alsa_unmapped() { ! alsa_mapped; }

# An ALSA configuration that defines no device at all, whatever the machine has.
: > "$WORK/no-devices.conf"

start_shell
run_game_tracked --mute --hiscore "$WORK/scores.dvk"
reach play
alsa_mapped && fail "a muted game has the sound library mapped"
keys C-c
expect_exit 130

run_tracked env ALSA_CONFIG_PATH="$WORK/no-devices.conf" "$DUNVIK" --hiscore "$WORK/scores.dvk"
reach play
wait_until 5 alsa_unmapped || fail "the sound library stays mapped without a device"
keys C-c
expect_exit 130
# A sound library that cannot be loaded (here a file that is no library at all): the game plays
# on silent, with no message on its screen.
mkdir "$WORK/broken-lib"
echo 'not a library' > "$WORK/broken-lib/libasound.so.2"
run_tracked env LD_LIBRARY_PATH="$WORK/broken-lib" "$DUNVIK" --hiscore "$WORK/scores.dvk"
reach play
alsa_mapped && fail "a sound library that cannot load is mapped"
game_alive || fail "the game ended when the sound library could not load"
keys C-c
expect_exit 130
echo "sound library: ok"

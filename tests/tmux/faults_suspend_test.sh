#!/usr/bin/env bash
# Ctrl-Z at random moments of a prompt, of play, of the celebration of a new best score and of
# the game-over prompt, then fg from the shell: while the game is stopped the shell has the
# terminal as it was (settings, normal screen, cursor shown, keypad off); after fg the game goes
# on where it was, paused where there is play to hold (a prompt holds none), and takes keys again
# once a key has ended the pause.
source "$(dirname "$0")/lib.sh"

start_shell
write_negative_scores "$WORK/original.dvk"
saved_scores "$WORK/original.dvk" "$WORK/new.dvk"

game_stopped() { [[ $(ps -o stat= -p "$(game_pid)" 2> /dev/null) == T* ]]; }
game_screen_back() { [ "$(terminal_flags | cut -d' ' -f1)" = alternate=1 ]; }

# Ctrl-Z, a look at the terminal from the shell, and fg; then the pause is ended with a key
# (HOW "paused"), there must be none ("prompt"), or either may be ("either", Ctrl-Z at about the
# moment play begins).
suspend_and_resume() {
    local where=$1 how=$2
    keys C-z
    wait_until 10 game_stopped || fail "$where: Ctrl-Z did not stop the game"
    rm -f "$WORK/stopped"
    type_line "stty -g > $WORK/stopped"
    wait_for_file "$WORK/stopped" 10
    cmp -s "$WORK/before" "$WORK/stopped" ||
        fail "$where: stopped with the settings $(cat "$WORK/stopped"), not $(cat "$WORK/before")"
    expect_terminal_normal "$where, stopped"
    type_line fg
    wait_until 10 game_screen_back || fail "$where: the game's screen did not come back after fg"
    game_alive || fail "$where: the game did not survive fg"
    case $how in
        paused) go_on_from_pause ;;
        prompt) expect_no_pause "$where" ;;
        either) if wait_until 2 eval "screen | grep -q 'GO ON'"; then go_on_from_pause; fi ;;
    esac
}

# Sends direction keys until the player's face moves from where it stands.
expect_player_moves() {
    local from="" direction
    moved() {
        local now
        now=$(player_position)
        [ -n "$now" ] && [ "$now" != "$from" ]
    }
    found() {
        from=$(player_position)
        [ -n "$from" ]
    }
    wait_until 5 found || fail "$1: the player is nowhere to be seen"
    for direction in Right Left Up Down; do
        keys "$direction"
        wait_until 1.5 moved && return 0
    done
    fail "$1: the direction keys did not move the player from $from"
}

# At the skill prompt: after fg the prompt is there and the skill key starts the level.
rm -f "$WORK/scores.dvk"
run_game_tracked --mute --hiscore "$WORK/scores.dvk"
reach skill
random_pause 300 "Ctrl-Z at the skill prompt"
suspend_and_resume "skill prompt" prompt
wait_text 'ENTER SKILL LEVEL' 10
keys 1
wait_for "$(spaced TIME) *[0-9]" 20
keys C-c
expect_exit_restored 130

# In play, twice: after each fg the board is back and the arrow keys steer the player.
rm -f "$WORK/scores.dvk"
run_game_tracked --mute --speed 50 --seed 11 --hiscore "$WORK/scores.dvk"
reach play
for round in 1 2; do
    random_pause 1000 "Ctrl-Z in play, round $round"
    suspend_and_resume "play, round $round" paused
    wait_for "$(spaced TIME) *[0-9]" 10
    wait_for "$(spaced SCORE)" 10
    expect_player_moves "play, round $round"
done
keys C-c
expect_exit_restored 130

# During the celebration: after fg it goes on to the game-over prompt with the new record
# saved, and X there ends the program normally.
cp "$WORK/original.dvk" "$WORK/scores.dvk"
run_game_tracked --mute --hiscore "$WORK/scores.dvk"
reach skill
keys 1
random_pause 20 "Ctrl-Z in the celebration"
suspend_and_resume "celebration" either
wait_text 'GAME OVER - PRESS' 10
cmp -s "$WORK/scores.dvk" "$WORK/new.dvk" || fail "celebration: the new record was not saved"
keys x
expect_exit_restored 0

# At the game-over prompt: after fg Enter starts a new game at its skill prompt.
cp "$WORK/original.dvk" "$WORK/scores.dvk"
run_game_tracked --mute --hiscore "$WORK/scores.dvk"
reach game-over
random_pause 500 "Ctrl-Z at the game-over prompt"
suspend_and_resume "game-over prompt" prompt
wait_text 'GAME OVER - PRESS' 10
keys Enter
wait_text 'ENTER SKILL LEVEL' 10
keys x
expect_exit_restored 0

echo "suspend and resume: ok"

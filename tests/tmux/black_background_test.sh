#!/usr/bin/env bash
# Where the terminal fills a clear with the background in force (xterm does, tmux does not say
# it does), the PC's black background is drawn as black, so that the game stays readable on a
# light-themed terminal; elsewhere it is the terminal's own. Either way the shell has the
# terminal back in its own colours while the game is stopped and after it ends.
source "$(dirname "$0")/lib.sh"

start_shell

# Whether the pane shows a black background anywhere: tmux writes it as SGR 40, or as 48;5;16 for
# the 256-colour palette's black.
shows_black() {
    tmux -S "$SOCKET" capture-pane -p -e -t "$SESSION" |
        grep -Eq $'\e\\[([0-9;]*;)?(40|48;5;16)(;[0-9;]*)?m'
}
game_stopped() { [[ $(ps -o stat= -p "$(game_pid)" 2> /dev/null) == T* ]]; }

for term in xterm-256color tmux-256color; do
    run_tracked env TERM=$term "$DUNVIK" --mute --hiscore "$WORK/scores.dvk"
    reach colour
    if [ $term = xterm-256color ]; then
        wait_until 5 shows_black || fail "$term: the game's black background is not black"
        keys C-z
        wait_until 10 game_stopped || fail "$term: Ctrl-Z did not stop the game"
        type_line "echo STOPPED"
        wait_for '^STOPPED' 10
        ! shows_black || fail "$term: the stopped game left black behind"
        type_line fg
        wait_until 5 shows_black || fail "$term: after fg the black background did not come back"
        expect_no_pause "$term: the colour question after fg"
    else
        shows_black && fail "$term: black drawn as a colour where the terminal's own is free"
    fi
    keys y
    wait_text 'ENTER SKILL LEVEL' 10
    keys x
    expect_exit_restored 0
    type_line "echo AFTER $term"
    wait_for "^AFTER $term" 10
    ! shows_black || fail "$term: the shell did not get the terminal back in its own colours"
done
echo "black background: ok"

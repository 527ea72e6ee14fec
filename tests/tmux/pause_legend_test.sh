#!/usr/bin/env bash
# The pause in play explains the board: each piece in the colour the board draws it in, its
# points at level 1, the lives, the level and the blasts left, within 80 x 24. L hides the legend
# (one line over the top, the board in view) and shows it again; Ctrl-L draws the screen anew over
# another program's text and the pause goes on; the clock stands still throughout.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

clock() { screen | tail -n 1 | grep -Eo '[0-9] ?[0-9] ?: ?[0-9] ?[0-9]' | tr -d ' '; }
# The line of the screen, with its colours, that names a piece.
coloured_line() { tmux -S "$SOCKET" capture-pane -p -e -t "$SESSION" | grep -F "$1"; }

for lines in 25 24; do
    # A tmux server of its own for each size: the last one may still be going away.
    SOCKET="$WORK/tmux-$lines.socket"
    start_shell 80 "$lines"
    run_game_tracked --mute --seed 11 --hiscore "$WORK/scores.dvk"
    reach play
    keys C-s
    wait_text 'L TO HIDE THIS LEGEND'
    stood=$(clock)
    # Every line of the note is on the screen, the first and the last included.
    for text in 'PAUSED - PRESS ANY KEY TO GO ON,' 'Q OR ESC TO QUIT, L TO HIDE THIS LEGEND' \
        'BLASTS LEFT: 10 '; do
        screen | grep -qF "$text" || fail "$lines lines: the note has no '$text'"
    done
    for piece in '· +DOT +1 ' 'î +POWER PILL +5 ' '█ +SOFT BRICK, BLASTED +10 ' '▬ +BAR +100 ' \
        '♦ +DIAMOND +200 ' '☻ +ENEMY BLINKING, EATEN +1000 ' '█ +SOLID BRICK AT LIFE LOSS +2 ' \
        '☻ +AFTER SCORE, ONE FOR EACH LIFE AFTER THIS ONE: 2' \
        '♣ +ON THE LAST ROW, ONE FOR EACH LEVEL: LEVEL 1'; do
        screen | grep -Eq "$piece" || fail "$lines lines: the legend has no /$piece/"
    done
    # Light blue soft bricks, blue solid ones, red enemies, as on the board.
    # The PC's colours, as the theme's 16, the 256 or 24-bit draw them.
    coloured_line 'SOFT BRICK' | grep -qE $'\e\\[(94|38;5;63|38;2;85;85;255)m█' ||
        fail "the soft brick is not light blue"
    coloured_line 'SOLID BRICK' | grep -qE $'\e\\[(34|38;5;19|38;2;0;0;170)m█' ||
        fail "the solid brick is not blue"
    coloured_line 'IT TAKES A LIFE' | grep -qE $'\e\\[(31|38;5;124|38;2;170;0;0)m☻' ||
        fail "the enemy is not red"

    keys l
    wait_text 'L TO SHOW THE LEGEND'
    screen | head -n 1 | grep -qF 'PAUSED - PRESS ANY KEY TO GO ON' ||
        fail "the hidden legend's line is not at the top"
    # Below it, the board and the status rows alone (whose words are spaced out).
    ! screen | tail -n +2 | grep -q '[A-Z][A-Z]' || fail "the board is not in view, legend hidden"
    keys L
    wait_text 'L TO HIDE THIS LEGEND'

    # Another program writes over the game; Ctrl-L draws it all again, still paused.
    printf '\e[12;30HSCRIBBLE' > "$(tmux -S "$SOCKET" display-message -p -t "$SESSION" '#{pane_tty}')"
    wait_for 'SCRIBBLE' 5
    keys C-l
    wait_until 5 eval '! screen | grep -q SCRIBBLE' || fail "Ctrl-L left another program's text"
    screen | grep -qF 'L TO HIDE THIS LEGEND' || fail "Ctrl-L ended the pause"
    sleep 1.2
    [ "$(clock)" = "$stood" ] || fail "the clock ran on in the pause: $stood, then $(clock)"

    keys Space
    wait_until 10 eval "! screen | grep -q 'GO ON'" || fail "the pause did not end"
    wait_until 5 eval '[ "$(clock)" != "$stood" ]' || fail "the clock stood still after the pause"
    keys C-c
    expect_exit_restored 130
    tmux -S "$SOCKET" kill-server
done
echo "pause legend: ok"

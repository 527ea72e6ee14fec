# Shared helpers for the tests that drive the real binary in a tmux terminal.
# Each test runs its own tmux server, so nothing touches a player's sessions.

set -euo pipefail

# Status 77 tells ctest that the test was skipped, and this line says why.
if ! command -v tmux > /dev/null; then
    echo "skipped: tmux is not installed (it comes with make setup, or apt-get install tmux)"
    exit 77
fi

DUNVIK=${1:?usage: $0 PATH-TO-DUNVIK}
DUNVIK=$(readlink -f "$DUNVIK")
WORK=$(mktemp -d)
SOCKET="$WORK/tmux.socket"  # inside WORK, so that nothing of it outlives the test
SESSION=game

cleanup() {
    tmux -S "$SOCKET" kill-server 2>/dev/null || true
    # The shell in the pane may still be writing as it dies; try again before giving up.
    for _ in 1 2 3 4 5; do
        rm -rf "$WORK" 2>/dev/null && break
        sleep 0.2
    done
    return 0
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "--- screen ---" >&2
    tmux -S "$SOCKET" capture-pane -p -t "$SESSION" >&2 2>/dev/null || true
    exit 1
}

# An interactive shell in an 80 x 25 pane, in the work folder.
start_shell() {
    local width=${1:-80} height=${2:-25}
    tmux -S "$SOCKET" -f /dev/null new-session -d -s "$SESSION" -x "$width" -y "$height" \
        -c "$WORK" "env -i HOME=$WORK TERM=tmux-256color LANG=C.UTF-8 PATH=$PATH bash --norc --noprofile"
    tmux -S "$SOCKET" set-option -t "$SESSION" status off
    tmux -S "$SOCKET" resize-window -t "$SESSION" -x "$width" -y "$height" 2>/dev/null || true
    type_line "PS1='$ '; cd $WORK"
    wait_for '^\$' 10
}

type_line() { tmux -S "$SOCKET" send-keys -t "$SESSION" -l "$1"; tmux -S "$SOCKET" send-keys -t "$SESSION" Enter; }
keys() { tmux -S "$SOCKET" send-keys -t "$SESSION" "$@"; }
screen() { tmux -S "$SOCKET" capture-pane -p -t "$SESSION"; }

# Waits until the screen matches an extended regular expression, or fails after a timeout.
wait_for() {
    local pattern=$1 timeout=${2:-10}
    local deadline=$((SECONDS + timeout))
    while ((SECONDS < deadline)); do
        if screen | grep -Eq -- "$pattern"; then return 0; fi
        sleep 0.1
    done
    fail "timed out waiting for /$pattern/"
}

# Waits until a file exists and is not empty.
wait_for_file() {
    local file=$1 timeout=${2:-10}
    local deadline=$((SECONDS + timeout))
    while ((SECONDS < deadline)); do
        [ -s "$file" ] && return 0
        sleep 0.1
    done
    fail "timed out waiting for $file"
}

# Runs the game from the shell as a player would. A wrapper keeps the terminal settings from
# before and after (read before the interactive shell could repair them) and the exit status; it
# ignores the signals meant for the game, which starts with the default dispositions anyway.
run_game() {
    rm -f "$WORK/rc" "$WORK/before" "$WORK/after"
    cat > "$WORK/run.sh" <<'SCRIPT'
trap ':' INT TERM HUP
work=$1
shift
stty -g > "$work/before"
"$@"
status=$?
stty -g > "$work/after"
echo "$status" > "$work/rc.tmp" && mv "$work/rc.tmp" "$work/rc"
SCRIPT
    type_line "bash run.sh $WORK $DUNVIK $*"
}

expect_exit() {
    local want=$1
    wait_for_file "$WORK/rc" 15
    local got
    got=$(cat "$WORK/rc")
    [ "$got" = "$want" ] || fail "exit status $got, expected $want"
    cmp -s "$WORK/before" "$WORK/after" || fail "terminal settings changed: $(cat "$WORK/before") -> $(cat "$WORK/after")"
}

# A pattern for text as the 40-column screen shows it, each cell two terminal columns wide (the
# second usually a space), which also matches the text written plainly on the 80-column screen.
spaced() {
    local text=$1 pattern="" i c specials='.[]\^$*+?(){}|/'
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        if [[ $specials == *"$c"* ]]; then pattern+="\\$c"; else pattern+="$c"; fi
        pattern+=" ?"
    done
    printf '%s' "$pattern"
}

# Waits for text on either screen width.
wait_text() { wait_for "$(spaced "$1")" "${2:-10}"; }

# The game comes back paused (after fg, or on a terminal made large enough again): the note
# says so, and a key only goes on.
go_on_from_pause() {
    wait_text 'PRESS ANY KEY TO GO ON' 10
    keys Space
    wait_until 10 bash -c "! tmux -S '$SOCKET' capture-pane -p -t '$SESSION' | grep -q 'GO ON'" ||
        fail "the pause did not end"
}

# The game comes back as it was, not paused: a prompt holds no play (WHERE names it).
expect_no_pause() {
    sleep 0.5
    ! screen | grep -q 'GO ON' || fail "$1: paused where there is no play to hold"
}

# ---------------------------------------------------------------------------------------------
# Following one run closely: its pid, its exit, its CPU time and every byte it sent the terminal.

# Polls COMMAND until it succeeds; false after TIMEOUT seconds (which may be a fraction).
wait_until() {
    local timeout_ms deadline
    timeout_ms=$(awk -v t="$1" 'BEGIN { printf "%d", t * 1000 }')
    shift
    deadline=$(($(date +%s%3N) + timeout_ms))
    until "$@"; do
        (($(date +%s%3N) >= deadline)) && return 1
        sleep 0.02
    done
}

# Like run_game, for any command line (the game, or the game under setpriv): the wrapper also
# keeps the pid in $WORK/pid and the CPU seconds the run took in $WORK/cpu, and prints a line
# ">>> game" before it and "<<< game" after it, so that what the game itself sent the terminal
# can be told apart in the pane log (start_pane_log). The settings afterwards are read even when
# the terminal has gone away; $WORK/after then stays empty.
run_tracked() {
    rm -f "$WORK/rc" "$WORK/before" "$WORK/after" "$WORK/pid" "$WORK/cpu"
    [ ! -e "$WORK/pane.log" ] || : > "$WORK/pane.log"
    cat > "$WORK/run_tracked.sh" <<'SCRIPT'
trap ':' INT TERM HUP
work=$1
shift
stty -g > "$work/before"
printf '>>> game\n'
sh -c 'echo $$ > "$0/pid.tmp" && mv "$0/pid.tmp" "$0/pid" && exec "$@"' "$work" "$@"
status=$?
# A closed terminal's hang-up may reach this job only now, after the game: what is left to do
# (and its commands) must not die of it half-way, leaving an empty file behind.
trap '' INT TERM HUP
stty -g > "$work/after" 2> /dev/null
printf '<<< game\n' 2> /dev/null
times | awk 'NR == 2 { gsub(/[ms]/, " "); print $1 * 60 + $2 + $3 * 60 + $4 }' > "$work/cpu"
echo "$status" > "$work/rc.tmp" && mv "$work/rc.tmp" "$work/rc"
SCRIPT
    type_line "bash $WORK/run_tracked.sh $WORK $*"
    wait_until 10 test -s "$WORK/pid" || fail "the game did not start: $*"
}
run_game_tracked() { run_tracked "$DUNVIK" "$@"; }

game_pid() { cat "$WORK/pid"; }
game_alive() { kill -0 "$(game_pid)" 2> /dev/null; }
# Gone, a zombie included: its parent may take its time to reap it.
process_gone() { [[ $(ps -o stat= -p "$1" 2> /dev/null) != [^Z]* ]]; }
game_gone() { process_gone "$(game_pid)"; }
# CPU seconds (user + system) a live process has used so far.
cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); print ($12 + $13) / hz }' "/proc/$1/stat"; }

# Like expect_exit, and the terminal as tmux sees it back to normal as well.
expect_exit_restored() {
    expect_exit "$1"
    wait_for '^\$ *$' 10
    expect_terminal_normal "after the exit"
}

# The modes of the terminal that tmux tracks: alternate screen, cursor, keypad (keys and cursor).
terminal_flags() {
    tmux -S "$SOCKET" display-message -p -t "$SESSION" \
        'alternate=#{alternate_on} cursor=#{cursor_flag} keypad=#{keypad_flag}#{keypad_cursor_flag}'
}
expect_terminal_normal() {
    local flags
    flags=$(terminal_flags)
    [ "$flags" = "alternate=0 cursor=1 keypad=00" ] || fail "$1: terminal left with $flags"
}

# Keeps every byte the pane is sent in $WORK/pane.log from now on.
start_pane_log() {
    : > "$WORK/pane.log"
    tmux -S "$SOCKET" pipe-pane -t "$SESSION" -o "cat >> $WORK/pane.log"
}
# What the last tracked run sent the terminal, between the wrapper's two lines (each run starts
# the log afresh).
game_output() {
    # The line may begin with the terminal's own last settings, sent after the game's output.
    wait_until 10 grep -aq '<<< game' "$WORK/pane.log" || fail "the pane log has no end line"
    perl -0777 -ne 'print $1 if /.*>>> game\r\n(.*?)<<< game/s' "$WORK/pane.log"
}

# Where the player's face is ("row column" on the terminal), nothing when it is not drawn: the
# face glyph in the player's light grey (the theme's, the nearest of the 256 colours, or 24-bit),
# not in the enemies' red or the lives' yellow.
player_position() {
    tmux -S "$SOCKET" capture-pane -p -e -t "$SESSION" | perl -CS -ne '
        my ($column, $colour) = (0, "39");
        while (/\G(?:\e\[([0-9;]*)m|(.))/gc) {
            if (defined $1) {
                my @p = split /;/, $1 eq "" ? "0" : $1;
                while (@p) {
                    my $n = shift @p;
                    if ($n == 38 && @p && $p[0] == 5) { $colour = "38;5;$p[1]"; splice @p, 0, 2; }
                    elsif ($n == 38 && @p && $p[0] == 2) { $colour = join ";", 38, splice @p, 0, 4; }
                    elsif ($n == 48 && @p) { splice @p, 0, $p[0] == 5 ? 2 : 4; }
                    elsif ($n == 0 || $n == 39 || ($n >= 30 && $n <= 37) || ($n >= 90 && $n <= 97)) { $colour = $n; }
                }
                next;
            }
            $column++;
            print "$. $column\n" if $2 eq "\x{263B}" &&
                ($colour eq "37" || $colour eq "38;5;248" || $colour eq "38;2;170;170;170");
        }'
}

# A high-score file whose skill 1 record is -1, which the 0 of a game not yet begun beats: the
# celebration runs and saves right after the skill key. Records 2 and 3 hold 5000 and 1000, the
# tail is arbitrary and goes past the 128 bytes a save rewrites.
write_negative_scores() {
    {
        printf '\x00\x00\x80\x81abcdef'
        printf '\x00\x40\x1c\x8d      '
        printf '\x00\x00\x7a\x8a      '
        head -c 130 /dev/urandom
    } > "$1"
}
# That file once skill 1's 0 has been saved over the -1: the rest exactly as it was.
saved_scores() {
    { printf '\x00\x00\x00\x00      '; tail -c +11 "$1"; } > "$2"
}

# Drives a run from its start to a state: "colour" (the first question), "skill" (the skill
# prompt), "play" (a level in play), "game-over" (its prompt, after a new best score of 0, so
# the high-score file must come from write_negative_scores).
reach() {
    wait_text 'DO YOU WANT COLOR' 10
    [ "$1" = colour ] && return
    keys y
    wait_text 'ENTER SKILL LEVEL' 10
    [ "$1" = skill ] && return
    keys 1
    case $1 in
        play) wait_for "$(spaced TIME) *[0-9]" 20 ;;
        game-over) wait_text 'GAME OVER - PRESS' 20 ;;
        *) fail "no such state: $1" ;;
    esac
}

# The random moments a test uses come from FAULT_SEED, and each is printed as it is drawn: a
# failure can be tried again with the same moments, as far as the machine's own timing allows,
# with FAULT_SEED=N ctest -R NAME (or FAULT_SEED=N bash TEST DUNVIK).
FAULT_SEED=${FAULT_SEED:-$((SRANDOM % 32768))}
RANDOM=$FAULT_SEED
seed_told=
# A random whole number of FROM (0 unless given) to FROM + MOST (MOST below 2^30), printed with
# what it is for; in $moment.
random_moment() {
    local most=$1 what=$2 value from=${3:-0}
    if [ -z "$seed_told" ]; then
        echo "random moments from FAULT_SEED=$FAULT_SEED" >&2
        seed_told=1
    fi
    value=$((from + (RANDOM * 32768 + RANDOM) % (most + 1)))
    echo "  $what: $value" >&2
    moment=$value
}

# Sleeps a random time of 0 to MILLISECONDS, printed with what it is for (by default the line
# that asked).
random_pause() {
    random_moment "$1" "${2:-pause at line ${BASH_LINENO[0]}}, ms"
    sleep "$(printf '%d.%03d' $((moment / 1000)) $((moment % 1000)))"
}

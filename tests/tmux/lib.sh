# Shared helpers for the tests that drive the real binary in a tmux terminal.
# Each test runs its own tmux server, so nothing touches a player's sessions.

set -euo pipefail

DUNVIK=${1:?usage: $0 PATH-TO-DUNVIK}
DUNVIK=$(readlink -f "$DUNVIK")
WORK=$(mktemp -d)
SOCKET="dunvik-test-$$"
SESSION=game

cleanup() {
    tmux -L "$SOCKET" kill-server 2>/dev/null || true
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
    tmux -L "$SOCKET" capture-pane -p -t "$SESSION" >&2 2>/dev/null || true
    exit 1
}

# An interactive shell in an 80 x 25 pane, in the work folder.
start_shell() {
    local width=${1:-80} height=${2:-25}
    tmux -L "$SOCKET" -f /dev/null new-session -d -s "$SESSION" -x "$width" -y "$height" \
        -c "$WORK" "env -i HOME=$WORK TERM=tmux-256color LANG=C.UTF-8 PATH=$PATH bash --norc --noprofile"
    tmux -L "$SOCKET" set-option -t "$SESSION" status off
    tmux -L "$SOCKET" resize-window -t "$SESSION" -x "$width" -y "$height" 2>/dev/null || true
    type_line "PS1='$ '; cd $WORK"
    wait_for '^\$' 10
}

type_line() { tmux -L "$SOCKET" send-keys -t "$SESSION" -l "$1"; tmux -L "$SOCKET" send-keys -t "$SESSION" Enter; }
keys() { tmux -L "$SOCKET" send-keys -t "$SESSION" "$@"; }
screen() { tmux -L "$SOCKET" capture-pane -p -t "$SESSION"; }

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

#!/usr/bin/env bash
# The game in a real terminal: Ctrl-C, SIGTERM and SIGHUP end it with the usual status and give
# the terminal back as it was found; Ctrl-Z and fg suspend and resume it; a terminal too small
# gets a message, and the game returns once it is large enough.
# Usage: terminal_signals_test.sh path/to/dunvik
set -u

game=${1:?usage: $0 path/to/dunvik}
if [[ ! -x $game ]]; then
    echo "FAIL: $game is not an executable" >&2
    exit 1
fi
game=$(cd "$(dirname "$game")" && pwd)/$(basename "$game")
command -v tmux >/dev/null || { echo "FAIL: tmux is not installed" >&2; exit 1; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/dunvik-tmux.XXXXXX")
socket="dunvik-test-$$-$RANDOM"
session=game
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT

# A private tmux server, so that no other tmux session is touched.
tm() { tmux -L "$socket" "$@"; }

cat >"$dir/tmux.conf" <<'EOF'
set -g default-terminal tmux-256color
set -g status off
EOF
# Starts the game as a player would; records its pid, its status and the tty modes around it.
# The modes afterwards are read here, before the interactive shell could repair them. The trap
# keeps this script alive through a Ctrl-C meant for the game, which starts with the default
# dispositions all the same, as caught signals are reset on exec.
cat >"$dir/run.sh" <<'EOF'
trap ':' INT TERM HUP
dir=$1
game=$2
stty -g > "$dir/before"
sh -c 'echo $$ > "$0/pid"; exec "$@"' "$dir" "$game" --mute --hiscore "$dir/h.dvk"
status=$?
stty -g > "$dir/after"
echo "rc=$status" > "$dir/rc"
EOF

failures=0
fail() {
    echo "FAIL: $*" >&2
    echo "--- the terminal showed:" >&2
    tm capture-pane -p -t "$session" >&2 2>/dev/null
    echo "---" >&2
    failures=$((failures + 1))
}

# wait_for SECONDS COMMAND...: polls until COMMAND succeeds; false on timeout.
wait_for() {
    local limit=$1
    shift
    local deadline=$((SECONDS + limit))
    until "$@"; do
        ((SECONDS >= deadline)) && return 1
        sleep 0.05
    done
}

pane_text() { tm capture-pane -p -t "$session"; }
# The title, drawn on the 40-column screen as spaced-out letters or on the 80-column one as is.
title_shown() { pane_text | grep -v 'needs a terminal' | grep -Eq 'D ?U ?N ?V ?I ?K'; }
size_message_shown() {
    local text
    text=$(pane_text)
    grep -q "needs a terminal of 80 x 24" <<<"$text" && grep -q "this one is $1 x $2" <<<"$text"
}
tiny_message_shown() { pane_text | grep -Eq '^ *DUNVIK needs *$'; }
no_title() { ! title_shown; }
no_size_message() { ! pane_text | grep -q 'needs a terminal'; }
game_running() { [[ -s $dir/pid ]] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; }
game_stopped() { [[ $(ps -o stat= -p "$(cat "$dir/pid")" 2>/dev/null) == T* ]]; }
game_ended() { [[ -s $dir/pid ]] && ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; }
status_recorded() { [[ -s $dir/rc && -s $dir/after ]]; }

start_shell() {
    tm -f "$dir/tmux.conf" new-session -d -s "$session" -x 80 -y 25 \
        "env HOME='$dir' LANG=C.UTF-8 LC_ALL=C.UTF-8 PS1='$ ' bash --norc --noprofile -i"
    wait_for 10 prompt_shown || { fail "the shell did not start"; exit 1; }
}
prompt_shown() { pane_text | grep -q '^\$'; }

start_game() {
    rm -f "$dir/pid" "$dir/rc" "$dir/before" "$dir/after"
    tm send-keys -t "$session" "sh '$dir/run.sh' '$dir' '$game'" Enter
    wait_for 10 game_running || { fail "$1: the game did not start"; return 1; }
    wait_for 10 title_shown || { fail "$1: the title never showed"; return 1; }
}

# expect_end NAME STATUS: the game ends with STATUS and leaves the tty modes as it found them.
expect_end() {
    if ! wait_for 10 game_ended; then
        fail "$1: the game did not end"
        kill -KILL "$(cat "$dir/pid")" 2>/dev/null
    fi
    if ! wait_for 10 status_recorded; then
        fail "$1: no exit status was recorded"
        return
    fi
    local rc
    rc=$(cat "$dir/rc")
    [[ $rc == "rc=$2" ]] || fail "$1: expected rc=$2, got $rc"
    cmp -s "$dir/before" "$dir/after" ||
        fail "$1: tty modes changed: $(cat "$dir/before") -> $(cat "$dir/after")"
    wait_for 10 prompt_shown || fail "$1: the shell's screen did not come back"
    # Cursor shown, normal screen, keypad mode off.
    local modes
    modes=$(tm display-message -p -t "$session" '#{cursor_flag}#{alternate_on}#{keypad_cursor_flag}')
    [[ $modes == 100 ]] || fail "$1: terminal left with cursor/alternate/keypad flags $modes"
}

start_shell

if start_game "Ctrl-C"; then
    tm send-keys -t "$session" C-c
    expect_end "Ctrl-C" 130
fi

if start_game "SIGTERM"; then
    kill -TERM "$(cat "$dir/pid")"
    expect_end "SIGTERM" 143
fi

if start_game "SIGHUP"; then
    kill -HUP "$(cat "$dir/pid")"
    expect_end "SIGHUP" 129
fi

if start_game "suspend"; then
    tm send-keys -t "$session" C-z
    wait_for 10 game_stopped || fail "suspend: Ctrl-Z did not stop the game"
    wait_for 10 prompt_shown || fail "suspend: the shell did not come back on Ctrl-Z"
    tm send-keys -t "$session" clear Enter
    wait_for 10 no_title || fail "suspend: the screen was not cleared"
    tm send-keys -t "$session" fg Enter
    wait_for 10 title_shown || fail "suspend: the game's screen did not come back after fg"
    tm send-keys -t "$session" C-c
    expect_end "suspend" 130
fi

if start_game "resize"; then
    tm resize-window -t "$session" -x 60 -y 20
    wait_for 10 size_message_shown 60 20 || fail "resize: no size message at 60 x 20"
    tm resize-window -t "$session" -x 12 -y 3
    wait_for 10 tiny_message_shown || fail "resize: no size message at 12 x 3"
    tm resize-window -t "$session" -x 79 -y 25
    wait_for 10 size_message_shown 79 25 || fail "resize: no size message at 79 x 25"
    tm resize-window -t "$session" -x 80 -y 25
    wait_for 10 title_shown || fail "resize: the title did not come back at 80 x 25"
    wait_for 10 no_size_message || fail "resize: the size message stayed at 80 x 25"
    game_running || fail "resize: the game did not survive the resizing"
    tm send-keys -t "$session" C-c
    expect_end "resize" 130
fi

if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "PASS: signals, suspending, terminal modes and resizing"

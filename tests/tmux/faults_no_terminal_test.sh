#!/usr/bin/env bash
# Without a terminal on standard input or output, or on one of an unknown type or that cannot
# move the cursor, the game refuses to start: one line on stderr, status 1, nothing sent to the
# terminal it may still have on the other side, and no file created or changed (no high-score
# file, no truncated recording or sound file). A headless replay needs no terminal at all, gives
# the same report however its output is taken, and leaves the terminal and the player's files
# alone.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

REFUSAL='dunvik: standard input and output must be a terminal'
HOME_DIR=$WORK/home
mkdir "$HOME_DIR"
write_negative_scores "$HOME_DIR/scores.dvk"
echo 'an earlier recording' > "$HOME_DIR/kept.demo"
echo 'an earlier sound' > "$HOME_DIR/kept.wav"
# A replay that answers the colour question, picks skill 1 and plays the level out.
printf 'DUNVIK-DEMO 1\nseed 42\nhiscore 00000000 00007a8a 00000000\nk 3 59\nk 9 31\nend 400 exit\n' \
    > "$HOME_DIR/played.demo"

snapshot() { (cd "$HOME_DIR" && find . -printf '%p %y %m %s %T@\n' | sort && md5sum ./*); }
snapshot > "$WORK/snapshot.before"
expect_files_alone() {
    snapshot > "$WORK/snapshot.after"
    diff "$WORK/snapshot.before" "$WORK/snapshot.after" > "$WORK/changes" ||
        fail "$1: files were created or changed: $(cat "$WORK/changes")"
}

# Runs a command line from the shell in the pane, in the home folder, stderr into $WORK/err,
# with the terminal's settings before and after and the status, as run_tracked does.
run_line() {
    rm -f "$WORK/rc" "$WORK/before" "$WORK/after"
    : > "$WORK/pane.log"
    cat > "$WORK/run_line.sh" <<'SCRIPT'
trap ':' INT TERM HUP
work=$1
stty -g < /dev/tty > "$work/before"
printf '>>> game\n' > /dev/tty
(set -o pipefail; cd "$work/home" && eval "$2") 2> "$work/err"
status=$?
stty -g < /dev/tty > "$work/after"
printf '<<< game\n' > /dev/tty
echo "$status" > "$work/rc.tmp" && mv "$work/rc.tmp" "$work/rc"
SCRIPT
    type_line "bash $WORK/run_line.sh $WORK '$1'"
}
expect_refusal() {
    [ "$(cat "$WORK/err")" = "$REFUSAL" ] && [ "$(wc -l < "$WORK/err")" = 1 ] ||
        fail "$1: stderr held '$(cat "$WORK/err")'"
}

start_shell
start_pane_log

# Half a terminal: the other side is the pane. name | command line
game="$DUNVIK --mute --hiscore scores.dvk"
cases="input from /dev/null|$game < /dev/null
input from a pipe|printf y1 | $game
output into a pipe|$game | cat > $WORK/piped
output into a file|$game > $WORK/piped
recording and sound files kept|$game --record kept.demo --wav kept.wav < /dev/null
replay at the game's pace|$game --replay played.demo > $WORK/piped"
while IFS='|' read -r name line; do
    rm -f "$WORK/piped"
    run_line "$line"
    expect_exit 1
    expect_refusal "$name"
    [ ! -s "$WORK/piped" ] || fail "$name: the game wrote $(od -c "$WORK/piped" | head -3)"
    [ -z "$(game_output)" ] || fail "$name: the terminal was sent $(game_output | od -c | head -5)"
    wait_for '^\$ *$' 10
    expect_terminal_normal "$name"
    expect_files_alone "$name"
done <<< "$cases"
# A terminal that cannot move the cursor, or of a type with no terminfo entry, is refused the
# same way, with its own reason. TERM | message
terminals="dumb|dunvik: cannot play on the terminal type dumb: it cannot move the cursor
no-such-terminal|dunvik: cannot use the terminal type no-such-terminal"
while IFS='|' read -r type message; do
    run_line "TERM=$type $game --record kept.demo"
    expect_exit 1
    [ "$(cat "$WORK/err")" = "$message" ] || fail "TERM=$type: stderr held '$(cat "$WORK/err")'"
    [ -z "$(game_output)" ] || fail "TERM=$type: the terminal was sent $(game_output | od -c | head -5)"
    wait_for '^\$ *$' 10
    expect_terminal_normal "TERM=$type"
    expect_files_alone "TERM=$type"
done <<< "$terminals"
# Neither the default high-score file in the current folder.
run_line "$DUNVIK --mute < /dev/null"
expect_exit 1
expect_refusal "no --hiscore"
expect_files_alone "no --hiscore"

# No terminal at all: a session of its own, no controlling terminal.
status=0
(cd "$HOME_DIR" && setsid -w "$DUNVIK" --mute < /dev/null > "$WORK/out" 2> "$WORK/err") || status=$?
[ "$status" = 1 ] || fail "no terminal at all: status $status"
expect_refusal "no terminal at all"
[ ! -s "$WORK/out" ] || fail "no terminal at all: the game wrote to its output"
expect_files_alone "no terminal at all"

# A headless replay: no terminal at all, its report into a file or a pipe.
status=0
(cd "$HOME_DIR" && setsid -w "$DUNVIK" --replay played.demo --headless --hiscore scores.dvk \
    < /dev/null > "$WORK/report.file" 2> "$WORK/err") || status=$?
[ "$status" = 0 ] || fail "headless replay: status $status, $(cat "$WORK/err")"
[ ! -s "$WORK/err" ] || fail "headless replay: stderr held $(cat "$WORK/err")"
[ "$(wc -l < "$WORK/report.file")" = 29 ] || fail "headless replay: the report is not 25 rows and 4 values"
sed -n 2p "$WORK/report.file" | grep -q '^█*$' || fail "headless replay: no border in the report"
sed -n 24p "$WORK/report.file" | grep -q '^SCORE .*HIGH' || fail "headless replay: no score row"
sed -n 25p "$WORK/report.file" | grep -q 'TIME   00:[0-9][0-9]' || fail "headless replay: no clock row"
[ "$(tail -n 1 "$WORK/report.file")" = "polls: 400" ] || fail "headless replay: did not replay every poll"
status=0
(cd "$HOME_DIR" && setsid -w sh -c '"$0" --replay played.demo --headless --hiscore scores.dvk | cat' \
    "$DUNVIK" < /dev/null > "$WORK/report.pipe" 2> "$WORK/err") || status=$?
[ "$status" = 0 ] || fail "headless replay into a pipe: status $status"
cmp -s "$WORK/report.file" "$WORK/report.pipe" || fail "headless replay: the report differs in a pipe"
# From the terminal too, its report into a file: the terminal is left alone.
run_line "$DUNVIK --replay played.demo --headless --hiscore scores.dvk > $WORK/report.tty"
expect_exit 0
[ -z "$(game_output)" ] || fail "headless replay: the terminal was sent $(game_output | od -c | head -5)"
wait_for '^\$ *$' 10
expect_terminal_normal "headless replay"
cmp -s "$WORK/report.file" "$WORK/report.tty" || fail "headless replay: the report differs from a terminal"
expect_files_alone "headless replay"

echo "without a terminal: ok"

#!/usr/bin/env bash
# The game killed outright (SIGKILL) at random moments around the save of a new best score,
# many times: the high-score file always holds either the old record or the new one, never a
# mixture, and every other byte, the other records and the tail past 128 bytes included, stays.
source "$(dirname "$0")/lib.sh"

RUNS=30

start_shell  # stays as the session's first window; each run gets a window of its own
write_negative_scores "$WORK/original.dvk"
saved_scores "$WORK/original.dvk" "$WORK/new.dvk"
cmp -s "$WORK/original.dvk" "$WORK/new.dvk" && fail "the new record does not differ from the old"

# Starts the game in a new window of its own, up to its skill prompt; sets $pid.
start_run() {
    cp "$WORK/original.dvk" "$WORK/scores.dvk"
    pid=$(tmux -S "$SOCKET" new-window -P -F '#{pane_pid}' -t "$SESSION" \
        "exec $DUNVIK --mute --hiscore $WORK/scores.dvk")
    reach skill
}
gone() { process_gone "$pid"; }

# Sends the skill key; with "measure", prints how many microseconds after the send began the
# file changed; with "kill MICROSECONDS", kills the game that long after the send began.
key_then() {
    perl -MTime::HiRes=time,usleep -e '
        my ($mode, $arg, $pid, $file, @send) = @ARGV;
        open(my $in, "<", $file) or die; binmode $in; local $/; my $before = <$in>; close $in;
        my $start = time;
        my $sender = fork() // die;
        if ($sender == 0) { exec @send or exit 127 }
        if ($mode eq "kill") {
            my $left = $start + $arg / 1e6 - time;
            usleep($left * 1e6) if $left > 0;
            kill "KILL", $pid;
        } else {
            while (1) {
                open($in, "<", $file) or die; binmode $in; my $now = <$in>; close $in;
                last if $now ne $before;
                die "no save within 5 seconds of the skill key\n" if time - $start > 5;
                usleep(100);
            }
            printf "%d\n", (time - $start) * 1e6;
        }
        waitpid($sender, 0);
    ' "$1" "${2:-0}" "$pid" "$WORK/scores.dvk" tmux -S "$SOCKET" send-keys -t "$SESSION" 1
}

# When the save comes after the skill key, to aim the kills around it.
start_run
save_us=$(key_then measure) || fail "no save after the skill key"
wait_text 'GAME OVER - PRESS' 10
cmp -s "$WORK/scores.dvk" "$WORK/new.dvk" ||
    fail "the undisturbed save wrote $(od -An -tx1 "$WORK/scores.dvk")"
kill -KILL "$pid"
wait_until 5 gone || fail "the game outlived SIGKILL"

spread=$((save_us < 50000 ? save_us : 50000))
old=0
new=0
for ((run = 1; run <= RUNS; run++)); do
    start_run
    # From well before the save to well after it; the stars that run before it take seconds,
    # so the kills are aimed at a stretch of 0.1 s around it.
    key_then kill $((save_us - spread + RANDOM * 2 * spread / 32767))
    wait_until 5 gone || fail "run $run: the game outlived SIGKILL"
    if cmp -s "$WORK/scores.dvk" "$WORK/original.dvk"; then
        old=$((old + 1))
    elif cmp -s "$WORK/scores.dvk" "$WORK/new.dvk"; then
        new=$((new + 1))
    else
        fail "run $run: the file holds neither the old nor the new record:
$(cmp -l "$WORK/scores.dvk" "$WORK/original.dvk" | head -20)
size $(stat -c %s "$WORK/scores.dvk") of $(stat -c %s "$WORK/original.dvk")"
    fi
done
echo "save under SIGKILL: ok ($RUNS kills within $spread µs of the save, $save_us µs after the skill key;" \
    "$old left the old record, $new the new one)"

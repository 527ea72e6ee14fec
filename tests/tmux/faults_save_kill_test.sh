#!/usr/bin/env bash
# The game killed outright (SIGKILL) at random moments around the save of a new best score,
# many times: the high-score file always holds either the old record or the new one, never a
# mixture, and every other byte, the other records and the tail past 128 bytes included, stays.
source "$(dirname "$0")/lib.sh"

RUNS=30
# The stars before the save take seconds whatever the speed, so runs go side by side, each game
# in a window of its own with a high-score file of its own.
AT_ONCE=10

start_shell  # stays as the session's first window
write_negative_scores "$WORK/original.dvk"
saved_scores "$WORK/original.dvk" "$WORK/new.dvk"
cmp -s "$WORK/original.dvk" "$WORK/new.dvk" && fail "the new record does not differ from the old"
session=$SESSION

# Starts run N's game in a new window, with its own copy of the old record; sets window[N], pid[N].
declare -a window pid
start_run() {
    local n=$1 started
    cp "$WORK/original.dvk" "$WORK/scores-$n.dvk"
    started=$(tmux -S "$SOCKET" new-window -d -P -F '#{window_id} #{pane_pid}' -t "$session" \
        "exec $DUNVIK --mute --hiscore $WORK/scores-$n.dvk")
    window[n]=${started% *}
    pid[n]=${started#* }
}
# Runs a command on run N's window: lib.sh's screen and keys follow SESSION.
on_window() {
    local SESSION=${window[$1]}
    shift
    "$@"
}

# Sends the skill key to each run given as "N MICROSECONDS" and kills that run's game that long
# after its send began, all at once; with "measure" instead of a time, prints how many
# microseconds after the send began the run's file changed.
keys_then() {
    perl -MTime::HiRes=time,usleep -e '
        my ($socket, @runs) = @ARGV;
        my @children;
        for my $run (@runs) {
            my ($mode, $arg, $pid, $file, $target) = split / /, $run;
            my $child = fork() // die;
            if ($child) { push @children, $child; next }
            open(my $in, "<", $file) or die; binmode $in; local $/; my $before = <$in>; close $in;
            my $start = time;
            my $sender = fork() // die;
            if ($sender == 0) { exec "tmux", "-S", $socket, "send-keys", "-t", $target, "1" or exit 127 }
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
            exit 0;
        }
        my $failed = 0;
        for (@children) { waitpid($_, 0); $failed ||= $? }
        exit($failed ? 1 : 0);
    ' "$SOCKET" "$@"
}
run_spec() { echo "$2 $3 ${pid[$1]} $WORK/scores-$1.dvk ${window[$1]}"; }

# When the save comes after the skill key, with as many games at once as the kills will have, to
# aim the kills around it: the median of a batch of undisturbed runs.
specs=()
for ((run = 1; run <= AT_ONCE; run++)); do start_run "$run"; done
for ((run = 1; run <= AT_ONCE; run++)); do
    on_window "$run" reach skill
    specs+=("$(run_spec "$run" measure 0)")
done
keys_then "${specs[@]}" > "$WORK/saves" || fail "no save after the skill key"
save_us=$(sort -n "$WORK/saves" | awk '{ all[NR] = $1 } END { print all[int((NR + 1) / 2)] }')
for ((run = 1; run <= AT_ONCE; run++)); do
    on_window "$run" wait_text 'GAME OVER - PRESS' 10
    cmp -s "$WORK/scores-$run.dvk" "$WORK/new.dvk" ||
        fail "the undisturbed save of run $run wrote $(od -An -tx1 "$WORK/scores-$run.dvk")"
    kill -KILL "${pid[run]}"
    wait_until 5 process_gone "${pid[run]}" || fail "the game outlived SIGKILL"
done
echo "undisturbed saves, µs after the skill key: $(sort -n "$WORK/saves" | tr '\n' ' ')"

spread=$((save_us < 50000 ? save_us : 50000))
old=0
new=0
for ((first = 1; first <= RUNS; first += AT_ONCE)); do
    last=$((first + AT_ONCE - 1 < RUNS ? first + AT_ONCE - 1 : RUNS))
    for ((run = first; run <= last; run++)); do start_run "$run"; done
    specs=()
    for ((run = first; run <= last; run++)); do
        on_window "$run" reach skill
        # From well before the save to well after it; the stars that run before it take
        # seconds, so the kills are aimed at a stretch of 0.1 s around it.
        random_moment $((2 * spread)) "run $run: kill, µs from the save" $((-spread))
        specs+=("$(run_spec "$run" kill $((save_us + moment)))")
    done
    keys_then "${specs[@]}" || fail "runs $first to $last: the keys or the kills failed"
    for ((run = first; run <= last; run++)); do
        wait_until 5 process_gone "${pid[run]}" || fail "run $run: the game outlived SIGKILL"
        if cmp -s "$WORK/scores-$run.dvk" "$WORK/original.dvk"; then
            old=$((old + 1))
        elif cmp -s "$WORK/scores-$run.dvk" "$WORK/new.dvk"; then
            new=$((new + 1))
        else
            fail "run $run: the file holds neither the old nor the new record:
$(cmp -l "$WORK/scores-$run.dvk" "$WORK/original.dvk" | head -20)
size $(stat -c %s "$WORK/scores-$run.dvk") of $(stat -c %s "$WORK/original.dvk")"
        fi
    done
done
echo "save under SIGKILL: ok ($RUNS kills within $spread µs of the save, $save_us µs after the skill key;" \
    "$old left the old record, $new the new one)"

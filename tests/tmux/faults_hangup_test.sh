#!/usr/bin/env bash
# The terminal closed under the game (its tmux session killed) at a prompt, in play, during the
# celebration of a new best score and at the game-over prompt: the game ends within a second of
# what a plain process takes to go, with the status of SIGHUP, and does not spin on the way. Once run from a shell, which passes the
# hang-up on as SIGHUP; once on its own with SIGHUP blocked, so that only the closed terminal
# tells it. A celebration cut short leaves the old record or the new one.
source "$(dirname "$0")/lib.sh"

start_shell
tmux -S "$SOCKET" new-session -d -s keep  # keeps the server up while the game's session closes
write_negative_scores "$WORK/original.dvk"
saved_scores "$WORK/original.dvk" "$WORK/new.dvk"

# Runs the game as the only process of a new session, SIGHUP blocked; the launcher keeps the
# pid, the status and the CPU seconds in the files run_tracked uses.
start_alone() {
    rm -f "$WORK/pid" "$WORK/rc" "$WORK/cpu"
    cat > "$WORK/alone.pl" <<'PERL'
use POSIX;
my $work = shift;
my $pid = fork() // die "fork: $!";
if ($pid == 0) {
    sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGHUP)) or die "sigprocmask: $!";
    exec @ARGV or exit 127;
}
$SIG{HUP} = 'IGNORE';
sub put { open(my $f, '>', "$work/$_[0].tmp") or die; print $f "$_[1]\n"; close $f; rename "$work/$_[0].tmp", "$work/$_[0]"; }
put("pid", $pid);
waitpid($pid, 0);
my $status = WIFSIGNALED($?) ? 128 + WTERMSIG($?) : WEXITSTATUS($?);
my @t = times;
put("cpu", $t[2] + $t[3]);
put("rc", $status);
PERL
    SESSION=alone
    tmux -S "$SOCKET" new-session -d -s "$SESSION" -x 80 -y 25 -c "$WORK" \
        "exec env TERM=tmux-256color LANG=C.UTF-8 perl $WORK/alone.pl $WORK $DUNVIK $*"
    wait_until 10 test -s "$WORK/pid" || fail "the game did not start on its own"
}
start_from_shell() {
    SESSION=game
    tmux -S "$SOCKET" has-session -t "$SESSION" 2> /dev/null || start_shell
    run_game_tracked "$@"
}

now_ms() { date +%s%3N; }

# How long a plain process takes to be gone once its pane's session is killed, now: the part of
# an ending that is the machine's, which a loaded machine stretches.
plain_ending_ms() {
    local pid started
    tmux -S "$SOCKET" new-session -d -s plain "exec sleep 1000"
    pid=$(tmux -S "$SOCKET" display-message -p -t plain '#{pane_pid}')
    started=$(now_ms)
    tmux -S "$SOCKET" kill-session -t plain
    wait_until 10 process_gone "$pid" || fail "a plain process outlived its terminal"
    echo $(($(now_ms) - started))
}

# Kills the session and checks the end: within a second more than a plain process takes, with
# SIGHUP's status, little CPU after.
hang_up() {
    local where=$1 pid cpu_before started elapsed plain
    pid=$(game_pid)
    cpu_before=$(cpu_seconds "$pid")
    started=$(now_ms)
    tmux -S "$SOCKET" kill-session -t "$SESSION"
    if ! wait_until 10 game_gone; then
        local cpu_now
        cpu_now=$(cpu_seconds "$pid" 2> /dev/null || echo "?")
        kill -KILL "$pid" 2> /dev/null || true
        fail "$where: the game still ran 10 s after its terminal closed (CPU $cpu_before -> $cpu_now s)"
    fi
    elapsed=$(($(now_ms) - started))
    plain=$(plain_ending_ms)
    ((elapsed <= 1000 + plain)) ||
        fail "$where: the game ended $elapsed ms after its terminal closed, a plain process $plain ms"
    wait_for_file "$WORK/rc" 10
    [ "$(cat "$WORK/rc")" = 129 ] || fail "$where: exit status $(cat "$WORK/rc"), expected 129"
    wait_for_file "$WORK/cpu" 10
    awk -v a="$cpu_before" -v b="$(cat "$WORK/cpu")" 'BEGIN { exit !(b - a < 0.2) }' ||
        fail "$where: $(cat "$WORK/cpu") s of CPU in all, $cpu_before s before the hang-up"
    echo "$where: ended $elapsed ms after the hang-up (a plain process: $plain ms)"
}

# How a run is brought to a random moment of a state (named as the second argument says), and
# which high-score file it starts with.
bring_to() {
    case $1 in
        skill) reach skill && random_pause 300 "$2" ;;
        play) reach play && random_pause 1000 "$2" ;;
        celebration) reach skill && keys 1 && random_pause 20 "$2" ;;
        game-over) reach game-over && random_pause 300 "$2" ;;
    esac
}
scores_for() {
    case $1 in
        celebration | game-over) cp "$WORK/original.dvk" "$WORK/scores.dvk" ;;
        *) rm -f "$WORK/scores.dvk" ;;
    esac
}

for how in shell alone; do
    for state in skill play celebration game-over; do
        scores_for "$state"
        if [ "$how" = shell ]; then
            start_from_shell --mute --hiscore "$WORK/scores.dvk"
        else
            start_alone --mute --hiscore "$WORK/scores.dvk"
        fi
        bring_to "$state" "hang-up, $how, in $state"
        if [ "$how" = alone ]; then
            grep -Eq '^SigBlk:.*[13579bdf]$' "/proc/$(game_pid)/status" || fail "SIGHUP is not blocked"
        fi
        if [ "$state" = skill ]; then
            # Waiting for a key is no busy loop either.
            idle_from=$(cpu_seconds "$(game_pid)")
            sleep 1
            awk -v a="$idle_from" -v b="$(cpu_seconds "$(game_pid)")" 'BEGIN { exit !(b - a < 0.2) }' ||
                fail "$how: a second at the skill prompt took $idle_from -> $(cpu_seconds "$(game_pid)") s of CPU"
        fi
        hang_up "$how, $state"
        case $state in
            celebration | game-over)
                cmp -s "$WORK/scores.dvk" "$WORK/original.dvk" ||
                    cmp -s "$WORK/scores.dvk" "$WORK/new.dvk" ||
                    fail "$how, $state: the high-score file holds neither the old nor the new record"
                ;;
        esac
    done
done
echo "terminal closed under the game: ok"

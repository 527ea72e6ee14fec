#!/usr/bin/env bash
# --wav writes a valid WAV file holding the game's tones: here the rising steps of a blast and
# the falling tone of a capture, found in the sound by the pitch of each 10 ms; so does a headless
# replay; and a run ended by a signal leaves a whole file.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

# Colour, skill 1, one step up, a blast at the cell above; an enemy catches the player soon after.
DEMO=$(readlink -f "$(dirname "$0")/blast_and_capture.demo")

# The pitch analysis of a WAV file: its length, and whether it holds the blast and the capture.
tones_of() {
    perl -e '
    use strict; use warnings;
    local $/; open my $in, "<:raw", $ARGV[0] or die "cannot read: $!\n"; my $b = <$in>;
    my $size = length $b;
    die "too short for a header\n" if $size < 44;
    my ($riff, $riffSize, $wave, $fmt, $fmtSize, $pcm, $channels, $rate, $byteRate, $align, $bits,
        $data, $dataSize) = unpack("a4 V a4 a4 V v v V V v v a4 V", $b);
    die "not a RIFF WAVE file\n" unless $riff eq "RIFF" && $wave eq "WAVE" && $fmt eq "fmt " && $data eq "data";
    die "sizes $riffSize/$dataSize in a file of $size bytes\n" unless $riffSize == $size - 8 && $dataSize == $size - 44;
    die "format $pcm/$channels/$rate/$byteRate/$align/$bits\n"
        unless $fmtSize == 16 && $pcm == 1 && $channels == 1 && $rate == 48000 && $byteRate == 96000 && $align == 2 && $bits == 16;
    my @s = unpack("s<*", substr($b, 44));
    # The pitch between two samples: half the sign changes per second.
    my $pitch = sub {
        my ($from, $to) = @_;
        return -1 if $to > @s;
        my $changes = 0;
        $changes += (($s[$_] >= 0) != ($s[$_ - 1] >= 0)) for $from + 1 .. $to - 1;
        return $changes * 24000 / ($to - $from);
    };
    my $tick = 48000 / 18.2;
    # A blast: 200, 300, ... 800 Hz for a clock tick each, and no 900 Hz after them as in the
    # jingle of a respawn. Trying starts 10 ms apart, one lies within 10 ms before the first
    # tone; each tone is then heard from 12 to 42 ms after it starts.
    my $step = sub { my ($p, $k) = @_; $pitch->($p + $tick * $k + 576, $p + $tick * $k + 2016) };
    my $blast = grep {
        my $p = $_ * 480;
        !grep({ abs($step->($p, $_) - (200 + 100 * $_)) > 25 } 0 .. 6) && abs($step->($p, 7) - 900) > 25
    } 0 .. @s / 480;
    # A capture: from 2080 Hz down by 20 Hz every 3/32 tick (5.15 ms), so 388 Hz every 100 ms.
    my $capture = grep {
        my $p = $_ * 480;
        !grep { abs($pitch->($p + 4800 * $_, $p + 4800 * $_ + 960) - (2060 - 388 * $_)) > 120 } 0 .. 4
    } 0 .. @s / 480;
    printf "%.1f s, %d blast, %d capture\n", @s / 48000, $blast > 0, $capture > 0;
' "$1" 2>&1
}

# A WAV reader's view of a file: the seconds of sound its header counts, once it has read every
# one of them, and the file holds nothing the header does not count.
wav_seconds() {
    python3 - "$1" <<'PY'
import os, sys, wave
path = sys.argv[1]
with wave.open(path, "rb") as w:
    frames, rate, width = w.getnframes(), w.getframerate(), w.getsampwidth()
    read = len(w.readframes(frames)) // width
if read != frames:
    sys.exit(f"the header counts {frames} samples, the reader found {read}")
if 44 + frames * width != os.path.getsize(path):
    sys.exit(f"the header counts {frames} samples in a file of {os.path.getsize(path)} bytes")
print(f"{frames / rate:.2f}")
PY
}

start_shell
run_game_tracked --mute --wav "$WORK/sound.wav" --replay "$DEMO"
wait_text 'END OF DEMO' 60
keys Space
wait_until 10 test -s "$WORK/rc" || fail "the replay did not end"
[ "$(cat "$WORK/rc")" = 0 ] || fail "exit status $(cat "$WORK/rc")"
report=$(tones_of "$WORK/sound.wav") || fail "the sound file is no valid WAV: $report"
[[ $report == *" 1 blast, 1 capture" ]] || fail "the sound file lacks tones: $report"
echo "wav: ok ($report)"

# The same replay headless: the same tones, written in virtual time, and the report as ever.
"$DUNVIK" --replay "$DEMO" --headless --wav "$WORK/headless.wav" > "$WORK/report" ||
    fail "the headless replay with --wav failed"
grep -q '^polls: 80$' "$WORK/report" || fail "the headless report is wrong: $(cat "$WORK/report")"
report=$(tones_of "$WORK/headless.wav") || fail "the headless sound file is no valid WAV: $report"
[[ $report == *" 1 blast, 1 capture" ]] || fail "the headless sound file lacks tones: $report"
echo "headless wav: ok ($report)"

size_of() { stat -c %s "$1" 2> /dev/null || echo 0; }
larger_than() { [ "$(size_of "$1")" -gt "$2" ]; }

# A recording ended by a signal about a second in, while the board is built to its tones, is
# whole: its header counts all the sound up to the end, at least what was on the disk when the
# signal came (the header is otherwise brought up to date only every second).
for signal in INT TERM HUP; do
    run_game_tracked --mute --wav "$WORK/cut.wav" --replay "$DEMO"
    wait_until 20 larger_than "$WORK/cut.wav" 4096 || fail "$signal: no sound was written"
    sleep 0.7
    before=$(size_of "$WORK/cut.wav")
    if [ "$signal" = INT ]; then keys C-c; else kill -s "$signal" "$(game_pid)"; fi
    wait_until 10 test -s "$WORK/rc" || fail "$signal: the game did not end"
    status=$(cat "$WORK/rc")
    case $signal in INT) want=130 ;; TERM) want=143 ;; HUP) want=129 ;; esac
    [ "$status" = "$want" ] || fail "$signal: exit status $status, not $want"
    seconds=$(wav_seconds "$WORK/cut.wav" 2>&1) || fail "$signal: the sound file is not whole: $seconds"
    [ "$(size_of "$WORK/cut.wav")" -ge "$before" ] ||
        fail "$signal: $seconds s of sound, less than the $before bytes written before the signal"
    echo "$signal: ok ($seconds s)"
done

# A headless replay ended by a signal: here one that never ends (the recording claims endless
# polls at the game-over prompt), given SIGTERM once its sound is written. The file is whole.
printf 'DUNVIK-DEMO 1\nseed 7\nk 1 59\nk 2 31\nend 100000000000 exit\n' > "$WORK/endless.demo"
"$DUNVIK" --replay "$WORK/endless.demo" --headless --wav "$WORK/endless.wav" > /dev/null &
pid=$!
# More than the 20 seconds of sound the game sounds before its game-over prompt.
wait_until 60 larger_than "$WORK/endless.wav" $((20 * 96000)) || fail "the headless replay wrote no sound"
sleep 0.2
kill -s TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" = 143 ] || fail "headless, SIGTERM: exit status $status, not 143"
seconds=$(wav_seconds "$WORK/endless.wav" 2>&1) || fail "headless, SIGTERM: the sound file is not whole: $seconds"
echo "headless, TERM: ok ($seconds s)"

#!/usr/bin/env bash
# --wav writes a valid WAV file holding the game's tones: here the rising steps of a blast and
# the falling tone of a capture, found in the sound by the pitch of each 10 ms.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

# Colour, skill 1, one step up, a blast at the cell above; an enemy catches the player soon after.
DEMO=$(readlink -f "$(dirname "$0")/blast_and_capture.demo")

start_shell
run_game_tracked --mute --wav "$WORK/sound.wav" --replay "$DEMO"
wait_text 'END OF DEMO' 60
keys Space
wait_until 10 test -s "$WORK/rc" || fail "the replay did not end"
[ "$(cat "$WORK/rc")" = 0 ] || fail "exit status $(cat "$WORK/rc")"

report=$(perl -e '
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
' "$WORK/sound.wav" 2>&1) || fail "the sound file is no valid WAV: $report"
[[ $report == *" 1 blast, 1 capture" ]] || fail "the sound file lacks tones: $report"
echo "wav: ok ($report)"

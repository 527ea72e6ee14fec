#!/usr/bin/perl
# Cuts the samples bench/cost.sh takes of one game in one state into measuring windows.
#
#   cost_windows.pl windows SAMPLES TAPLOG CLASS SECONDS TRIM_START TRIM_END GAP_MS
#       One line a window: "SECONDS CPU_PERCENT WAKES_A_SECOND BYTES_A_SECOND BURSTS_A_SECOND
#       KEYS_A_SECOND WRITES_A_SECOND VOLUNTARY_A_SECOND". A window lies inside one stretch of
#       samples of CLASS with the same signature (the lives shown, where the game shows them),
#       TRIM_START and TRIM_END seconds away from the stretch's ends, so that what happens
#       around a death, a restart or a change of screen stays out. Bursts are the chunks of
#       output the terminal received, those closer than GAP_MS to the one before counted with
#       it: the frames the terminal saw.
#   cost_windows.pl captures SAMPLES
#       One line for every change from play to the game-over screen: the wakes (voluntary and
#       involuntary context switches) from the last change of the screen before the game-over
#       screen showed up to its first sample, and the seconds that took.
#
# A SAMPLES line: NANOSECONDS RUN_NS VOLUNTARY INVOLUNTARY WRITES CLASS SIGNATURE CHANGED KEYS
# (CLASS p for the state's own screen, o for a game-over screen, m for anything else; CHANGED 1
# when the screen differs from the sample before; KEYS the keys sent right after the sample).
# A TAPLOG line: NANOSECONDS TOTAL_BYTES_SO_FAR.
use strict;
use warnings;

sub read_samples {
    my ($path) = @_;
    my @samples;
    open my $in, '<', $path or return ();
    while (<$in>) {
        my @f = split;
        next if @f < 9;
        push @samples, {t => $f[0], run => $f[1], vol => $f[2], invol => $f[3], writes => $f[4],
                        class => $f[5], sig => $f[6], changed => $f[7], keys => $f[8]};
    }
    return @samples;
}

sub read_tap {
    my ($path) = @_;
    my @tap;
    open my $in, '<', $path or return ();
    while (<$in>) {
        my ($t, $total) = split;
        push @tap, [$t, $total] if defined $total;
    }
    return @tap;
}

# The bytes the terminal had received by time T.
sub bytes_at {
    my ($tap, $t) = @_;
    my ($lo, $hi) = (0, scalar @$tap);
    while ($lo < $hi) {
        my $mid = int(($lo + $hi) / 2);
        if ($tap->[$mid][0] <= $t) { $lo = $mid + 1 } else { $hi = $mid }
    }
    return $lo == 0 ? 0 : $tap->[$lo - 1][1];
}

sub bursts_between {
    my ($tap, $from, $to, $gap_ns) = @_;
    my $count = 0;
    my $last;
    for my $chunk (@$tap) {
        my $t = $chunk->[0];
        if ($t > $from && $t <= $to && (!defined $last || $t - $last > $gap_ns)) { ++$count }
        $last = $t;
        last if $t > $to;
    }
    return $count;
}

sub windows {
    my ($samples_path, $tap_path, $class, $seconds, $trim_start, $trim_end, $gap_ms) = @_;
    my @s = read_samples($samples_path);
    my @tap = read_tap($tap_path);
    my $length = $seconds * 1e9;
    my $i = 0;
    while ($i < @s) {
        if ($s[$i]{class} ne $class) { ++$i; next }
        my $j = $i;
        ++$j while $j + 1 < @s && $s[$j + 1]{class} eq $class && $s[$j + 1]{sig} eq $s[$i]{sig};
        my $from = $s[$i]{t} + $trim_start * 1e9;
        my $to = $s[$j]{t} - $trim_end * 1e9;
        my $a = $i;
        ++$a while $a <= $j && $s[$a]{t} < $from;
        while ($a <= $j) {
            my $b = $a;
            ++$b while $b <= $j && $s[$b]{t} - $s[$a]{t} < $length;
            last if $b > $j || $s[$b]{t} > $to;
            my ($x, $y) = ($s[$a], $s[$b]);
            my $dt = ($y->{t} - $x->{t}) / 1e9;
            my $keys = 0;
            $keys += $s[$_]{keys} for $a .. $b - 1;
            printf "%.3f %.5f %.2f %.1f %.2f %.2f %.2f %.2f\n", $dt,
                100 * ($y->{run} - $x->{run}) / 1e9 / $dt,
                ($y->{vol} + $y->{invol} - $x->{vol} - $x->{invol}) / $dt,
                (bytes_at(\@tap, $y->{t}) - bytes_at(\@tap, $x->{t})) / $dt,
                bursts_between(\@tap, $x->{t}, $y->{t}, $gap_ms * 1e6) / $dt,
                $keys / $dt, ($y->{writes} - $x->{writes}) / $dt, ($y->{vol} - $x->{vol}) / $dt;
            $a = $b;
        }
        $i = $j + 1;
    }
}

sub captures {
    my ($samples_path) = @_;
    my @s = read_samples($samples_path);
    for my $k (1 .. $#s) {
        next unless $s[$k]{class} eq 'o' && $s[$k - 1]{class} eq 'p';
        my $j = $k - 1;
        --$j while $j > 0 && !$s[$j]{changed};
        next if $j == 0;
        my ($x, $y) = ($s[$j - 1], $s[$k]);
        printf "%d %.2f\n", $y->{vol} + $y->{invol} - $x->{vol} - $x->{invol},
            ($y->{t} - $x->{t}) / 1e9;
    }
}

my $mode = shift // '';
if ($mode eq 'windows' && @ARGV == 7) {
    windows(@ARGV);
} elsif ($mode eq 'captures' && @ARGV == 1) {
    captures(@ARGV);
} else {
    die "usage: cost_windows.pl windows SAMPLES TAPLOG CLASS SECONDS TRIM_START TRIM_END GAP_MS\n"
      . "       cost_windows.pl captures SAMPLES\n";
}

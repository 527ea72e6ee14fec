// The square-wave renderer: pitch, exact sample boundaries, phase continuity, fades, silence.
#include "console/sound/square_wave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <vector>

namespace dunvik::sound {
namespace {

using std::chrono::milliseconds;

std::vector<std::int16_t> renderAll(const std::vector<ScheduledTone>& tones) {
    SquareWaveRenderer renderer;
    for (const ScheduledTone& tone : tones) renderer.add(tone);
    std::vector<std::int16_t> out(static_cast<std::size_t>(renderer.timelineEnd()));
    renderer.render(0, out);
    return out;
}

// Lengths of the runs of samples of one sign; zero samples belong to no run.
std::vector<int> signRuns(const std::vector<std::int16_t>& samples, std::size_t begin,
                          std::size_t end) {
    std::vector<int> runs;
    int sign = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const int s = (samples[i] > 0) - (samples[i] < 0);
        if (s == 0) continue;
        if (s == sign) {
            ++runs.back();
        } else {
            runs.push_back(1);
            sign = s;
        }
    }
    return runs;
}

int maxMagnitude(const std::vector<std::int16_t>& samples, std::size_t begin, std::size_t end) {
    int peak = 0;
    for (std::size_t i = begin; i < end; ++i) peak = std::max(peak, std::abs(int{samples[i]}));
    return peak;
}

// The loudest sample of a tone: the square's harmonics overshoot it at each edge, most when the
// fundamental is alone (4/pi).
constexpr int kPeak = kAmplitude * 4 / 3.14159265 + 1;
// The loudest a sample can be one step into a fade.
constexpr int kFirstStep = kPeak / kRampSamples + 1;

// The loudest sample of a stretch at a tone's full level: about the square's amplitude, and no
// more than the overshoot allows; a fade or a gap stays far below.
::testing::AssertionResult atFullLevel(int peak) {
    if (peak >= kAmplitude * 9 / 10 && peak <= kPeak) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "peak " << peak << ", amplitude " << kAmplitude;
}

TEST(SampleAt, RoundsAbsoluteTimesToTheNearestSample) {
    struct Case {
        std::int64_t ns;
        std::int64_t sample;
    };
    const Case cases[] = {
        {0, 0},
        {10'416, 0},  // just under half a sample (10416.67 ns)
        {10'417, 1},
        {20'833, 1},
        {1'000'000'000, 48'000},
        {ticks32ToDuration(3).count(), 247},                              // 247.25
        {ticks32ToDuration(3 * 511).count(), 126'346},                    // not 511 x 247
        {100LL * 24 * 3600 * 1'000'000'000, 100LL * 24 * 3600 * 48'000},  // no overflow
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sampleAt(Nanoseconds{c.ns}), c.sample) << c.ns << " ns";
    }
}

TEST(SquareWave, OneSecondHasTwoSignChangesPerCycle) {
    for (const int hz : {37, 440, 1000, 4567, 12345, 19999, 20000}) {
        const auto samples = renderAll({{Nanoseconds{0}, milliseconds(1000), hz}});
        ASSERT_EQ(samples.size(), 48'000u);
        const auto runs = signRuns(samples, 0, samples.size());
        EXPECT_NEAR(static_cast<double>(runs.size()), 2.0 * hz, 2.0) << hz << " Hz";
        const int peak = maxMagnitude(samples, 0, samples.size());
        EXPECT_LE(peak, kPeak) << hz << " Hz";
        // Up to a few kHz the samples come close to every point of the cycle.
        if (hz <= 5000) {
            EXPECT_TRUE(atFullLevel(peak)) << hz << " Hz";
        }
    }
}

// The level in dB of each 10 Hz band from 0 to 24 kHz over 0.1 s of a steady tone, seen through
// a Blackman-Harris window: a line leaks into the bands beside it no louder than -92 dB.
std::vector<double> spectrum(const std::vector<std::int16_t>& samples, std::size_t from) {
    constexpr std::size_t kLength = 4800;
    constexpr double kPi = 3.14159265358979323846;
    std::vector<double> windowed(kLength);
    for (std::size_t n = 0; n < kLength; ++n) {
        const double x = 2 * kPi * static_cast<double>(n) / kLength;
        const double w =
            0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        windowed[n] = w * samples[from + n];
    }
    std::vector<double> level(kLength / 2 + 1);
    for (std::size_t band = 0; band < level.size(); ++band) {
        const std::complex<double> step = std::polar(1.0, -2 * kPi * band / kLength);
        std::complex<double> turn = 1.0;
        std::complex<double> sum = 0.0;
        for (const double v : windowed) {
            sum += v * turn;
            turn *= step;
        }
        level[band] = 20 * std::log10(std::abs(sum) + 1e-9);
    }
    return level;
}

TEST(SquareWave, AliasesNothingAndKeepsTheSquaresFundamental) {
    // 4000 Hz divides the sample rate, so its folded harmonics would land on harmonics; the
    // others show whistles wherever folding happens.
    for (const int hz : {4000, 2080, 3100, 4567, 5000, 1000, 200}) {
        SCOPED_TRACE(std::to_string(hz) + " Hz");
        const auto samples = renderAll({{Nanoseconds{0}, milliseconds(300), hz}});
        const auto level = spectrum(samples, 4800);  // well past the fade-in
        const auto fundamental = static_cast<std::size_t>(std::lround(hz / 10.0));
        // A square of the renderer's amplitude has a fundamental of 4/pi of it; the window
        // passes 0.35875 of a line's amplitude, half of it to the positive band.
        if (hz % 10 == 0) {
            const double expected =
                20 * std::log10(4 / 3.14159265358979 * kAmplitude * 0.35875 * 4800 / 2);
            EXPECT_NEAR(level[fundamental], expected, 0.1);
        }
        double loudestOther = -1e9;
        std::size_t where = 0;
        for (std::size_t band = 0; band < level.size(); ++band) {
            const double harmonic = static_cast<double>(band) * 10 / hz;
            if (std::abs(harmonic - std::max(1.0, std::round(harmonic))) * hz <= 60) continue;
            if (level[band] > loudestOther) loudestOther = level[band], where = band;
        }
        EXPECT_LT(loudestOther, level[fundamental] - 50)
            << "a line at " << where * 10 << " Hz, " << level[fundamental] - loudestOther
            << " dB below the fundamental";
    }
}

TEST(SquareWave, InaudibleTonesAreSilence) {
    for (const int hz : {20001, 25000, kMaxFrequencyHz}) {
        const auto samples = renderAll({{Nanoseconds{0}, milliseconds(100), hz}});
        ASSERT_EQ(samples.size(), 4800u);
        EXPECT_EQ(maxMagnitude(samples, 0, samples.size()), 0) << hz << " Hz";
    }
}

TEST(SquareWave, InaudibleToneBetweenTwoOthersIsAGap) {
    const auto samples = renderAll({{milliseconds(0), milliseconds(10), 440},
                                    {milliseconds(10), milliseconds(20), 25000},
                                    {milliseconds(20), milliseconds(30), 440}});
    ASSERT_EQ(samples.size(), 1440u);
    EXPECT_EQ(maxMagnitude(samples, 480, 960), 0);
    EXPECT_LE(std::abs(samples[479]), kFirstStep);  // the first tone fades out
    EXPECT_LE(std::abs(samples[960]), kFirstStep);  // the last one fades in
}

// The tones of the end of a game: 511 of 3/32 tick, descending, back to back.
class ToneRun : public ::testing::Test {
protected:
    static constexpr int kTones = 511;
    void SetUp() override {
        for (int k = 0; k < kTones; ++k) {
            tones.push_back({ticks32ToDuration(3 * k), ticks32ToDuration(3 * k + 3), 2000 - 3 * k});
        }
    }
    std::vector<ScheduledTone> tones;
};

TEST_F(ToneRun, LengthComesFromTheTotalDuration) {
    const auto samples = renderAll(tones);
    EXPECT_EQ(samples.size(), 126'346u);  // 511 x 3/32 tick; the pieces would round to 126'217
    // Sound to the very end, fading only over the last samples.
    EXPECT_TRUE(atFullLevel(
        maxMagnitude(samples, samples.size() - 2 * kRampSamples, samples.size() - kRampSamples)));
    EXPECT_LE(std::abs(samples.back()), kFirstStep);
}

TEST_F(ToneRun, NoFadeBetweenTonesThatFollowEachOther) {
    const auto samples = renderAll(tones);
    for (int k = 1; k < kTones; ++k) {
        const auto boundary = static_cast<std::size_t>(sampleAt(tones[k].start));
        EXPECT_TRUE(atFullLevel(maxMagnitude(samples, boundary - 8, boundary + 8)))
            << "between tone " << k - 1 << " and " << k;
    }
}

TEST_F(ToneRun, RenderingInPiecesGivesTheSameSamples) {
    const auto whole = renderAll(tones);

    // As the WAV writer goes: after each tone, as far as is final.
    SquareWaveRenderer growing;
    std::vector<std::int16_t> pieces;
    for (const ScheduledTone& tone : tones) {
        growing.add(tone);
        const auto end = static_cast<std::size_t>(growing.settledEnd());
        const std::size_t from = pieces.size();
        pieces.resize(end);
        growing.render(static_cast<std::int64_t>(from), std::span(pieces).subspan(from));
    }
    const std::size_t from = pieces.size();
    pieces.resize(static_cast<std::size_t>(growing.timelineEnd()));
    growing.render(static_cast<std::int64_t>(from), std::span(pieces).subspan(from));
    EXPECT_EQ(pieces, whole);

    // As the audio thread goes: periods of 240 samples, tones known a little ahead.
    SquareWaveRenderer periodic;
    std::vector<std::int16_t> periods(whole.size() + 240);
    std::size_t next = 0;
    for (std::size_t pos = 0; pos < whole.size(); pos += 240) {
        while (next < tones.size() &&
               sampleAt(tones[next].start) < static_cast<std::int64_t>(pos) + 1000) {
            periodic.add(tones[next++]);
        }
        periodic.render(static_cast<std::int64_t>(pos), std::span(periods).subspan(pos, 240));
    }
    periods.resize(whole.size());
    EXPECT_EQ(periods, whole);
}

TEST(SquareWave, PhaseCarriesOverFromToneToTone) {
    // Tones of uneven lengths, so the changes of frequency fall at every point of a cycle. A
    // wave that restarted its cycle at each tone would cut half-waves short there.
    std::vector<ScheduledTone> tones;
    const int frequencies[] = {440, 660, 523};
    std::int64_t ticks32 = 0;
    for (int k = 0; k < 60; ++k) {
        const std::int64_t length = 3 + k % 5;
        tones.push_back(
            {ticks32ToDuration(ticks32), ticks32ToDuration(ticks32 + length), frequencies[k % 3]});
        ticks32 += length;
    }
    const auto samples = renderAll(tones);
    const auto runs = signRuns(samples, 0, samples.size());
    ASSERT_GT(runs.size(), 200u);
    const double shortestHalfWave = kSampleRate / (2.0 * 660);
    const double longestHalfWave = kSampleRate / (2.0 * 440);
    for (std::size_t i = 1; i + 1 < runs.size(); ++i) {
        EXPECT_GE(runs[i], shortestHalfWave - 2) << "half-wave " << i;
        EXPECT_LE(runs[i], longestHalfWave + 2) << "half-wave " << i;
    }
}

TEST(SquareWave, FadesInFromSilenceAndOutIntoIt) {
    // Two tones with a gap of a single sample: each one starts from and ends in silence.
    const std::int64_t firstEnd = sampleAt(milliseconds(20));
    const auto samples = renderAll(
        {{milliseconds(0), milliseconds(20), 440},
         {Nanoseconds{(firstEnd + 1) * 1'000'000'000 / 48'000 + 1}, milliseconds(40), 440}});
    const auto onsets = {std::size_t{0}, static_cast<std::size_t>(firstEnd + 1)};
    for (const std::size_t onset : onsets) {
        EXPECT_LE(std::abs(samples[onset]), kFirstStep) << onset;
        EXPECT_LE(maxMagnitude(samples, onset, onset + kRampSamples / 2), kPeak / 2 + 1);
        EXPECT_TRUE(
            atFullLevel(maxMagnitude(samples, onset + kRampSamples, onset + 3 * kRampSamples)));
    }
    EXPECT_EQ(samples[firstEnd], 0);
    EXPECT_LE(std::abs(samples[firstEnd - 1]), kFirstStep);
    EXPECT_LE(std::abs(samples.back()), kFirstStep);
}

TEST(SquareWave, ToneKnownOnlyAfterItsStartFadesInWhereRenderingIs) {
    SquareWaveRenderer renderer;
    std::vector<std::int16_t> samples(4800);
    renderer.render(0, std::span(samples).first(480));  // nothing scheduled yet
    renderer.add({milliseconds(5), milliseconds(100), 440});
    renderer.render(480, std::span(samples).subspan(480));
    EXPECT_EQ(maxMagnitude(samples, 0, 480), 0);
    EXPECT_LE(std::abs(samples[480]), kFirstStep);
    EXPECT_TRUE(atFullLevel(maxMagnitude(samples, 480 + kRampSamples, 480 + 3 * kRampSamples)));
}

TEST(SquareWave, ToneTooShortForOneSampleAddsNothing) {
    SquareWaveRenderer renderer;
    renderer.add({Nanoseconds{1000}, Nanoseconds{5000}, 440});
    EXPECT_EQ(renderer.timelineEnd(), 0);
    EXPECT_EQ(renderer.settledEnd(), 0);
}

}  // namespace
}  // namespace dunvik::sound

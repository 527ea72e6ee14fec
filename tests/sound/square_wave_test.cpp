// The square-wave renderer: pitch, exact sample boundaries, phase continuity, fades, silence.
#include "console/sound/square_wave.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The loudest a sample can be one step into a fade.
constexpr int kFirstStep = kAmplitude / kRampSamples + 1;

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
        EXPECT_LE(peak, kAmplitude) << hz << " Hz";
        // Up to a few kHz every half-wave holds whole samples at full level.
        if (hz <= 5000) {
            EXPECT_EQ(peak, kAmplitude) << hz << " Hz";
        }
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
    EXPECT_EQ(
        maxMagnitude(samples, samples.size() - 2 * kRampSamples, samples.size() - kRampSamples),
        kAmplitude);
    EXPECT_LE(std::abs(samples.back()), kFirstStep);
}

TEST_F(ToneRun, NoFadeBetweenTonesThatFollowEachOther) {
    const auto samples = renderAll(tones);
    for (int k = 1; k < kTones; ++k) {
        const auto boundary = static_cast<std::size_t>(sampleAt(tones[k].start));
        EXPECT_EQ(maxMagnitude(samples, boundary - 8, boundary + 8), kAmplitude)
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
        EXPECT_LE(maxMagnitude(samples, onset, onset + kRampSamples / 2), kAmplitude / 2 + 1);
        EXPECT_EQ(maxMagnitude(samples, onset + kRampSamples, onset + 3 * kRampSamples),
                  kAmplitude);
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
    EXPECT_EQ(maxMagnitude(samples, 480 + kRampSamples, 480 + 3 * kRampSamples), kAmplitude);
}

TEST(SquareWave, ToneTooShortForOneSampleAddsNothing) {
    SquareWaveRenderer renderer;
    renderer.add({Nanoseconds{1000}, Nanoseconds{5000}, 440});
    EXPECT_EQ(renderer.timelineEnd(), 0);
    EXPECT_EQ(renderer.settledEnd(), 0);
}

}  // namespace
}  // namespace dunvik::sound

// The square-wave renderer shared by the speaker and the WAV writer.
#include "console/sound/square_wave.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace dunvik::sound {

namespace {

constexpr std::uint32_t kCycle = kSampleRate;  // phase units in one cycle
constexpr double kPi = 3.14159265358979323846;
// The most harmonics a tone has: 37 Hz, the lowest, up to the audible limit.
constexpr int kMaxHarmonics = kMaxAudibleHz / kMinFrequencyHz;

// 1/k for the odd harmonics k, so that the sum takes no division.
constexpr std::array<double, kMaxHarmonics / 2 + 1> kOddReciprocals = [] {
    std::array<double, kMaxHarmonics / 2 + 1> r{};
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = 1.0 / static_cast<double>(2 * i + 1);
    return r;
}();

// The unit square wave (+1 in the first half-cycle, -1 in the second) without its harmonics
// above the audible limit, at `phase`: (4/pi) x the sum of sin(k x)/k over odd k. The sines of
// the multiples come from one sine by the recurrence sin((k+2)x) = 2cos(2x)sin(kx) - sin((k-2)x).
double bandLimitedSquare(std::uint32_t phase, int frequencyHz) {
    const int harmonics = kMaxAudibleHz / frequencyHz;  // the highest audible one
    const double s = std::sin(2.0 * kPi * static_cast<double>(phase) / kCycle);
    const double twiceCos2x = 2.0 - 4.0 * s * s;
    double previous = -s;  // sin(-x)
    double current = s;
    double sum = 0.0;
    for (int k = 1, i = 0; k <= harmonics; k += 2, ++i) {
        sum += current * kOddReciprocals[static_cast<std::size_t>(i)];
        const double next = twiceCos2x * current - previous;
        previous = current;
        current = next;
    }
    return 4.0 / kPi * sum;
}

}  // namespace

std::int64_t sampleAt(Nanoseconds t) {
    // t * 48000 / 1e9 = t * 6 / 125000; the small factor keeps 64 bits enough for any game.
    const std::int64_t scaled = t.count() * 6 + 62'500;
    const std::int64_t quotient = scaled / 125'000;
    return (scaled % 125'000 < 0) ? quotient - 1 : quotient;
}

void SquareWaveRenderer::add(const ScheduledTone& tone) {
    const std::int64_t begin = sampleAt(tone.start);
    const std::int64_t end = sampleAt(tone.end);
    if (end <= begin) return;
    timelineEnd_ = std::max(timelineEnd_, end);
    lastBegin_ = begin;
    lastAudible_ = tone.frequencyHz > 0 && tone.frequencyHz <= kMaxAudibleHz;
    if (lastAudible_) tones_.push_back({begin, end, tone.frequencyHz});
}

std::int64_t SquareWaveRenderer::settledEnd() const {
    if (!lastAudible_) return timelineEnd_;
    return std::max(lastBegin_, timelineEnd_ - kRampSamples);
}

std::int16_t SquareWaveRenderer::toneSample(int frequencyHz, int level) {
    // Sampled at the sample's own moment: the wave holds nothing a sample rate of 48000 cannot
    // carry, so point samples alias nothing.
    const double wave = bandLimitedSquare(phase_, frequencyHz);
    phase_ = (phase_ + static_cast<std::uint32_t>(frequencyHz)) % kCycle;
    const double value = static_cast<double>(amplitude_) * level * wave / kRampSamples;
    return static_cast<std::int16_t>(std::clamp(std::lround(value), -32767L, 32767L));
}

void SquareWaveRenderer::render(std::int64_t from, std::span<std::int16_t> out) {
    while (!tones_.empty() && tones_.front().end <= from) tones_.pop_front();
    const std::int64_t stop = from + static_cast<std::int64_t>(out.size());
    std::int64_t pos = from;
    std::size_t next = 0;  // the first tone that may still sound at pos
    while (pos < stop) {
        while (next < tones_.size() && tones_[next].end <= pos) ++next;
        if (next == tones_.size() || tones_[next].begin > pos) {
            const std::int64_t quietEnd =
                next < tones_.size() ? std::min(tones_[next].begin, stop) : stop;
            std::fill(out.begin() + (pos - from), out.begin() + (quietEnd - from), 0);
            level_ = 0;
            pos = quietEnd;
            continue;
        }
        const Span tone = tones_[next];
        // A tone followed without a gap keeps full level to its end; otherwise it fades out
        // over its last samples. Fading in needs no look-ahead: the level rises one step a
        // sample from wherever the sound before left it, silence included.
        const bool joined = next + 1 < tones_.size() && tones_[next + 1].begin == tone.end;
        const std::int64_t toneStop = std::min(tone.end, stop);
        for (; pos < toneStop; ++pos) {
            const int wanted =
                joined ? kRampSamples
                       : static_cast<int>(std::min<std::int64_t>(kRampSamples, tone.end - pos));
            level_ = std::min(wanted, level_ + 1);
            out[static_cast<std::size_t>(pos - from)] = toneSample(tone.frequencyHz, level_);
        }
    }
    while (!tones_.empty() && tones_.front().end <= stop) tones_.pop_front();
}

}  // namespace dunvik::sound

// The square-wave renderer shared by the speaker and the WAV writer.
#include "console/sound/square_wave.h"

#include <algorithm>
#include <cmath>

namespace dunvik::sound {

namespace {

constexpr std::uint32_t kCycle = kSampleRate;  // phase units in one cycle
constexpr std::uint32_t kHalfCycle = kCycle / 2;

// The integral of the unit square wave (+1 in the first half-cycle, -1 in the second) from the
// start of a cycle to `phase`: it rises to its peak at mid-cycle and is back at 0 after one.
std::int64_t squareIntegral(std::uint32_t phase) {
    return phase <= kHalfCycle ? phase : kCycle - phase;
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
    // Each sample is the mean of the square wave over its own interval: an edge inside the
    // interval gives an in-between value, which keeps high tones from sounding rough.
    const auto step = static_cast<std::uint32_t>(frequencyHz);
    const std::uint32_t next = (phase_ + step) % kCycle;
    const std::int64_t area = squareIntegral(next) - squareIntegral(phase_);
    phase_ = next;
    const double value = static_cast<double>(kAmplitude) * level * static_cast<double>(area) /
                         (static_cast<double>(kRampSamples) * frequencyHz);
    return static_cast<std::int16_t>(std::lround(value));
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

// Renders the tone timeline as speaker samples: a square wave, mono, 48000 samples a second.
#pragma once

#include <cstdint>
#include <deque>
#include <span>

#include "console/clock.h"
#include "console/tone_service.h"

namespace dunvik::sound {

inline constexpr int kSampleRate = 48000;
// The amplitude of the square at full volume. The wave is built from the square's harmonics, so
// it overshoots the square a little at each edge, most (4/pi) when only the fundamental is
// audible: at this amplitude no sample leaves 16 bits.
inline constexpr int kFullVolumeAmplitude = 25208;
// The volume the game plays at unless told otherwise, well below full scale: a square wave is
// as loud as a waveform of its peak can be.
inline constexpr int kDefaultVolumePercent = 26;
// The square's amplitude at a volume of 0..100 percent.
constexpr int amplitudeForVolume(int percent) {
    return (kFullVolumeAmplitude * percent + 50) / 100;
}
inline constexpr int kAmplitude = amplitudeForVolume(kDefaultVolumePercent);  // 6554
// Where sound starts from or falls back to silence it fades over this many samples (1 ms), so
// the speaker does not click; between tones that follow each other there is no fade.
inline constexpr int kRampSamples = 48;
// Higher tones are rendered as silence: few speakers reproduce them, and they would only alias.
inline constexpr int kMaxAudibleHz = 20000;

// The sample that sounds at a time of the timeline: round(t * 48000 / 1e9), halves up. Every
// boundary comes from an absolute time, so rounding never accumulates over a long game.
std::int64_t sampleAt(Nanoseconds t);

// Turns tones into samples of a band-limited square wave: the sum of the square's odd harmonics
// up to kMaxAudibleHz, so that no harmonic above half the sample rate folds back into a whistle.
// One phase accumulator runs through all tones, so a change of frequency continues the half-wave
// in progress instead of clicking.
class SquareWaveRenderer {
public:
    // The square's amplitude: each tone's fundamental is 4/pi of it, as a square's would be.
    explicit SquareWaveRenderer(int amplitude = kAmplitude) : amplitude_(amplitude) {}

    // Tones come in timeline order; each starts at or after the end of the one before. Tones
    // that round to no sample and inaudible ones add only silence.
    void add(const ScheduledTone& tone);

    // Writes the samples from `from` on. Samples outside every tone are silence. Tones that end
    // at or before `from` are forgotten, so `from` should only grow.
    void render(std::int64_t from, std::span<std::int16_t> out);

    // Samples before this one are final; later ones may still change: the last tone's fade-out
    // is dropped if the next tone follows it without a gap.
    std::int64_t settledEnd() const;
    // The sample after the end of the last tone added (0 before any).
    std::int64_t timelineEnd() const { return timelineEnd_; }

private:
    struct Span {
        std::int64_t begin;
        std::int64_t end;
        int frequencyHz;
    };

    std::int16_t toneSample(int frequencyHz, int level);

    int amplitude_;
    std::deque<Span> tones_;  // audible tones not yet rendered to their end
    std::int64_t timelineEnd_ = 0;
    std::int64_t lastBegin_ = 0;  // of the last tone added
    bool lastAudible_ = false;
    // Position within one cycle, in 1/48000 of a cycle: each sample advances it by the
    // frequency in hertz, so every frequency is exact.
    std::uint32_t phase_ = 0;
    // Envelope of the previous sample, 0 (silent) to kRampSamples (full amplitude).
    int level_ = 0;
};

}  // namespace dunvik::sound

// The single-voice tone generator: a background queue of 256 tones, or foreground tones that wait.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

#include "console/clock.h"

namespace dunvik {

enum class MusicMode { Background, Foreground };

// A tone as the game asks for it: frequency in hertz, duration in clock ticks.
struct Tone {
    int frequencyHz = 0;
    float durationTicks = 0;
};

// One tone placed on the console's timeline.
struct ScheduledTone {
    Nanoseconds start{0};
    Nanoseconds end{0};
    int frequencyHz = 0;
    bool operator==(const ScheduledTone&) const = default;
};

// Something that makes the timeline heard (a sound card, a WAV file) or keeps it (tests).
class ToneSink {
public:
    virtual ~ToneSink() = default;
    // Tones arrive in timeline order; each starts at or after the end of the one before.
    virtual void schedule(const ScheduledTone& tone) = 0;
};

inline constexpr double kTicksPerSecond = 18.2;
inline constexpr int kMinFrequencyHz = 37;
inline constexpr int kMaxFrequencyHz = 32767;

// Duration of a whole number of 1/32 ticks.
Nanoseconds ticks32ToDuration(std::int64_t ticks32);
// A duration in ticks kept to the nearest 1/32 tick (0.1 -> 3, 0.4 -> 13, 1 -> 32).
std::int64_t durationTo32nds(float durationTicks);

class ToneService {
public:
    static constexpr int kQueueCapacity = 256;  // waiting tones besides the one sounding

    // Every tone goes to each sink, which must outlive the service.
    explicit ToneService(Clock& clock, std::vector<ToneSink*> sinks = {})
        : clock_(clock), sinks_(std::move(sinks)) {}

    // Frequency is clamped to 37..32767 Hz; duration in clock ticks of 1/18.2 s.
    void playTone(int frequencyHz, float durationTicks);
    // playTone for each tone in turn, for a run that nothing happens between: where the queue
    // is full the run sleeps once, until the place for its last tone is free, not once a tone.
    // Each tone sounds where playTone would have put it.
    void playTones(std::span<const Tone> tones);
    // How later playTone calls behave; tones already waiting play on unchanged.
    void setMusicMode(MusicMode mode) { mode_ = mode; }
    MusicMode musicMode() const { return mode_; }

    // Tones sounding or waiting at the clock's present time.
    int pendingTones() const;
    // When the last scheduled tone ends (0 before any tone).
    Nanoseconds timelineEnd() const { return timelineEnd_; }

private:
    void dropEnded(Nanoseconds now);
    // The moment a tone asked for at `now` may take its place, after the waits its mode makes.
    Nanoseconds placeFreeAt(Nanoseconds now);
    // Puts a tone on the timeline as asked for at `now`.
    void place(int frequencyHz, float durationTicks, Nanoseconds now);

    Clock& clock_;
    std::vector<ToneSink*> sinks_;
    MusicMode mode_ = MusicMode::Background;
    std::deque<Nanoseconds> pendingEnds_;
    Nanoseconds timelineEnd_{0};
    // Tones that follow each other without a gap form a run whose end is computed from its
    // start and its total length, so rounding never accumulates over a long game.
    Nanoseconds runStart_{0};
    std::int64_t run32nds_ = 0;
};

}  // namespace dunvik

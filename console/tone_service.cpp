// The tone timeline and its two music modes.
#include "console/tone_service.h"

#include <algorithm>

namespace dunvik {

Nanoseconds ticks32ToDuration(std::int64_t ticks32) {
    // One tick is 1/18.2 s, so a 32nd of a tick is 10^10 / 5824 ns; round to the nearest ns.
    return Nanoseconds{(ticks32 * 10'000'000'000LL + 2912) / 5824};
}

std::int64_t durationTo32nds(float durationTicks) {
    if (!(durationTicks > 0.0f)) return 0;
    // To the nearest, a half up, without a call into the maths library for every tone.
    const double thirtySeconds = static_cast<double>(durationTicks) * 32.0;
    const auto whole = static_cast<std::int64_t>(thirtySeconds);
    return whole + static_cast<std::int64_t>(thirtySeconds - static_cast<double>(whole) >= 0.5);
}

void ToneService::dropEnded(Nanoseconds now) {
    while (!pendingEnds_.empty() && pendingEnds_.front() <= now) pendingEnds_.pop_front();
}

int ToneService::pendingTones() const {
    const Nanoseconds now = clock_.now();
    return static_cast<int>(std::count_if(pendingEnds_.begin(), pendingEnds_.end(),
                                          [now](Nanoseconds end) { return end > now; }));
}

Nanoseconds ToneService::placeFreeAt(Nanoseconds now) {
    if (mode_ == MusicMode::Foreground) return std::max(now, timelineEnd_);
    dropEnded(now);
    // The queue is full: wait until the sounding tone ends and a place is free.
    while (pendingEnds_.size() > static_cast<std::size_t>(kQueueCapacity)) {
        now = std::max(now, pendingEnds_.front());
        dropEnded(now);
    }
    return now;
}

void ToneService::playTone(int frequencyHz, float durationTicks) {
    if (mode_ == MusicMode::Foreground) {
        // Always a wait, even for a timeline already silent: the drawing that foreground tones
        // pace is presented there.
        clock_.waitUntil(timelineEnd_);
    } else if (const Nanoseconds now = clock_.now(), free = placeFreeAt(now); free > now) {
        clock_.waitUntil(free);
    }
    place(frequencyHz, durationTicks, clock_.now());
}

void ToneService::playTones(std::span<const Tone> tones) {
    const Nanoseconds started = clock_.now();
    Nanoseconds now = started;
    for (const Tone& tone : tones) {
        now = placeFreeAt(now);
        place(tone.frequencyHz, tone.durationTicks, now);
    }
    if (now > started) clock_.waitUntil(now);
}

void ToneService::place(int frequencyHz, float durationTicks, Nanoseconds now) {
    frequencyHz = std::clamp(frequencyHz, kMinFrequencyHz, kMaxFrequencyHz);
    const std::int64_t length = durationTo32nds(durationTicks);
    // A tone asked for a little after the timeline's end joins it without a gap: a real clock
    // always wakes somewhat late, and the speaker should not stutter for it.
    if (now >= timelineEnd_ + clock_.joinTolerance() || run32nds_ == 0) {
        runStart_ = std::max(now, timelineEnd_);
        run32nds_ = 0;
    }
    const Nanoseconds start = timelineEnd_ > runStart_ ? timelineEnd_ : runStart_;
    run32nds_ += length;
    const Nanoseconds end = runStart_ + ticks32ToDuration(run32nds_);
    timelineEnd_ = end;
    if (end <= start) return;  // a tone too short to sound
    pendingEnds_.push_back(end);
    const ScheduledTone tone{start, end, frequencyHz};
    for (ToneSink* sink : sinks_) sink->schedule(tone);
}

}  // namespace dunvik

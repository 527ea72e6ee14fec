// Following the clock: wait when ahead with nothing queued, silence while the clock stands
// still, a jump after a stall, and otherwise a slow slew.
#include "console/sound/timeline_follower.h"

#include "console/sound/square_wave.h"

namespace dunvik::sound {

namespace {
// The device's crystal and the console's clock part slowly; a smoothed error beyond this is
// taken back one sample a period, far too little to hear.
constexpr double kSlewSamples = kSampleRate / 1000.0;  // 1 ms
// Beyond this the clock and the samples have parted for good: behind, after a stall, the
// samples jump to where they belong; ahead, the clock stands still.
constexpr std::int64_t kResyncSamples = kSampleRate / 50;  // 20 ms
}  // namespace

TimelineFollower::Step TimelineFollower::next(std::int64_t target, std::int64_t delay,
                                              bool running) {
    std::int64_t advance = period_;
    const std::int64_t error = position_ - target;
    if (!synced_) {
        position_ = target;
        smoothedError_ = 0.0;
        synced_ = true;
    } else if (delay <= 0 && error > 0) {
        // Ahead of the clock with nothing queued: a device that keeps no time of its own (or
        // one yet to start) would take everything at once, so wait for the clock.
        return {error, position_, 0};
    } else if (running) {
        // Before the stream runs, the device's delay says little: just fill its buffer.
        if (error > kResyncSamples) {
            // Far ahead: the console's clock stands still (the game is paused, or its terminal
            // too small). Keep the device fed with silence and the timeline where it is, so the
            // sound goes on from there when the clock does.
            advance = 0;
        } else if (error < -kResyncSamples) {
            position_ = target;
            smoothedError_ = 0.0;
        } else {
            smoothedError_ += (static_cast<double>(error) - smoothedError_) / 16.0;
            if (smoothedError_ > kSlewSamples) advance = period_ - 1;
            if (smoothedError_ < -kSlewSamples) advance = period_ + 1;
        }
    }
    const Step step{0, position_, advance};
    position_ += advance;
    return step;
}

}  // namespace dunvik::sound

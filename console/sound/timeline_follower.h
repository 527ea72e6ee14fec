// Keeps what the speaker writes to its device in step with the console's clock.
#pragma once

#include <cstdint>

namespace dunvik::sound {

class TimelineFollower {
public:
    // Where the next period of samples comes from, or how long to wait for the clock first.
    struct Step {
        std::int64_t waitSamples = 0;  // > 0: write nothing, wait this long, then ask again
        std::int64_t from = 0;         // the timeline sample the period starts at
        // Timeline samples the period covers: the period itself, one more or less to take back
        // a slow drift, or 0 for a period of silence while the clock stands still.
        std::int64_t advance = 0;
    };

    explicit TimelineFollower(std::int64_t periodSamples) : period_(periodSamples) {}

    // The next step, given `target`, the timeline sample that ought to be written now, the
    // samples the device still holds, and whether its stream runs.
    Step next(std::int64_t target, std::int64_t delay, bool running);
    // After the device lost samples (an underrun): start again from the clock.
    void lose() { synced_ = false; }

private:
    std::int64_t period_;
    std::int64_t position_ = 0;  // the timeline sample written next
    bool synced_ = false;
    double smoothedError_ = 0.0;
};

}  // namespace dunvik::sound

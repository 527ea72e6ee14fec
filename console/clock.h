// The one source of time: every wait of the game goes through it.
#pragma once

#include <chrono>
#include <string>

namespace dunvik {

using Nanoseconds = std::chrono::nanoseconds;

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time since the console started.
    virtual Nanoseconds now() = 0;
    // Returns once now() >= when; the game never sleeps any other way.
    virtual void waitUntil(Nanoseconds when) = 0;
    // Seconds since local midnight, 0..86399.
    virtual int timeOfDaySeconds() = 0;
};

// The game clock shown as hh:mm:ss: the time of day until the first reset, then elapsed time.
class GameClock {
public:
    explicit GameClock(Clock& clock) : clock_(clock) {}
    // "hh:mm:ss", rounded to the nearest second (a half rounds up).
    std::string clockText();
    // Restarts at "00:00:00"; the machine's clock is untouched.
    void resetClock();

private:
    Clock& clock_;
    bool reset_ = false;
    Nanoseconds resetAt_{0};
};

}  // namespace dunvik

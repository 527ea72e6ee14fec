// The one source of time: every wait of the game goes through it.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace dunvik {

// The play speeds a run can have, in percent of the normal pace.
inline constexpr int kMinSpeedPercent = 25;
inline constexpr int kMaxSpeedPercent = 400;

using Nanoseconds = std::chrono::nanoseconds;

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time since the console started.
    virtual Nanoseconds now() = 0;
    // Returns once now() >= when; the game never sleeps any other way.
    virtual void waitUntil(Nanoseconds when) = 0;
    // waitUntil, and what the screen shows now reaches the display first, however soon after
    // the picture before it: for an animation none of whose pictures may be left out.
    virtual void waitShowing(Nanoseconds when) { waitUntil(when); }
    // Seconds since local midnight, 0..86399.
    virtual int timeOfDaySeconds() = 0;
    // How late this clock's waits may end: a tone asked for within this time after the end of
    // the tone before it still follows that one without a gap.
    virtual Nanoseconds joinTolerance() const { return std::chrono::milliseconds(5); }
};

// A clock that can stand still: the steady clock since an origin, less every stretch during
// which it stood still. Any thread may read it (the sound follows it from its own).
class StoppableTime {
public:
    using Steady = std::chrono::steady_clock;

    explicit StoppableTime(Steady::time_point origin) : origin_(origin) {}

    Steady::time_point origin() const { return origin_; }
    // The steady-clock time since the origin, stillness included.
    Nanoseconds sinceOrigin() const { return Steady::now() - origin_; }
    // The time this clock tells: while it stands still, the moment it stopped.
    Nanoseconds now() const {
        const std::lock_guard lock(mutex_);
        return (still_ ? *still_ : Steady::now()) - origin_ - stood_;
    }
    // How long it has stood still so far, this stretch included.
    Nanoseconds stood() const {
        const std::lock_guard lock(mutex_);
        return stood_ + (still_ ? Steady::now() - *still_ : Nanoseconds{0});
    }
    bool standingStill() const {
        const std::lock_guard lock(mutex_);
        return still_.has_value();
    }
    // Stands still from now on, or goes on from where it stood; each does nothing twice.
    void standStill(bool still) {
        const std::lock_guard lock(mutex_);
        if (still && !still_) {
            still_ = Steady::now();
        } else if (!still && still_) {
            stood_ += Steady::now() - *still_;
            still_.reset();
        }
    }

private:
    const Steady::time_point origin_;
    mutable std::mutex mutex_;
    Nanoseconds stood_{0};
    std::optional<Steady::time_point> still_;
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

// The test back-end: a virtual clock that jumps when the game waits, and scripted keys.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/clock.h"
#include "console/keyboard.h"
#include "console/tone_service.h"

namespace dunvik {

class VirtualPlatform : public Keyboard, public Clock {
public:
    // Keys that wait from now on, one per poll, in order.
    void typeKeys(const std::vector<std::string>& keys);
    // Each character of text as one key.
    void typeText(std::string_view text);
    // A key that arrives at a given time of the virtual clock.
    void typeKeyAt(Nanoseconds at, std::string key);
    // Asked for a key whenever no typed key is waiting; "" means none.
    void setKeySource(std::function<std::string()> source) { source_ = std::move(source); }
    // Throw InputExhausted after this many empty polls in a row (0: never).
    void setIdlePollLimit(long polls) { idlePollLimit_ = polls; }
    // Told of every wait before the clock moves: a terminal presents the screen as it stands
    // there, so tests look at it here.
    void setWaitObserver(std::function<void(Nanoseconds when)> observer) {
        waitObserver_ = std::move(observer);
    }

    std::string pollKey() override;
    // Moves time on by kIdleStep, as a prompt's sleep in a terminal would.
    void idle() override { now_ += kIdleStep; }
    Nanoseconds now() override { return now_; }
    void waitUntil(Nanoseconds when) override;
    int timeOfDaySeconds() override { return timeOfDay_; }

    void setTimeOfDaySeconds(int seconds) { timeOfDay_ = seconds; }
    void advance(Nanoseconds by) { now_ += by; }
    long pollCount() const { return polls_; }
    bool keysWaiting() const { return !keys_.empty(); }

private:
    struct TimedKey {
        Nanoseconds at;
        std::string key;
    };
    std::deque<TimedKey> keys_;
    std::function<std::string()> source_;
    std::function<void(Nanoseconds)> waitObserver_;
    Nanoseconds now_{0};
    int timeOfDay_ = 12 * 3600;
    long polls_ = 0;
    long idlePolls_ = 0;
    long idlePollLimit_ = 200000;
};

// Keeps every tone, for tests; onTone, when set, also sees each one as it comes.
class ToneLog : public ToneSink {
public:
    void schedule(const ScheduledTone& tone) override {
        tones.push_back(tone);
        if (onTone) onTone(tone);
    }
    std::vector<ScheduledTone> tones;
    std::function<void(const ScheduledTone&)> onTone;
};

}  // namespace dunvik

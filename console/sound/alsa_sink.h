// Plays the tone timeline on the default ALSA device as a square wave; silent without a device.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "console/clock.h"
#include "console/tone_service.h"

namespace dunvik {

class AlsaSink : public ToneSink {
public:
    static constexpr int kDefaultVolume = 26;

    // Plays each tone when the console's clock reaches its time, and stays in step when that
    // clock stands still. The audio thread reads clock.now(), so it must be safe to read from
    // any thread. The volume is 0..100 percent.
    explicit AlsaSink(Clock& clock, std::string device = "default",
                      int volumePercent = kDefaultVolume);
    ~AlsaSink() override;  // stops the sound and closes the device
    // Opens the device on a thread of its own, so the first screen never waits for it.
    void start();
    void schedule(const ScheduledTone& tone) override;
    // The clock's reading when the speaker last found everything due written and waited for
    // the clock, as it does on a device that keeps no time of its own; -1 before that. Tests
    // move their clock on once the speaker has caught up.
    Nanoseconds caughtUpAt() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dunvik

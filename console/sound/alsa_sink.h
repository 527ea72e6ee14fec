// Plays the tone timeline on the default ALSA device as a square wave; silent without a device.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "console/tone_service.h"

namespace dunvik {

class AlsaSink : public ToneSink {
public:
    static constexpr int kDefaultVolume = 26;

    // Tone times count from origin on the steady clock, as the console's clock does. The volume
    // is 0..100 percent.
    explicit AlsaSink(std::chrono::steady_clock::time_point origin, std::string device = "default",
                      int volumePercent = kDefaultVolume);
    ~AlsaSink() override;  // stops the sound and closes the device
    // Opens the device on a thread of its own, so the first screen never waits for it.
    void start();
    void schedule(const ScheduledTone& tone) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dunvik

// Writes the speaker signal of the tone timeline to a mono 16-bit WAV file as the game runs.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "console/tone_service.h"

namespace dunvik {

class WavSink : public ToneSink {
public:
    static constexpr int kSampleRate = 48000;
    // Opens the file; returns nullptr and sets error to the reason when it cannot be written.
    static std::unique_ptr<WavSink> create(const std::string& path, std::string& error);
    ~WavSink() override;  // completes the header
    void schedule(const ScheduledTone& tone) override;

private:
    WavSink() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dunvik

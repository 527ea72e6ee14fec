// Writes the speaker signal of the tone timeline to a mono 16-bit WAV file as the game runs.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "console/result.h"
#include "console/tone_service.h"

namespace dunvik {

class WavSink : public ToneSink {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kDefaultVolume = 26;
    // Opens the file; fails when it cannot be written. The volume is 0..100 percent.
    static Result<std::unique_ptr<WavSink>> create(const std::string& path,
                                                   int volumePercent = kDefaultVolume);
    // The same on a file already open for writing and seeking, which the sink then owns and
    // closes (in the tests, a file system that fails where a real one seldom does).
    static Result<std::unique_ptr<WavSink>> create(std::FILE* file,
                                                   int volumePercent = kDefaultVolume);
    ~WavSink() override;  // finishes the file, if finish() has not
    // Writes the last stretch of sound and completes the header; says why the file is not whole
    // when a write failed (a full disk, say) at any time.
    Status finish();
    void schedule(const ScheduledTone& tone) override;

private:
    WavSink() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dunvik

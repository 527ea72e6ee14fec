// The speaker: quiet and quick without a device, and on a device it plays the timeline.
#include "console/sound/alsa_sink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "console/sound/square_wave.h"

namespace dunvik {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Real time since the clock was made, as the terminal's clock goes.
class RealClock : public Clock {
public:
    Nanoseconds now() override { return steady_clock::now() - origin_; }
    void waitUntil(Nanoseconds when) override { std::this_thread::sleep_until(origin_ + when); }
    int timeOfDaySeconds() override { return 0; }

private:
    const steady_clock::time_point origin_ = steady_clock::now();
};

// A clock the test moves by hand, read by the sink's own thread.
class SteppedClock : public Clock {
public:
    Nanoseconds now() override { return Nanoseconds{ns_.load()}; }
    void waitUntil(Nanoseconds) override {}
    int timeOfDaySeconds() override { return 0; }
    void set(Nanoseconds t) { ns_.store(t.count()); }

private:
    std::atomic<std::int64_t> ns_{0};
};

// Whatever goes to stderr (the terminal, during a game) while it lives.
class StderrCapture {
public:
    StderrCapture() : file_(std::tmpfile()) {
        std::fflush(stderr);
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    ~StderrCapture() {
        restore();
        std::fclose(file_);
    }
    std::string text() {
        restore();
        std::string out;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_ = -1;
};

TEST(AlsaSink, WithoutADeviceRunsQuietAndStopsAtOnce) {
    // On a machine with a sound card "default" opens, so its tones are too high to be heard.
    for (const std::string device : {"dunvik-no-such-device", "default"}) {
        StderrCapture capture;
        const auto began = steady_clock::now();
        RealClock clock;
        {
            AlsaSink sink(clock, device);
            sink.start();
            for (int k = 0; k < 300; ++k) {
                sink.schedule({milliseconds(k), milliseconds(k + 1), 25000});
            }
            std::this_thread::sleep_for(milliseconds(100));
            sink.schedule({milliseconds(400), milliseconds(500), 25000});
        }
        EXPECT_LT(steady_clock::now() - began, milliseconds(1000)) << device;
        EXPECT_EQ(capture.text(), "") << device;
    }
}

TEST(AlsaSink, StopsAtOnceWhetherStartedOrNot) {
    const auto began = steady_clock::now();
    RealClock clock;
    { AlsaSink idle(clock); }
    {
        AlsaSink started(clock, "null");
        started.start();
    }
    EXPECT_LT(steady_clock::now() - began, milliseconds(500));
}

// Whether alsa-lib is mapped into this process now.
bool alsaLibraryMapped() {
    std::ifstream maps("/proc/self/maps");
    const std::string text{std::istreambuf_iterator<char>(maps), {}};
    return text.find("libasound.so") != std::string::npos;
}

// Polls a condition for up to two seconds.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = steady_clock::now() + std::chrono::seconds(2);
    while (!condition()) {
        if (steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

TEST(AlsaSink, LoadsTheLibraryOnlyWhileADevicePlays) {
    ASSERT_FALSE(alsaLibraryMapped()) << "the game must not be linked with it";
    RealClock clock;
    {
        AlsaSink unstarted(clock, "null");
        unstarted.schedule({milliseconds(0), milliseconds(10), 440});
        EXPECT_FALSE(alsaLibraryMapped()) << "loaded before the sound was started";
    }
    {
        AlsaSink playing(clock, "null");
        playing.start();
        EXPECT_TRUE(eventually(alsaLibraryMapped)) << "never loaded for a device that opens";
    }
    EXPECT_FALSE(alsaLibraryMapped()) << "still loaded once the device was closed";
    {
        AlsaSink missing(clock, "dunvik-no-such-device");
        missing.start();
        // Once the device has failed to open, the library goes again while the sink lives on.
        EXPECT_TRUE(eventually([] { return !alsaLibraryMapped(); }));
        missing.schedule({milliseconds(0), milliseconds(10), 440});
    }
}

// The file plugin records what the sink plays, through a device that keeps no time: the sink
// itself has to pace it by the console's clock, which the test moves by hand. Each move waits
// until the sink has caught up, so what it writes does not depend on how busy the machine is.
class AlsaRecording : public ::testing::Test {
protected:
    void SetUp() override {
        path = std::filesystem::path(::testing::TempDir()) /
               ("dunvik_alsa_recording_" + std::to_string(getpid()) + ".raw");
        std::filesystem::remove(path);
        sink = std::make_unique<AlsaSink>(clock, "file:FILE=" + path.string() + ",FORMAT=raw");
        sink->start();
        // The first period goes out as soon as the device is open.
        ASSERT_TRUE(eventually([this] { return sink->caughtUpAt() >= Nanoseconds{0}; }));
    }
    void TearDown() override {
        sink.reset();
        std::filesystem::remove(path);
    }

    std::int64_t recordedSamples() const {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(path, error);
        return error ? 0 : static_cast<std::int64_t>(bytes / 2);
    }

    // Moves the clock on in 5 ms steps, each time until the sink has written what is due.
    void runClockTo(Nanoseconds until) {
        for (Nanoseconds t = clock.now() + milliseconds(5); t <= until; t += milliseconds(5)) {
            clock.set(t);
            ASSERT_TRUE(eventually([&] { return sink->caughtUpAt() >= t; }))
                << "the sink stopped following the clock at " << t.count() << " ns";
        }
    }

    std::vector<std::int16_t> samples() {
        sink.reset();  // closes the file
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> b{std::istreambuf_iterator<char>(in), {}};
        std::vector<std::int16_t> out(b.size() / 2);
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = static_cast<std::int16_t>(static_cast<unsigned char>(b[2 * i]) |
                                               (static_cast<unsigned char>(b[2 * i + 1]) << 8));
        }
        return out;
    }

    // Runs of sound: [begin, end) sample positions, with gaps under 2 ms bridged.
    static std::vector<std::pair<std::size_t, std::size_t>> bursts(
        const std::vector<std::int16_t>& s) {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == 0) continue;
            if (!out.empty() && i - out.back().second < 96) {
                out.back().second = i + 1;
            } else {
                out.push_back({i, i + 1});
            }
        }
        return out;
    }

    // Within 1 ms.
    static void expectNear(std::size_t actual, std::int64_t expected) {
        EXPECT_NEAR(static_cast<double>(actual), static_cast<double>(expected), 48.0);
    }

    SteppedClock clock;
    std::filesystem::path path;
    std::unique_ptr<AlsaSink> sink;
};

TEST_F(AlsaRecording, PlaysEachToneForItsDurationAtItsTime) {
    // Scheduled ahead, like queued tones, and one that was due 4 ms ago, like a tone that joins
    // the end of the one before when the game woke up a little late.
    sink->schedule({milliseconds(100), milliseconds(200), 1000});
    sink->schedule({milliseconds(300), milliseconds(350), 2000});
    runClockTo(milliseconds(450));
    const Nanoseconds lateStart = clock.now() - milliseconds(4);
    sink->schedule({lateStart, lateStart + milliseconds(100), 500});
    runClockTo(milliseconds(700));
    const auto recorded = samples();
    const auto found = bursts(recorded);
    ASSERT_EQ(found.size(), 3u);
    // The late tone is neither cut nor shifted.
    expectNear(found[0].second - found[0].first, 4800);
    expectNear(found[1].second - found[1].first, 2400);
    expectNear(found[2].second - found[2].first, 4800);
    expectNear(found[1].first - found[0].first, 9600);
    expectNear(found[2].first - found[0].first, sound::sampleAt(lateStart) - 4800);
    // The pitch of each burst.
    const int hz[] = {1000, 2000, 500};
    for (int k = 0; k < 3; ++k) {
        int changes = 0;
        for (std::size_t i = found[k].first + 1; i < found[k].second; ++i) {
            changes += (recorded[i] > 0) != (recorded[i - 1] > 0);
        }
        const double seconds = (found[k].second - found[k].first) / 48000.0;
        EXPECT_NEAR(changes, 2 * hz[k] * seconds, 4) << hz[k] << " Hz";
    }
}

TEST_F(AlsaRecording, ToneWaitsWhileTheClockStandsStillAndGoesOnWhole) {
    sink->schedule({milliseconds(100), milliseconds(300), 1000});
    runClockTo(milliseconds(200));
    // Time passes for the machine while the console's clock stands in the middle of the tone.
    const std::int64_t before = recordedSamples();
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(recordedSamples(), before);
    runClockTo(milliseconds(500));
    const auto found = bursts(samples());
    ASSERT_EQ(found.size(), 1u);
    expectNear(found[0].second - found[0].first, 9600);
}

}  // namespace
}  // namespace dunvik

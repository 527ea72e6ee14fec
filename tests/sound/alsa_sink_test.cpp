// The speaker: quiet and quick without a device, and on a device it plays the timeline.
#include "console/sound/alsa_sink.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
        {
            AlsaSink sink(began, device);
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
    { AlsaSink idle(began); }
    {
        AlsaSink started(began, "null");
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
    {
        AlsaSink unstarted(steady_clock::now(), "null");
        unstarted.schedule({milliseconds(0), milliseconds(10), 440});
        EXPECT_FALSE(alsaLibraryMapped()) << "loaded before the sound was started";
    }
    {
        AlsaSink playing(steady_clock::now(), "null");
        playing.start();
        EXPECT_TRUE(eventually(alsaLibraryMapped)) << "never loaded for a device that opens";
    }
    EXPECT_FALSE(alsaLibraryMapped()) << "still loaded once the device was closed";
    {
        AlsaSink missing(steady_clock::now(), "dunvik-no-such-device");
        missing.start();
        // Once the device has failed to open, the library goes again while the sink lives on.
        EXPECT_TRUE(eventually([] { return !alsaLibraryMapped(); }));
        missing.schedule({milliseconds(0), milliseconds(10), 440});
    }
}

// The file plugin records what the sink plays, through a device that keeps no time: the sink
// itself has to pace it by the clock.
class AlsaRecording : public ::testing::Test {
protected:
    void SetUp() override {
        path = std::filesystem::path(::testing::TempDir()) /
               ("dunvik_alsa_recording_" + std::to_string(getpid()) + ".raw");
        std::filesystem::remove(path);
    }
    void TearDown() override { std::filesystem::remove(path); }

    std::vector<std::int16_t> samples() const {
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

    std::filesystem::path path;
};

TEST_F(AlsaRecording, PlaysEachToneForItsDurationAtItsTime) {
    const auto origin = steady_clock::now();
    Nanoseconds lateStart{0};
    {
        AlsaSink sink(origin, "file:FILE=" + path.string() + ",FORMAT=raw");
        sink.start();
        // Scheduled ahead, like queued tones, and one that was due a few ms ago, like a tone
        // that joins the end of the one before when the game woke up a little late.
        sink.schedule({milliseconds(100), milliseconds(200), 1000});
        sink.schedule({milliseconds(300), milliseconds(350), 2000});
        std::this_thread::sleep_until(origin + milliseconds(450));
        lateStart = steady_clock::now() - origin - milliseconds(4);
        sink.schedule({lateStart, lateStart + milliseconds(100), 500});
        std::this_thread::sleep_until(origin + milliseconds(700));
    }
    const auto recorded = samples();
    const auto found = bursts(recorded);
    ASSERT_EQ(found.size(), 3u);
    // Lengths and spacing within 1 ms: the sink follows the clock, and the late tone is
    // neither cut nor shifted.
    auto near = [](std::size_t actual, std::int64_t expected) {
        EXPECT_NEAR(static_cast<double>(actual), static_cast<double>(expected), 48.0);
    };
    near(found[0].second - found[0].first, 4800);
    near(found[1].second - found[1].first, 2400);
    near(found[2].second - found[2].first, 4800);
    near(found[1].first - found[0].first, 9600);
    near(found[2].first - found[0].first, sound::sampleAt(lateStart) - 4800);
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

}  // namespace
}  // namespace dunvik

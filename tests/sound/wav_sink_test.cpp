// The WAV writer end to end: the file read back after the tones were scheduled.
#include "console/sound/wav_sink.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "console/sound/square_wave.h"

namespace dunvik {
namespace {

using std::chrono::milliseconds;

// The bytes are read low byte first, as RIFF stores its numbers. The top byte is widened to
// unsigned before its shift, since a value of 128 or more moved up 24 bits would not fit in an
// int. Nothing checks the range here: the caller must know that at + 3 lies inside b.
std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t le16(const std::vector<unsigned char>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Each test gets a path of its own, writes it through a sink and reads it back from the disk. The
// process number and the test's name in the path keep tests that run side by side from sharing a
// file.
class WavSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = std::filesystem::path(::testing::TempDir()) /
               ("dunvik_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav");
        // A file left from an earlier run could pass for this one's output; removing one that does
        // not exist is no error.
        std::filesystem::remove(path);
    }
    void TearDown() override { std::filesystem::remove(path); }

    // Gives nullptr when the sink cannot be created. An ASSERT cannot be used in a function that
    // returns a value, so the failure is only noted here and callers that go on to use the sink
    // assert on the pointer themselves.
    std::unique_ptr<WavSink> open(int volumePercent = WavSink::kDefaultVolume) {
        auto sink = WavSink::create(path.string(), volumePercent);
        EXPECT_TRUE(sink.ok()) << sink.reason();
        return sink ? std::move(sink.value()) : nullptr;
    }

    std::vector<unsigned char> bytes() const {
        std::ifstream in(path, std::ios::binary);
        // The streambuf iterator takes the bytes raw, where an istream_iterator would skip those
        // that look like white space. A file that cannot be opened gives an empty vector.
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Checks the header against the file and returns the samples of the data chunk.
    std::vector<std::int16_t> readWav() const {
        const auto b = bytes();
        EXPECT_GE(b.size(), 44u);
        // EXPECT lets the function go on, so this return is what keeps the fixed offsets below
        // inside the vector.
        if (b.size() < 44) return {};
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
        // The RIFF size leaves out its own eight-byte start, and the data size the whole 44-byte
        // header. For 4800 samples the file has 9644 bytes, and the two fields read 9636 and 9600.
        EXPECT_EQ(le32(b, 4), b.size() - 8);
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(le32(b, 16), 16u);     // format chunk size
        EXPECT_EQ(le16(b, 20), 1);       // PCM
        EXPECT_EQ(le16(b, 22), 1);       // mono
        EXPECT_EQ(le32(b, 24), 48000u);  // sample rate
        EXPECT_EQ(le32(b, 28), 96000u);  // bytes a second
        EXPECT_EQ(le16(b, 32), 2);       // bytes a frame
        EXPECT_EQ(le16(b, 34), 16);      // bits a sample
        EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
        EXPECT_EQ(le32(b, 40), b.size() - 44);
        std::vector<std::int16_t> samples;
        for (std::size_t at = 44; at + 1 < b.size(); at += 2) {
            // The cast brings back the sign: bytes FF FF are read as 65535 and become -1.
            samples.push_back(static_cast<std::int16_t>(le16(b, at)));
        }
        return samples;
    }

    std::filesystem::path path;
};

TEST_F(WavSinkTest, FileHoldsTheTimelineFromTimeZero) {
    struct Case {
        const char* name;
        std::vector<ScheduledTone> tones;
        std::size_t samples;  // the last tone's end
        // Sample ranges that must be zero, the end not included. At 48 samples a millisecond, a
        // first tone at 10 ms leaves 0 to 480 silent, and the gap from 30 to 50 ms is 1440 to
        // 2400.
        std::vector<std::pair<std::size_t, std::size_t>> silent;
    };
    const Case cases[] = {
        {"ending in a tone",
         {{milliseconds(10), milliseconds(30), 440},
          {milliseconds(30), milliseconds(40), 25000},  // inaudible: a gap
          {milliseconds(50), milliseconds(60), 1000},
          {milliseconds(60), Nanoseconds{70'300'000}, 660}},
         3374,
         {{0, 480}, {1440, 2400}}},
        {"ending in an inaudible tone",
         {{milliseconds(10), milliseconds(30), 440}, {milliseconds(80), milliseconds(90), 25000}},
         4320,
         {{0, 480}, {1440, 4320}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The sink lives only in this block and finish() is not called, so its destruction
            // alone has to leave a complete file for readWav().
            auto sink = open();
            ASSERT_NE(sink, nullptr);
            for (const ScheduledTone& tone : c.tones) sink->schedule(tone);
        }
        const auto samples = readWav();
        ASSERT_EQ(samples.size(), c.samples);
        for (const auto& [begin, end] : c.silent) {
            EXPECT_TRUE(std::all_of(samples.begin() + begin, samples.begin() + end,
                                    [](std::int16_t s) { return s == 0; }))
                << begin << ".." << end;
        }
        // Exactly what the renderer makes of the same tones, to the last fade.
        sound::SquareWaveRenderer renderer;
        for (const ScheduledTone& tone : c.tones) renderer.add(tone);
        std::vector<std::int16_t> expected(c.samples);
        renderer.render(0, expected);
        EXPECT_EQ(samples, expected);
        // Sample 960 is at 20 ms, the middle of the first tone. Without this check, a file and a
        // renderer that were both silent would agree and pass.
        EXPECT_NE(samples[960], 0);  // the first tone is there
    }
}

TEST_F(WavSinkTest, RunOfShortTonesKeepsItsTotalLength) {
    {
        auto sink = open();
        ASSERT_NE(sink, nullptr);
        for (int k = 0; k < 511; ++k) {
            // Each tone starts on the very tick where the one before ends, so rounding is the only
            // thing that could change the total. At 247 samples each, the run would come to
            // 126,217, which is 129 short.
            sink->schedule({ticks32ToDuration(3 * k), ticks32ToDuration(3 * k + 3), 2000 - 3 * k});
        }
    }
    // 511 x 3/32 tick is 126346.15 samples; tone by tone they would round to 511 x 247.
    EXPECT_EQ(readWav().size(), 126'346u);
}

TEST_F(WavSinkTest, NoToneGivesAnEmptyValidFile) {
    open().reset();
    EXPECT_TRUE(readWav().empty());
}

TEST_F(WavSinkTest, HeaderIsKeptUpToDateWhileTheGameRuns) {
    // The sink stays open while the file is read. The header may then lag behind the samples
    // already written, so readWav(), which wants the sizes to match exactly, is not used here.
    auto sink = open();
    ASSERT_NE(sink, nullptr);
    for (int k = 0; k < 25; ++k) {
        sink->schedule({milliseconds(100 * k), milliseconds(100 * k + 50), 440 + 10 * k});
    }
    // As a crash would leave it: a playable file holding at least the first two seconds.
    const auto b = bytes();
    ASSERT_GE(b.size(), 44u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    const std::uint32_t dataBytes = le32(b, 40);
    // Two seconds of 48000 two-byte samples, 192,000 bytes, out of the 2.45 seconds scheduled.
    EXPECT_GE(dataBytes, 2u * 2 * 48000);
    EXPECT_LE(44 + dataBytes, b.size());
    EXPECT_EQ(le32(b, 4), 36 + dataBytes);
}

TEST_F(WavSinkTest, VolumeScalesTheWaveFromSilenceToFullScaleWithoutClipping) {
    // A tone with only its fundamental audible overshoots the square the most (4/pi).
    const struct {
        int percent;
        int lowestPeak;
        int highestPeak;
    } cases[] = {{0, 0, 0}, {26, 8300, 8345}, {50, 16000, 16050}, {100, 32000, 32100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        {
            auto sink = open(c.percent);
            ASSERT_TRUE(sink);
            // The third harmonic of 12000 Hz is 36000 Hz, above the 24000 Hz that this sample rate
            // can carry, so only the fundamental is left.
            sink->schedule({milliseconds(0), milliseconds(100), 12000});
        }
        const auto samples = readWav();
        ASSERT_EQ(samples.size(), 4800u);
        int peak = 0;
        for (const std::int16_t s : samples) peak = std::max(peak, std::abs(int{s}));
        EXPECT_GE(peak, c.lowestPeak);
        EXPECT_LE(peak, c.highestPeak);
    }
}

TEST_F(WavSinkTest, AWriteThatFailsIsToldAndTheHeaderClaimsNoMoreThanTheFileHolds) {
    // The largest file this process may write stands in for a disk that fills up.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with EFBIG instead, and that is the reason expected below.
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    auto sink = open();
    ASSERT_NE(sink, nullptr);
    rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards. The 65,536
    // bytes leave room for the header and part of the sound.
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    sink->schedule({milliseconds(0), milliseconds(3000), 440});  // 288,000 bytes of sound
    const Status done = sink->finish();
    // The limit holds for the whole process, so it is lifted before the checks, whose own output
    // may go to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
    EXPECT_EQ(done.reason(), "File too large");
    const auto b = bytes();
    ASSERT_GE(b.size(), 44u);
    EXPECT_LE(le32(b, 40), b.size() - 44);
    EXPECT_LE(le32(b, 4), b.size() - 8);
    // Told once and for all: finishing again changes nothing.
    EXPECT_EQ(sink->finish().reason(), "File too large");
}

// A file in memory whose system fails where asked: at the close (as a network file system may
// report a write it could not finish), or on rewriting the header.
struct FailingFile {
    std::vector<char> bytes;
    off64_t at = 0;
    bool failClose = false;
    bool failHeader = false;

    // The stream keeps a pointer to this object as its cookie, so the object must stay in place
    // and outlive the stream. No read function is given: the stream is for writing only.
    std::FILE* open() {
        cookie_io_functions_t io{};
        io.write = [](void* c, const char* data, std::size_t size) -> ssize_t {
            auto& f = *static_cast<FailingFile*>(c);
            // A write that starts at 0 passes, so the first header gets in. One that starts
            // further inside the 44 bytes, such as at the size fields at 4 and 40, is a rewrite
            // and meets the fault.
            if (f.failHeader && f.at > 0 && f.at < 44) {
                errno = EIO;
                return -1;
            }
            // The vector grows only when a write passes its end, so rewriting the header leaves
            // the samples behind it as they are.
            if (f.bytes.size() < static_cast<std::size_t>(f.at) + size) f.bytes.resize(f.at + size);
            std::copy(data, data + size, f.bytes.begin() + f.at);
            f.at += static_cast<off64_t>(size);
            return static_cast<ssize_t>(size);
        };
        io.seek = [](void* c, off64_t* offset, int whence) {
            auto& f = *static_cast<FailingFile*>(c);
            const off64_t from = whence == SEEK_SET   ? 0
                                 : whence == SEEK_CUR ? f.at
                                                      : static_cast<off64_t>(f.bytes.size());
            // The new position is also handed back through offset, as fopencookie requires of a
            // seek function.
            f.at = from + *offset;
            *offset = f.at;
            return 0;
        };
        io.close = [](void* c) {
            if (!static_cast<FailingFile*>(c)->failClose) return 0;
            errno = EIO;
            return -1;
        };
        return fopencookie(this, "wb", io);
    }
};

TEST(WavSinkFileSystem, AFileThatIsNotWholeAtItsEndIsTold) {
    const struct {
        const char* what;
        bool failClose;
        bool failHeader;
    } cases[] = {{"the close fails", true, false}, {"the header cannot be rewritten", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the sink, so that it is destroyed after it and the stream never outlives
        // its cookie.
        FailingFile file;
        file.failClose = c.failClose;
        file.failHeader = c.failHeader;
        auto sink = WavSink::create(file.open());
        ASSERT_TRUE(sink.ok()) << sink.reason();
        sink.value()->schedule({milliseconds(0), milliseconds(100), 440});
        EXPECT_EQ(sink.value()->finish().reason(), std::strerror(EIO));
        EXPECT_EQ(sink.value()->finish().reason(), std::strerror(EIO));  // and stays told
    }
    // The same file system without a fault: the whole sound, counted by its header.
    FailingFile file;
    auto sink = WavSink::create(file.open());
    ASSERT_TRUE(sink.ok()) << sink.reason();
    sink.value()->schedule({milliseconds(0), milliseconds(100), 440});
    EXPECT_TRUE(sink.value()->finish().ok());
    const std::vector<unsigned char> b(file.bytes.begin(), file.bytes.end());
    ASSERT_EQ(b.size(), 44u + 2 * 4800);
    EXPECT_EQ(le32(b, 40), 2u * 4800);
}

TEST(WavSinkCreate, UnwritablePathGivesTheReason) {
    const std::string dir = ::testing::TempDir();
    // Neither path can be opened for writing whatever rights the user has, root included: one lies
    // in a folder that does not exist, the other is itself a folder.
    for (const std::string& path : {dir + "/no_such_dir/sound.wav", dir}) {
        const auto sink = WavSink::create(path);
        EXPECT_FALSE(sink.ok()) << path;
        EXPECT_FALSE(sink.reason().empty()) << path;
    }
}

}  // namespace
}  // namespace dunvik

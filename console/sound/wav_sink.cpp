// The WAV writer: samples go to the file as the tones are scheduled.
#include "console/sound/wav_sink.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "console/sound/square_wave.h"

namespace dunvik {

namespace {

constexpr std::size_t kHeaderBytes = 44;
// The RIFF sizes are 32 bits: the data stops growing where they would overflow (12 hours).
constexpr std::int64_t kMaxDataSamples = (0xFFFF'FFFFLL - (kHeaderBytes - 8)) / 2;
// The header is brought up to date after each second of audio, so a file cut short by a crash
// still plays what was written.
constexpr std::int64_t kPatchEverySamples = WavSink::kSampleRate;
constexpr std::size_t kChunkSamples = 4096;

void put16(unsigned char* at, std::uint16_t value) {
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void put32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

std::array<unsigned char, kHeaderBytes> header(std::int64_t samples) {
    const auto dataBytes = static_cast<std::uint32_t>(samples * 2);
    std::array<unsigned char, kHeaderBytes> h{};
    std::memcpy(&h[0], "RIFF", 4);
    put32(&h[4], static_cast<std::uint32_t>(kHeaderBytes - 8) + dataBytes);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put32(&h[16], 16);  // size of the format chunk
    put16(&h[20], 1);   // PCM
    put16(&h[22], 1);   // mono
    put32(&h[24], WavSink::kSampleRate);
    put32(&h[28], WavSink::kSampleRate * 2);  // bytes a second
    put16(&h[32], 2);                         // bytes a frame
    put16(&h[34], 16);                        // bits a sample
    std::memcpy(&h[36], "data", 4);
    put32(&h[40], dataBytes);
    return h;
}

}  // namespace

static_assert(WavSink::kSampleRate == sound::kSampleRate);
static_assert(WavSink::kDefaultVolume == sound::kDefaultVolumePercent);

struct WavSink::Impl {
    Impl(std::FILE* f, int volumePercent)
        : file(f), renderer(sound::amplitudeForVolume(volumePercent)) {}

    std::FILE* file = nullptr;
    sound::SquareWaveRenderer renderer;
    std::int64_t written = 0;  // samples in the data chunk
    std::int64_t patchedAt = 0;
    // Why a write failed (disk full), once one has: what is there is kept, nothing is added.
    std::string failure;
    bool finished = false;
    std::vector<std::int16_t> samples = std::vector<std::int16_t>(kChunkSamples);
    std::vector<unsigned char> bytes = std::vector<unsigned char>(kChunkSamples * 2);

    void writeUpTo(std::int64_t target);
    void patchHeader();
    void fail() {
        if (failure.empty()) failure = std::strerror(errno);
    }
};

void WavSink::Impl::writeUpTo(std::int64_t target) {
    target = std::min(target, kMaxDataSamples);
    while (failure.empty() && written < target) {
        const auto count =
            static_cast<std::size_t>(std::min<std::int64_t>(target - written, kChunkSamples));
        renderer.render(written, std::span(samples.data(), count));
        for (std::size_t i = 0; i < count; ++i) {
            put16(&bytes[2 * i], static_cast<std::uint16_t>(samples[i]));
        }
        if (std::fwrite(bytes.data(), 2, count, file) != count) {
            fail();
            return;
        }
        written += static_cast<std::int64_t>(count);
        if (written - patchedAt >= kPatchEverySamples) patchHeader();
    }
}

void WavSink::Impl::patchHeader() {
    patchedAt = written;
    // The data is flushed before the header counts it, so the header never claims more.
    if (std::fflush(file) != 0) {
        fail();
        return;
    }
    // A header that cannot be brought up to date counts less than the file holds: told as a
    // failed write, so that such a file never passes for a whole one.
    const auto h = header(written);
    const auto put = [this](long at, const unsigned char* four) {
        return std::fseek(file, at, SEEK_SET) == 0 && std::fwrite(four, 1, 4, file) == 4;
    };
    if (!put(4, &h[4]) || !put(40, &h[40]) || std::fseek(file, 0, SEEK_END) != 0 ||
        std::fflush(file) != 0) {
        fail();
    }
}

Result<std::unique_ptr<WavSink>> WavSink::create(const std::string& path, int volumePercent) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return Failure{std::strerror(errno)};
    return create(file, volumePercent);
}

Result<std::unique_ptr<WavSink>> WavSink::create(std::FILE* file, int volumePercent) {
    const auto h = header(0);
    if (std::fwrite(h.data(), 1, h.size(), file) != h.size() || std::fflush(file) != 0) {
        Failure failure{std::strerror(errno)};
        std::fclose(file);
        return failure;
    }
    auto impl = std::make_unique<Impl>(file, volumePercent);
    std::unique_ptr<WavSink> sink(new WavSink());
    sink->impl_ = std::move(impl);
    return sink;
}

Status WavSink::finish() {
    Impl& impl = *impl_;
    if (!impl.finished) {
        impl.finished = true;
        // The last tone fades out now that nothing can follow it.
        impl.writeUpTo(impl.renderer.timelineEnd());
        impl.patchHeader();
        if (std::fclose(impl.file) != 0) impl.fail();
    }
    if (!impl.failure.empty()) return Failure{impl.failure};
    return {};
}

WavSink::~WavSink() {
    if (impl_) (void)finish();
}

void WavSink::schedule(const ScheduledTone& tone) {
    if (impl_->finished) return;
    impl_->renderer.add(tone);
    impl_->writeUpTo(impl_->renderer.settledEnd());
}

}  // namespace dunvik

// The speaker: an audio thread renders the tone timeline to ALSA, locked to the console's clock.
#include "console/sound/alsa_sink.h"

// Only for the types and constants: the library itself is loaded at run time.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "console/sound/square_wave.h"
#include "console/sound/timeline_follower.h"

namespace dunvik {

namespace {

using sound::kSampleRate;
using sound::sampleAt;

constexpr unsigned kBufferMicroseconds = 20'000;  // in 5 ms periods
// A tone is scheduled at about the moment it starts, so each sample is written a little after
// its time has come: this much on top of the device's buffer. A tone asked for up to this late
// is still heard whole, and the total latency stays at about 25 ms.
constexpr std::int64_t kMarginSamples = kSampleRate / 200;  // 5 ms
constexpr int kWaitMilliseconds = 50;                       // how often a stop is noticed at worst
// Tones wait here only until the audio thread takes them, each period; without a running thread
// they must not pile up.
constexpr std::size_t kMaxWaitingTones = 1024;

// alsa-lib reports errors on stderr, which would wreck the screen; failures show in the return
// values anyway.
void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// The functions of alsa-lib the speaker calls.
// clang-format off
#define DUNVIK_ALSA_FUNCTIONS(X)                                                                  \
    X(snd_lib_error_set_handler) X(snd_config_update_free_global)                                \
    X(snd_pcm_open) X(snd_pcm_nonblock) X(snd_pcm_set_params) X(snd_pcm_get_params)             \
    X(snd_pcm_wait) X(snd_pcm_avail_delay) X(snd_pcm_recover) X(snd_pcm_state)                  \
    X(snd_pcm_writei) X(snd_pcm_drop) X(snd_pcm_close)
// clang-format on

// alsa-lib, loaded only when sound is wanted and unloaded once no device plays, so that a game
// without sound maps none of it.
class AlsaLibrary {
public:
    // Null when the library or one of its functions is missing: the game then runs silent.
    static std::unique_ptr<AlsaLibrary> load() {
        void* handle = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return nullptr;
        std::unique_ptr<AlsaLibrary> alsa(new AlsaLibrary(handle));
        bool found = true;
#define DUNVIK_ALSA_FIND(name)                                              \
    alsa->name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
    found = found && alsa->name != nullptr;
        DUNVIK_ALSA_FUNCTIONS(DUNVIK_ALSA_FIND)
#undef DUNVIK_ALSA_FIND
        if (!found) return nullptr;
        alsa->snd_lib_error_set_handler(&ignoreAlsaError);
        return alsa;
    }
    ~AlsaLibrary() {
        // The configuration alsa-lib keeps for later opens goes first, then the library.
        if (snd_config_update_free_global != nullptr) snd_config_update_free_global();
        dlclose(handle_);
    }
    AlsaLibrary(const AlsaLibrary&) = delete;
    AlsaLibrary& operator=(const AlsaLibrary&) = delete;

#define DUNVIK_ALSA_POINTER(name) decltype(&::name) name = nullptr;
    DUNVIK_ALSA_FUNCTIONS(DUNVIK_ALSA_POINTER)
#undef DUNVIK_ALSA_POINTER

private:
    explicit AlsaLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

struct PcmCloser {
    const AlsaLibrary& alsa;
    snd_pcm_t* pcm;
    ~PcmCloser() {
        alsa.snd_pcm_drop(pcm);
        alsa.snd_pcm_close(pcm);
    }
};

}  // namespace

struct AlsaSink::Impl {
    Impl(Clock& c, std::string d, int volumePercent)
        : clock(c), device(std::move(d)), amplitude(sound::amplitudeForVolume(volumePercent)) {}

    void run();
    void play();
    // Once the audio thread has ended for want of a device: its memory goes back.
    void forgetThread();
    // Takes the tones that arrived; false once the sink is stopping.
    bool collect(sound::SquareWaveRenderer& renderer);
    // Sleeps up to `samples` of time unless the sink stops first.
    void pause(std::int64_t samples);

    Clock& clock;
    std::atomic<std::int64_t> caughtUpAt{-1};  // in nanoseconds of the clock
    const std::string device;
    const int amplitude;
    std::thread thread;

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<ScheduledTone> incoming;  // guarded by mutex
    bool stopping = false;                // guarded by mutex
    bool silent = false;                  // guarded by mutex: no device, tones are dropped
    std::vector<ScheduledTone> taken;     // the audio thread's own
};

bool AlsaSink::Impl::collect(sound::SquareWaveRenderer& renderer) {
    {
        std::lock_guard lock(mutex);
        if (stopping) return false;
        std::swap(taken, incoming);
    }
    for (const ScheduledTone& tone : taken) renderer.add(tone);
    taken.clear();
    return true;
}

void AlsaSink::Impl::pause(std::int64_t samples) {
    const auto duration = std::chrono::microseconds(samples * 1'000'000 / kSampleRate);
    std::unique_lock lock(mutex);
    wake.wait_for(
        lock,
        std::min<std::chrono::microseconds>(duration, std::chrono::milliseconds(kWaitMilliseconds)),
        [this] { return stopping; });
}

void AlsaSink::Impl::forgetThread() {
    thread.join();
#ifdef __GLIBC__
    // Hand back the pages of what alsa-lib held, so that a run with no device to play on keeps
    // no memory for it.
    malloc_trim(0);
#endif
}

void AlsaSink::Impl::run() {
    try {
        play();
    } catch (...) {
        // Out of memory in the audio thread: the game goes on without sound.
    }
    std::lock_guard lock(mutex);
    silent = true;
    incoming.clear();
}

void AlsaSink::Impl::play() {
    const std::unique_ptr<AlsaLibrary> loaded = AlsaLibrary::load();
    if (!loaded) return;
    const AlsaLibrary& alsa = *loaded;
    snd_pcm_t* pcm = nullptr;
    // Without NONBLOCK a card in use by another program would hold the open.
    if (alsa.snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        return;
    }
    const PcmCloser closer{alsa, pcm};
    if (alsa.snd_pcm_nonblock(pcm, 0) < 0) return;
    if (alsa.snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                kSampleRate, 1, kBufferMicroseconds) < 0) {
        return;
    }
    snd_pcm_uframes_t bufferFrames = 0;
    snd_pcm_uframes_t periodFrames = 0;
    if (alsa.snd_pcm_get_params(pcm, &bufferFrames, &periodFrames) < 0 || periodFrames == 0) {
        return;
    }
    const auto period = static_cast<std::int64_t>(periodFrames);
    const auto latency = static_cast<std::int64_t>(bufferFrames) + kMarginSamples;

    sound::SquareWaveRenderer renderer(amplitude);
    sound::TimelineFollower follower(period);
    std::vector<std::int16_t> timeline(periodFrames + 1);
    std::vector<std::int16_t> out(periodFrames);

    while (collect(renderer)) {
        const int ready = alsa.snd_pcm_wait(pcm, kWaitMilliseconds);
        if (ready == 0) continue;
        snd_pcm_sframes_t avail = 0;
        snd_pcm_sframes_t delay = 0;
        int err = ready < 0 ? ready : alsa.snd_pcm_avail_delay(pcm, &avail, &delay);
        if (err < 0) {
            if (alsa.snd_pcm_recover(pcm, err, 1) < 0) return;
            follower.lose();
            continue;
        }
        if (avail < period) continue;

        // A sample written now is heard after `delay`; it should be heard `latency` after its
        // time on the timeline.
        const Nanoseconds now = clock.now();
        const auto step = follower.next(sampleAt(now) + delay - latency, delay,
                                        alsa.snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING);
        if (step.waitSamples > 0) {
            caughtUpAt.store(now.count());
            pause(step.waitSamples);
            continue;
        }
        const std::int64_t advance = step.advance;
        renderer.render(step.from, std::span(timeline.data(), static_cast<std::size_t>(advance)));
        // Stretch `advance` timeline samples over one period: at most one sample is repeated
        // or left out; none gives silence.
        for (std::int64_t i = 0; i < period; ++i) {
            out[static_cast<std::size_t>(i)] =
                advance == 0 ? 0 : timeline[static_cast<std::size_t>(i * advance / period)];
        }

        std::int64_t done = 0;
        while (done < period) {
            const snd_pcm_sframes_t wrote = alsa.snd_pcm_writei(
                pcm, out.data() + done, static_cast<snd_pcm_uframes_t>(period - done));
            if (wrote < 0) {
                if (alsa.snd_pcm_recover(pcm, static_cast<int>(wrote), 1) < 0) return;
                follower.lose();
                break;
            }
            done += wrote;
        }
    }
}

static_assert(AlsaSink::kDefaultVolume == sound::kDefaultVolumePercent);

AlsaSink::AlsaSink(Clock& clock, std::string device, int volumePercent)
    : impl_(std::make_unique<Impl>(clock, std::move(device), volumePercent)) {}

AlsaSink::~AlsaSink() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    if (impl_->thread.joinable()) impl_->thread.join();
}

void AlsaSink::start() {
    if (impl_->thread.joinable()) return;
#ifdef __GLIBC__
    // One heap for the game and its audio thread: a heap of the thread's own would keep pages
    // the C library never hands back, even when the thread ends at once for want of a device.
    mallopt(M_ARENA_MAX, 1);
#endif
    try {
        impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    } catch (const std::system_error&) {
        std::lock_guard lock(impl_->mutex);
        impl_->silent = true;
        impl_->incoming.clear();
    }
}

Nanoseconds AlsaSink::caughtUpAt() const {
    return Nanoseconds{impl_->caughtUpAt.load()};
}

void AlsaSink::schedule(const ScheduledTone& tone) {
    std::unique_lock lock(impl_->mutex);
    if (impl_->silent) {
        lock.unlock();
        if (impl_->thread.joinable()) impl_->forgetThread();
        return;
    }
    if (impl_->incoming.size() >= kMaxWaitingTones) {
        impl_->incoming.erase(impl_->incoming.begin());
    }
    impl_->incoming.push_back(tone);
}

}  // namespace dunvik

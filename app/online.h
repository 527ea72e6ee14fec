// A ranked live run: the server gives the seed, the game's lines go to it as they are made, from
// a thread of their own so that no tick waits for the network, and at the end it tells the ranks.
// The HTTP client library is loaded only here, as the sound library is loaded only for sound.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/clock.h"
#include "console/keyboard.h"
#include "console/result.h"

namespace dunvik {

class HttpClient;

// Watches a live run from the score server: its lines as they come, for a replay on the
// terminal that catches up at once and then follows at the game's pace.
class RunStream {
public:
    // `target` is URL/ID. Fails with a line for the player when the server cannot be reached
    // or will not show the run.
    static Result<std::unique_ptr<RunStream>> open(const std::string& target);
    // The runs under way at the server at `url`, a line each (id, name, skill, score, level and
    // the target that watches it).
    static Result<std::string> list(const std::string& url);
    ~RunStream();
    RunStream(const RunStream&) = delete;
    RunStream& operator=(const RunStream&) = delete;

    // Waits (at most `wait`) for lines after the first `taken`; appends them. False once the
    // stream has ended and every line was taken.
    bool take(std::vector<std::string>& lines, std::size_t taken, std::chrono::milliseconds wait);
    std::string name() const;
    // Why the run ended (its result), once the stream said so.
    std::string ending() const;
    // Why the stream ended before the run did (it was lost and could not be found again);
    // empty otherwise.
    std::string problem() const;
    // How many of the lines were the run's past when they came: a stream's first event brings
    // the run so far at once, and a watcher goes through it without waiting.
    std::size_t pastLines() const;
    // True while a cut stream is being asked for again.
    bool reconnecting() const;

private:
    // How long a cut stream is asked for again, and how often: a run silent for 30 s ends.
    static constexpr std::chrono::seconds kStreamLostAfter{35};
    static constexpr std::chrono::seconds kStreamRetry{1};

    RunStream() = default;
    void follow();
    void onData(const char* data, std::size_t size);

    std::unique_ptr<HttpClient> http_;
    std::string url_;
    mutable std::mutex mutex_;
    std::condition_variable came_;
    std::string pending_;  // bytes of an event not yet whole
    std::vector<std::string> lines_;
    std::string name_;
    std::string ending_;
    std::size_t heard_ = 0;     // bytes of the stream so far, over all its connections
    std::size_t repeated_ = 0;  // lines of a new connection's first event already taken
    std::size_t past_ = 0;
    bool firstLines_ = false;
    bool endSeen_ = false;
    bool reconnecting_ = false;
    bool ended_ = false;
    std::string problem_;
    std::atomic<bool> closing_{false};
    std::thread reader_;
};

// Counts the polls a keyboard has answered, for another thread to read: the recorder inside it
// has written each poll's line by the time it counts.
class CountedKeys : public Keyboard {
public:
    explicit CountedKeys(Keyboard& inner) : inner_(inner) {}
    std::string pollKey() override {
        std::string key = inner_.pollKey();
        polls_.fetch_add(1, std::memory_order_release);
        return key;
    }
    void idle() override { inner_.idle(); }
    long polls() const { return polls_.load(std::memory_order_acquire); }

private:
    Keyboard& inner_;
    std::atomic<long> polls_{0};
};

class OnlineRun {
public:
    // Asks the server at `url` for a run; fails with a line for the player when it cannot.
    static Result<std::unique_ptr<OnlineRun>> start(const std::string& url,
                                                    const std::string& name);
    ~OnlineRun();
    OnlineRun(const OnlineRun&) = delete;
    OnlineRun& operator=(const OnlineRun&) = delete;

    std::uint16_t seed() const { return seed_; }
    // Where the recorder writes the run's lines.
    std::FILE* recording() const { return file_; }
    // Starts sending: the polls made so far, and the game's clock that stands still in a stop.
    void begin(const CountedKeys& polls, const StoppableTime& time);
    // The keyboard and the clock given to begin() go away: the count they had is kept.
    void release();
    // The game stops now (Ctrl-Z): the stop line goes at once, waited for a moment.
    void stopNow();
    // Sends what is left, the end line included, and waits a little for the server's last
    // answer; what to tell the player.
    std::string finish();

private:
    OnlineRun() = default;
    void send();
    bool post(bool last);
    // Wakes the sender; a wake that comes before it waits is kept in the pipe.
    void nudge();
    // The sender's wait: until a nudge, or `ms` have passed.
    void rest(std::unique_lock<std::mutex>& lock, int ms);
    static long write(void* cookie, const char* data, std::size_t size);

    std::unique_ptr<HttpClient> http_;
    std::string base_;
    std::string token_;
    std::string runId_;
    std::uint16_t seed_ = 0;
    std::FILE* file_ = nullptr;

    std::mutex mutex_;
    std::condition_variable wake_;
    int wakePipe_[2] = {-1, -1};
    std::string text_;  // what the recorder wrote and the sender has not yet split into lines
    std::vector<std::string> lines_;
    std::size_t acked_ = 0;  // lines the server has taken
    bool finishing_ = false;
    bool stopAcked_ = false;
    std::string lastAnswer_;
    std::string problem_;
    const CountedKeys* polls_ = nullptr;
    long finalPolls_ = 0;
    const StoppableTime* time_ = nullptr;
    std::thread sender_;
};

}  // namespace dunvik

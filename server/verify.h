// Verifying a demo: its replay, with the code of `--headless`, tells which games reached game
// over and with what. The server runs it in worker processes of its own, so a demo that crashes
// or hangs the replay costs a worker, never the server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/headless_replay.h"
#include "server/score_store.h"

namespace dunvik::scores {

// A five-minute game is a few thousand ticks and replays in milliseconds; these bound what a
// made-up demo may ask of the server. No demo may ask for more than the longest sitting a person
// could play: six hours of the game's own time, prompts and the stop loop included. No step of
// the game is shorter than 20 ms of that time (a tick or a stop-loop step at 400 %; a prompt waits
// 250 ms a poll), so six hours are at most 1,080,000 steps, which replay in about a second.
inline constexpr std::chrono::hours kPlayTimeCap{6};
inline constexpr long kTickCap = 1'080'000;  // ticks and stop-loop steps: six hours at 400 %
inline constexpr long kPollCap = 2'000'000;  // those, the prompts' and the keys' polls
inline constexpr std::chrono::milliseconds kTimeBudget{5000};

struct VerifyLimits {
    long tickCap = kTickCap;
    long pollCap = kPollCap;
    Nanoseconds playTimeCap = kPlayTimeCap;
    std::chrono::milliseconds timeBudget = kTimeBudget;
};

enum class Verdict {
    Verified,   // the games are in `games` (perhaps none reached game over)
    Refused,    // the demo does not parse (400)
    OverLimit,  // the replay ran past the tick cap or the time budget (422)
    Failed,     // the replay stopped without an answer (500)
    Busy,       // every worker is busy and the queue is full (503)
};

struct Verification {
    Verdict verdict = Verdict::Failed;
    std::string reason;
    std::vector<VerifiedGame> games;  // daily is the caller's to fill in
};

// Replays a demo here, in this process.
Verification verifyDemo(const DemoRecording& demo, const VerifyLimits& limits);

class Verifier {
public:
    virtual ~Verifier() = default;
    virtual Verification verify(const std::string& demoText) = 0;
};

// Verifies in this process: for tests, and for the worker itself.
class LocalVerifier : public Verifier {
public:
    explicit LocalVerifier(VerifyLimits limits = {}) : limits_(limits) {}
    Verification verify(const std::string& demoText) override;

private:
    VerifyLimits limits_;
};

// The worker's side: reads demos from standard input and answers each on standard output,
// until standard input ends. Returns the program's exit status.
int runVerifyWorker(const VerifyLimits& limits);

// Worker processes running `program --verify-worker`, each verifying one demo at a time. A
// demo waits while every worker is busy; past `queueLimit` waiting demos the answer is Busy.
class VerifierPool : public Verifier {
public:
    VerifierPool(std::string program, int workers, int queueLimit, VerifyLimits limits);
    ~VerifierPool() override;
    VerifierPool(const VerifierPool&) = delete;
    VerifierPool& operator=(const VerifierPool&) = delete;
    Verification verify(const std::string& demoText) override;

private:
    struct Worker {
        pid_t pid = -1;
        int socket = -1;  // the demo goes in, the answer comes out
    };
    bool start(Worker& worker);
    void stop(Worker& worker);
    Verification ask(Worker& worker, const std::string& demoText);

    std::string program_;
    int queueLimit_;
    VerifyLimits limits_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<Worker> idle_;
    int waiting_ = 0;
};

}  // namespace dunvik::scores

// A demo replayed as its lines come: the game runs on a thread of its own and waits at the
// furthest poll the lines so far reach, so that each new batch goes on from where the last one
// left the game instead of replaying the run from its start.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_replay.h"
#include "app/play_log.h"
#include "console/demo.h"
#include "game/game.h"
#include "game/game_state.h"

namespace dunvik {

// A game of the run that reached game over, with the text of what it played (app/play_log.h),
// the same as a replay of the run's demo gives it: what makes it this game.
struct LiveGame {
    GameSummary summary;
    std::string play;
};

// Where the replay stands after a batch of lines.
struct LiveProgress {
    long polls = 0;        // polls replayed
    Nanoseconds clock{0};  // the game's clock when it made the last of them
    // The game's clock when it asks for the next poll: between the two the game waits (a tick's
    // pace, an animation), and the run, told of the last poll, may be anywhere in that wait.
    Nanoseconds next{0};
    bool inPlay = false;          // between a game's first tick and its game over
    bool finished = false;        // the run's end line was reached, or the replay stopped
    std::string failure;          // why the replay stopped before the end line; empty otherwise
    GameState state;              // the game's state there (score, level, skill)
    std::vector<LiveGame> games;  // the games that reached game over in this batch
};

class LiveReplay {
public:
    // The recording's header (seed, speed, best scores); its keys are fed later.
    LiveReplay(const DemoRecording& header, ReplayLimits limits = {});
    ~LiveReplay();
    LiveReplay(const LiveReplay&) = delete;
    LiveReplay& operator=(const LiveReplay&) = delete;

    // Adds the keys of a batch and how far the run has polled (`reached`; with `total`, the end
    // line's count), and plays on until the game waits for a poll beyond them. The game's clock
    // may not pass `clockLimit`: a run ahead of it stops with a failure.
    LiveProgress feed(const std::vector<DemoKey>& keys, long reached, std::optional<long> total,
                      Nanoseconds clockLimit);
    // The screen as the replay left it; only between feeds.
    const TextScreen& screen() const { return screen_; }

private:
    class FedKeys;
    void play();

    DemoRecording header_;
    ReplayLimits limits_;
    TextScreen screen_;

    std::mutex mutex_;
    std::condition_variable changed_;
    // Fed by the caller.
    std::vector<DemoKey> keys_;
    std::size_t nextKey_ = 0;
    long reached_ = 0;
    std::optional<long> total_;
    Nanoseconds clockLimit_{0};
    bool cancelled_ = false;
    // Kept by the game's thread.
    long polls_ = 0;
    long ticks_ = 0;
    bool waiting_ = false;
    bool done_ = false;
    bool inPlay_ = false;
    Nanoseconds clock_{0};
    Nanoseconds next_{0};
    Nanoseconds lastPollClock_{0};
    std::string failure_;
    std::vector<LiveGame> games_;
    GameState state_;

    std::thread thread_;
};

}  // namespace dunvik

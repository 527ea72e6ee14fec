// The live replay: the game on its own thread, a keyboard that waits for the next batch, and a
// virtual clock that only the recorded polls move.
#include "app/live_replay.h"

#include <utility>

#include "console/console.h"
#include "console/console_errors.h"
#include "console/virtual_platform.h"
#include "game/high_score_file.h"
#include "game/pacing.h"

namespace dunvik {

namespace {

// Unwinds the game's thread when the replay is dropped.
struct Cancelled {};

struct Stopped {
    std::string why;
};

}  // namespace

// Gives the fed keys poll by poll and waits at the furthest poll fed so far.
class LiveReplay::FedKeys : public Keyboard {
public:
    FedKeys(LiveReplay& replay, VirtualPlatform& clock) : r_(replay), clock_(clock) {}

    std::string pollKey() override {
        std::unique_lock lock(r_.mutex_);
        while (true) {
            if (r_.cancelled_) throw Cancelled{};
            if (r_.total_ && r_.polls_ >= *r_.total_) throw InputExhausted{};
            if (r_.polls_ < r_.reached_) break;
            r_.waiting_ = true;
            r_.clock_ = r_.lastPollClock_;
            r_.next_ = clock_.now();
            r_.state_ = *state;
            r_.changed_.notify_all();
            r_.changed_.wait(lock);
            r_.waiting_ = false;
        }
        ++r_.polls_;
        r_.lastPollClock_ = clock_.now();
        if (r_.limits_.maxPolls > 0 && r_.polls_ > r_.limits_.maxPolls) {
            throw Stopped{"the run is longer than " + std::to_string(r_.limits_.maxPolls) +
                          " polls"};
        }
        if (clock_.now() > r_.clockLimit_) {
            throw Stopped{"the game's clock ran ahead of the server's"};
        }
        if (r_.nextKey_ < r_.keys_.size() && r_.keys_[r_.nextKey_].poll == r_.polls_) {
            return r_.keys_[r_.nextKey_++].key;
        }
        return "";
    }
    void idle() override { clock_.idle(); }

    const GameState* state = nullptr;

private:
    LiveReplay& r_;
    VirtualPlatform& clock_;
};

LiveReplay::LiveReplay(const DemoRecording& header, ReplayLimits limits)
    : header_(header), limits_(limits) {
    header_.keys.clear();
    header_.totalPolls.reset();
    thread_ = std::thread([this] { play(); });
}

LiveReplay::~LiveReplay() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void LiveReplay::play() {
    VirtualPlatform clock;
    clock.setIdlePollLimit(0);
    HighScoreFile scores(headerOf(header_.highScores));
    FedKeys keys(*this, clock);
    Console console(screen_, keys, clock, {});
    Game game(console, scores, PaceSettings::forSpeed(header_.speedPercent));
    keys.state = &game.s;
    game.setSeed(header_.seed);
    // The observers run on this thread while the caller waits for it, under no lock: the
    // caller reads what they keep only once this thread waits again, under the lock.
    game.setTickObserver([&] {
        ++ticks_;
        if (limits_.maxTicks > 0 && ticks_ > limits_.maxTicks) {
            throw Stopped{"the run plays more than " + std::to_string(limits_.maxTicks) + " ticks"};
        }
        inPlay_ = true;
    });
    // What each game played, as an upload's replay sees it, so that a game has one identity
    // whether it was played live or uploaded.
    PlayLog play(header_.seed);
    game.setGameStartObserver([&] { play.gameStarts(game.s, console.randomState()); });
    game.setTickPlayObserver([&](const TickPlay& tick) { play.tick(tick); });
    game.setGameOverObserver([&](const GameSummary& summary) {
        inPlay_ = false;
        play.gameOver(summary);
        games_.push_back({summary, std::string(play.gameText(play.games() - 1))});
    });
    std::string failure;
    try {
        game.run();
    } catch (const Cancelled&) {
        return;
    } catch (const InputExhausted&) {
        // The end line's poll was reached.
    } catch (const Stopped& stopped) {
        failure = stopped.why;
    } catch (const FatalError& error) {
        failure = error.what();
    }
    std::unique_lock lock(mutex_);
    if (failure.empty()) {
        // The game left (X at a prompt): the end line should follow, with no poll after it.
        waiting_ = true;
        clock_ = clock.now();
        next_ = clock_;
        state_ = game.s;
        changed_.notify_all();
        changed_.wait(lock, [&] { return cancelled_ || total_ || reached_ > polls_; });
        waiting_ = false;
        if (cancelled_) return;
        if (reached_ > polls_ || (total_ && *total_ != polls_)) {
            failure = "the run goes on after the game ended";
        }
    }
    failure_ = failure;
    clock_ = clock.now();
    next_ = clock_;
    state_ = game.s;
    done_ = true;
    changed_.notify_all();
}

LiveProgress LiveReplay::feed(const std::vector<DemoKey>& keys, long reached,
                              std::optional<long> total, Nanoseconds clockLimit) {
    std::unique_lock lock(mutex_);
    keys_.insert(keys_.end(), keys.begin(), keys.end());
    reached_ = std::max(reached_, reached);
    if (total) total_ = total;
    clockLimit_ = clockLimit;
    changed_.notify_all();
    changed_.wait(lock, [&] { return done_ || (waiting_ && polls_ >= reached_ && !total_); });
    // The keys played are no longer needed.
    keys_.erase(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(nextKey_));
    nextKey_ = 0;
    LiveProgress p;
    p.polls = polls_;
    p.clock = clock_;
    p.next = next_;
    p.inPlay = inPlay_;
    p.finished = done_;
    p.failure = failure_;
    p.state = state_;
    p.games = std::move(games_);
    games_.clear();
    return p;
}

}  // namespace dunvik

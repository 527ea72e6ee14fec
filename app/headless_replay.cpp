// The headless replay: the recorded keys, a virtual clock, the game, and limits for strangers'
// recordings.
#include "app/headless_replay.h"

#include <utility>

#include "console/console.h"
#include "console/console_errors.h"
#include "console/virtual_platform.h"
#include "game/high_score_file.h"
#include "game/pacing.h"

namespace dunvik {

namespace {

// A limit of the replay was reached; unwinds the game like the end of the recording.
struct LimitReached {
    std::string what;
};

// Counts the polls and watches the machine's time, so that no recording keeps a replay busy
// beyond its limits.
class LimitedKeys : public Keyboard {
public:
    LimitedKeys(Keyboard& inner, Clock& clock, const ReplayLimits& limits)
        : inner_(inner), clock_(clock), limits_(limits), start_(std::chrono::steady_clock::now()) {}
    std::string pollKey() override {
        if (limits_.endSignal != nullptr && *limits_.endSignal != 0) {
            throw Interrupted{*limits_.endSignal};
        }
        ++polls_;
        if (limits_.maxPolls > 0 && polls_ > limits_.maxPolls) {
            throw LimitReached{"the recording is longer than " + std::to_string(limits_.maxPolls) +
                               " polls"};
        }
        // Every step of the game, at prompts, in play and in the stop loop, moves the virtual
        // clock on, so its time bounds them all.
        if (limits_.maxPlayTime.count() > 0 && clock_.now() > limits_.maxPlayTime) {
            throw LimitReached{
                "the recording plays longer than " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::minutes>(limits_.maxPlayTime).count()) +
                " minutes of the game's time"};
        }
        // The machine's clock is read only now and then: a poll costs a few nanoseconds.
        if (limits_.timeBudget.count() > 0 && polls_ % 4096 == 1 &&
            std::chrono::steady_clock::now() - start_ > limits_.timeBudget) {
            throw LimitReached{"the replay took longer than its time budget"};
        }
        return inner_.pollKey();
    }
    void idle() override { inner_.idle(); }

private:
    Keyboard& inner_;
    Clock& clock_;
    const ReplayLimits& limits_;
    std::chrono::steady_clock::time_point start_;
    long polls_ = 0;
};

}  // namespace

HeadlessRun replayHeadless(const DemoRecording& demo, const ReplayLimits& limits,
                           std::vector<ToneSink*> sinks) {
    HeadlessRun run;
    VirtualPlatform clock;
    clock.setIdlePollLimit(0);
    HighScoreFile scores(headerOf(demo.highScores));
    DemoPlayer player(demo, &clock);  // the clock moves at prompts as the run's did
    LimitedKeys keys(player, clock, limits);
    Console console(run.screen, keys, clock, std::move(sinks));
    Game game(console, scores, PaceSettings::forSpeed(demo.speedPercent));
    game.setSeed(demo.seed);
    run.play = PlayLog(demo.seed);
    game.setStepObserver([&] {
        ++run.ticks;
        if (limits.maxTicks > 0 && run.ticks > limits.maxTicks) {
            throw LimitReached{"the recording plays more than " + std::to_string(limits.maxTicks) +
                               " ticks (each step of the stop loop counts as one)"};
        }
    });
    game.setGameStartObserver([&] { run.play.gameStarts(game.s, console.randomState()); });
    game.setTickPlayObserver([&](const TickPlay& play) { run.play.tick(play); });
    game.setGameOverObserver([&](const GameSummary& summary) {
        run.games.push_back(summary);
        run.play.gameOver(summary);
    });
    try {
        game.run();
    } catch (const InputExhausted&) {
        // The recorded run ended here.
    } catch (const LimitReached& limit) {
        run.failure = limit.what;
        run.overLimit = true;
    } catch (const FatalError& error) {
        run.failure = error.what();
    }
    run.state = game.s;
    run.polls = player.polls();
    return run;
}

}  // namespace dunvik

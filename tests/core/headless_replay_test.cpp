// The headless replay: every finished game it reports, the recorded speed, the day's board, and
// the limits that keep a stranger's recording from running forever.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/headless_replay.h"
#include "console/console_errors.h"
#include "console/daily.h"
#include "console/virtual_platform.h"
#include "tests/core/game_fixture.h"

namespace dunvik {
namespace {

using testing::StopAfter;

struct Recorded {
    std::string demo;
    std::vector<GameSummary> games;
};

// Plays several games live at a speed, answering the prompts now and then and otherwise standing
// still so that the enemies end each game, and records the run.
Recorded recordGames(int speedPercent, long polls) {
    VirtualPlatform clock;
    clock.setIdlePollLimit(0);
    clock.typeKeys({"n", "n", "1"});
    Random bot;
    bot.seedRandom(7);
    clock.setKeySource([&]() -> std::string {
        const float r = bot.randomUnit();
        if (r < 0.004f) return "\r";
        if (r < 0.008f) return std::string(1, "123"[static_cast<int>(bot.randomUnit() * 3)]);
        if (r < 0.03f) return std::string(1, "HPMK "[static_cast<int>(bot.randomUnit() * 5)]);
        return "";
    });
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    DemoRecorder recorder(clock, out);
    recorder.writeHeader(4242, {}, speedPercent);
    StopAfter stop(recorder, polls);
    TextScreen screen;
    Console console(screen, stop, clock);
    HighScoreFile scores;
    Game game(console, scores, PaceSettings::forSpeed(speedPercent));
    game.setSeed(4242);
    Recorded recorded;
    game.setGameOverObserver([&](const GameSummary& g) { recorded.games.push_back(g); });
    try {
        game.run();
    } catch (const InputExhausted&) {
    }
    recorder.finish("signal 2");
    std::fclose(out);
    recorded.demo.assign(text, size);
    std::free(text);
    return recorded;
}

DemoRecording parsed(const std::string& text) {
    Result<DemoRecording> demo = parseDemo(text, "run.demo");
    EXPECT_EQ(demo.reason(), "");
    return demo.value();
}

void expectSameGames(const std::vector<GameSummary>& replayed,
                     const std::vector<GameSummary>& live) {
    ASSERT_EQ(replayed.size(), live.size());
    for (std::size_t i = 0; i < live.size(); ++i) {
        EXPECT_EQ(replayed[i].skill, live[i].skill) << "game " << i;
        EXPECT_EQ(replayed[i].score, live[i].score) << "game " << i;
        EXPECT_EQ(replayed[i].level, live[i].level) << "game " << i;
        EXPECT_EQ(replayed[i].ticks, live[i].ticks) << "game " << i;
        EXPECT_EQ(replayed[i].played, live[i].played) << "game " << i;
        EXPECT_EQ(replayed[i].newBest, live[i].newBest) << "game " << i;
    }
}

TEST(HeadlessReplay, ReportsEveryGameThatReachedGameOverAsTheLiveRunPlayedIt) {
    const Recorded live = recordGames(100, 60000);
    ASSERT_GE(live.games.size(), 3u) << "the bot should finish several games";
    // The first game beats the empty table; a later one that does not beat it is no new best.
    EXPECT_TRUE(live.games.front().newBest);
    const HeadlessRun run = replayHeadless(parsed(live.demo));
    EXPECT_EQ(run.failure, "");
    expectSameGames(run.games, live.games);
    for (const GameSummary& g : run.games) {
        EXPECT_GE(g.skill, 1);
        EXPECT_LE(g.skill, 3);
        EXPECT_GT(g.ticks, 0);
        EXPECT_EQ(g.colOffset, 0);
        EXPECT_FALSE(g.colour);
    }
}

TEST(HeadlessReplay, KeepsTheRecordedSpeedAndOlderDemosPlayAtTheNormalOne) {
    const Recorded fast = recordGames(400, 20000);
    ASSERT_FALSE(fast.games.empty());
    ASSERT_NE(fast.demo.find("\nspeed 400\n"), std::string::npos);
    expectSameGames(replayHeadless(parsed(fast.demo)).games, fast.games);

    // The same keys without the speed line are a demo of the normal speed: the same games,
    // longer on the clock (not four times: tones keep their length at every speed).
    std::string older = fast.demo;
    older.erase(older.find("speed 400\n"), 10);
    const HeadlessRun normal = replayHeadless(parsed(older));
    ASSERT_EQ(normal.games.size(), fast.games.size());
    EXPECT_EQ(normal.games[0].score, fast.games[0].score);
    EXPECT_GT(normal.games[0].played, fast.games[0].played * 2);
}

TEST(HeadlessReplay, StopsAtItsLimitsAndSaysWhich) {
    const DemoRecording demo = parsed(recordGames(100, 20000).demo);
    struct Case {
        ReplayLimits limits;
        const char* says;
    };
    const Case cases[] = {
        {{.maxTicks = 50}, "more than 50 ticks"},
        {{.maxPolls = 100}, "longer than 100 polls"},
        {{.timeBudget = std::chrono::nanoseconds(1)}, "time budget"},
    };
    for (const Case& c : cases) {
        const HeadlessRun run = replayHeadless(demo, c.limits);
        EXPECT_TRUE(run.overLimit) << c.says;
        EXPECT_NE(run.failure.find(c.says), std::string::npos) << run.failure;
        EXPECT_TRUE(run.games.empty());
    }
    // A recording that claims more polls than it could ever have played still ends in a budget.
    DemoRecording endless =
        parseDemo("DUNVIK-DEMO 1\nseed 1\nend 100000000000 exit\n", "e.demo").value();
    const HeadlessRun run = replayHeadless(endless, {.timeBudget = std::chrono::milliseconds(50)});
    EXPECT_TRUE(run.overLimit);
}

// A signal noted while the replay writes its sound stops it at its next poll, so that the program
// can finish the file; without one, every tone of the run is written.
TEST(HeadlessReplay, AnEndingSignalStopsItAtItsNextPoll) {
    const DemoRecording demo = parsed(recordGames(100, 20000).demo);
    struct CountingSink : ToneSink {
        void schedule(const ScheduledTone&) override {
            if (++tones == signalAt) *endSignal = SIGTERM;
        }
        long tones = 0;
        long signalAt = 0;
        volatile std::sig_atomic_t* endSignal = nullptr;
    };
    volatile std::sig_atomic_t endSignal = 0;
    ReplayLimits limits;
    limits.endSignal = &endSignal;

    CountingSink whole;
    whole.endSignal = &endSignal;
    EXPECT_EQ(replayHeadless(demo, limits, {&whole}).failure, "");
    ASSERT_GT(whole.tones, 2000) << "the run should sound for a while";

    endSignal = 0;
    CountingSink cut;
    cut.endSignal = &endSignal;
    cut.signalAt = 1000;
    try {
        replayHeadless(demo, limits, {&cut});
        ADD_FAILURE() << "the replay went on to its end after the signal";
    } catch (const Interrupted& interrupted) {
        EXPECT_EQ(interrupted.signalNumber, SIGTERM);
    }
    // At most the tones of the tick under way follow (a game's end sounds 511 at once).
    EXPECT_LE(cut.tones, cut.signalAt + 511);
}

TEST(DemoHeader, TheSpeedAndTheDayComeBeforeTheKeysOnceEach) {
    const DemoRecording r =
        parsed("DUNVIK-DEMO 1\nseed 9\nspeed 250\ndaily 2026-12-21\nk 2 59\nend 3 exit\n");
    EXPECT_EQ(r.speedPercent, 250);
    EXPECT_EQ(r.daily, "2026-12-21");
    EXPECT_EQ(parsed("DUNVIK-DEMO 1\nseed 9\n").speedPercent, 100);
    EXPECT_FALSE(parsed("DUNVIK-DEMO 1\nseed 9\n").daily);

    const std::pair<const char*, const char*> bad[] = {
        {"DUNVIK-DEMO 1\nseed 1\nspeed 24\n", "d.demo:3: a speed is a whole number from 25 to 400"},
        {"DUNVIK-DEMO 1\nseed 1\nspeed 401\n", "d.demo:3: a speed is"},
        {"DUNVIK-DEMO 1\nseed 1\nspeed 100\nspeed 100\n", "d.demo:4: the speed must come once"},
        {"DUNVIK-DEMO 1\nseed 1\nk 2 59\nspeed 100\n", "d.demo:4: the speed must come once"},
        {"DUNVIK-DEMO 1\nseed 1\ndaily 2026-02-30\n", "d.demo:3: a day is a date"},
        {"DUNVIK-DEMO 1\nseed 1\ndaily 21.12.2026\n", "d.demo:3: a day is a date"},
        {"DUNVIK-DEMO 1\nseed 1\ndaily 2026-12-21\ndaily 2026-12-21\n", "d.demo:4: the day must"},
    };
    for (const auto& [text, error] : bad) {
        const auto result = parseDemo(text, "d.demo");
        EXPECT_EQ(result.reason().rfind(error, 0), 0u) << text << " gave: " << result.reason();
    }
}

TEST(DailyBoard, EachDayHasItsOwnSeedFromItsDate) {
    // The documented function: days since 1970-01-01 times 40503, low 16 bits.
    EXPECT_EQ(dailySeed("1970-01-01"), 0);
    EXPECT_EQ(dailySeed("1970-01-02"), 40503);
    EXPECT_EQ(dailySeed("2026-12-21"), static_cast<std::uint16_t>(20808L * 40503L));
    EXPECT_EQ(dayNumber("2026-12-21"), 20808);
    EXPECT_NE(dailySeed("2026-12-21"), dailySeed("2026-12-22"));
    EXPECT_FALSE(dayNumber("2026-13-01"));
    EXPECT_FALSE(dayNumber("2026-12-1"));
    EXPECT_FALSE(dayNumber("2026-12-01x"));
    // UTC, whatever the local zone: one second before and at midnight.
    EXPECT_EQ(utcDate(20808L * 86400 - 1), "2026-12-20");
    EXPECT_EQ(utcDate(20808L * 86400), "2026-12-21");
}

}  // namespace
}  // namespace dunvik

// Whole games played by a bot that presses random keys, over many seeds, on every display: the
// rules of the world must hold after every tick, and every game must end in a capture and come
// back through the game-over screen.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/core/game_fixture.h"
#include "tests/soak/soak_bot.h"

namespace dunvik::testing {
namespace {

using soak::Display;

// What the soak counts, and what only these games look at.
struct RunReport {
    soak::Coverage seen;
    int colourQuestions = 0;
    int respawns = 0;
};

// Plays `games` games with one seed on one display, checking the world after every tick.
RunReport playGames(std::uint16_t seed, Display display, int games) {
    VirtualGame run;
    TextScreen& screen = run.screen;
    GameState& s = run.s;
    run.platform.setIdlePollLimit(100000);
    run.game.setSeed(seed);

    RunReport report;
    Random bot;
    bot.seedRandom(static_cast<std::uint16_t>(seed + 1000));
    bool atGameOver = false;
    bool firstTickOfGame = true;
    run.platform.setKeySource([&]() -> std::string {
        switch (soak::whatIsAsked(screen, s.colOffset)) {
            case soak::Asked::GameOver:
                if (atGameOver) return "";
                atGameOver = true;
                ++report.seen.gamesOver;
                firstTickOfGame = true;
                return report.seen.gamesOver == games ? "x" : "\r";
            case soak::Asked::ColourQuestion:
                ++report.colourQuestions;
                return display == Display::Colour ? "y" : "n";
            case soak::Asked::MonitorQuestion:
                return display == Display::Wide ? "y" : "n";
            case soak::Asked::SkillPrompt:
                atGameOver = false;
                return std::string(1, static_cast<char>('1' + seed % 3));
            case soak::Asked::Play:
                break;
        }
        atGameOver = false;
        // Play: mostly steering, sometimes a blast, a hold, the stop loop, a stray key, or none.
        static const char* const kKeys[] = {"H", "P", "M", "K", "8", "2", "6", "4",
                                            " ", " ", "/", "*", "a", "",  "",  ""};
        const int pick = floorToInt(bot.randomUnit() * 16);
        return kKeys[pick];
    });

    soak::WorldCheck world(display);
    float lastLevel = 0;
    float lastScore = 0;
    int lastLives = 0;
    run.game.setTickObserver([&] {
        if (::testing::Test::HasFatalFailure()) return;  // one report is enough
        ++report.seen.ticks;
        ASSERT_EQ(world.check(s, screen), "");
        report.seen.powerTicks += s.powerMode;
        // Within a game the level only rises and the score never falls.
        if (firstTickOfGame) {
            firstTickOfGame = false;
        } else {
            ASSERT_GE(s.level, lastLevel);
            ASSERT_GE(s.score, lastScore);
            if (s.level > lastLevel) ++report.seen.levelsCompleted;
            if (s.lives < lastLives || s.level > lastLevel) ++report.respawns;
        }
        lastLives = s.lives;
        lastLevel = s.level;
        lastScore = s.score;
    });
    run.game.run();
    return report;
}

TEST(BotGames, RandomKeysKeepTheWorldIntactAndEveryGameEnds) {
    int games = 0;
    long ticks = 0;
    int respawns = 0;
    int powerTicks = 0;
    for (std::uint16_t seed = 0; seed < 50; ++seed) {
        const Display display = soak::kDisplays[seed % 3];
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << soak::displayName(display));
        const RunReport r = playGames(seed, display, 3);
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(r.seen.gamesOver, 3) << "every game ends in a capture";
        EXPECT_EQ(r.colourQuestions, 1) << "replays ask no display question";
        games += r.seen.gamesOver;
        ticks += r.seen.ticks;
        respawns += r.respawns;
        powerTicks += r.seen.powerTicks;
    }
    EXPECT_EQ(games, 150);
    EXPECT_GT(respawns, 150) << "lives are lost and play goes on";
    EXPECT_GT(powerTicks, 0) << "pills are eaten";
    EXPECT_GT(ticks, 150 * 20);
}

}  // namespace
}  // namespace dunvik::testing

// Whole games played by a bot that presses random keys, over many seeds, with both colour schemes
// and the 80-column screen: the rules of the world must hold after every tick, and every game
// must end in a capture and come back through the game-over screen.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console/console.h"
#include "console/virtual_platform.h"
#include "game/game.h"

namespace dunvik::testing {
namespace {

struct Display {
    const char* name;
    bool colour;
    bool wide;  // only offered when colour is declined
};

constexpr Display kSetups[] = {
    {"colour, 40 columns", true, false},
    {"no colour, 40 columns", false, false},
    {"no colour, 80 columns", false, true},
};

struct RunReport {
    int games = 0;
    int colourQuestions = 0;
    int ticks = 0;
    int respawns = 0;
    int levelsCompleted = 0;
    int powerTicks = 0;
};

// Plays `games` games with one seed and one set-up, checking the world after every tick.
RunReport playGames(std::uint16_t seed, const Display& setup, int games) {
    TextScreen screen;
    VirtualPlatform platform;
    platform.setIdlePollLimit(100000);
    Console con(screen, platform, platform);
    HighScoreFile scores;
    Game game(con, scores);
    game.setSeed(seed);
    GameState& s = game.s;

    RunReport report;
    Random bot;
    bot.seedRandom(static_cast<std::uint16_t>(seed + 1000));
    bool atGameOver = false;
    bool firstTickOfGame = true;
    platform.setKeySource([&]() -> std::string {
        const std::string row17 = screen.rowText(17);
        if (row17.find("GAME OVER - PRESS") != std::string::npos) {
            if (atGameOver) return "";
            atGameOver = true;
            ++report.games;
            firstTickOfGame = true;
            return report.games == games ? "x" : "\r";
        }
        atGameOver = false;
        const std::string row25 = screen.rowText(25);
        if (row25.find("DO YOU WANT COLOR") != std::string::npos) {
            ++report.colourQuestions;
            return setup.colour ? "y" : "n";
        }
        if (row25.find("MONOCHROME") != std::string::npos) return setup.wide ? "y" : "n";
        if (screen.rowText(23).find("SKILL LEVEL") != std::string::npos) {
            return std::string(1, static_cast<char>('1' + seed % 3));
        }
        // Play: mostly steering, sometimes a blast, a hold, the stop loop, a stray key, or none.
        static const char* const kKeys[] = {"H", "P", "M", "K", "8", "2", "6", "4",
                                            " ", " ", "/", "*", "a", "",  "",  ""};
        const int pick = floorToInt(bot.randomUnit() * 16);
        return kKeys[pick];
    });

    int lastLives = 0;
    float lastLevel = 0;
    float lastScore = 0;
    game.setTickObserver([&] {
        if (::testing::Test::HasFatalFailure()) return;  // one report is enough
        ++report.ticks;
        const int off = s.colOffset;
        ASSERT_EQ(off, setup.wide ? 20 : 0);
        ASSERT_EQ(screen.width(), setup.wide ? 80 : 40);
        ASSERT_EQ(s.enemyCount, 3);
        ASSERT_GE(s.playerRow, 3);
        ASSERT_LE(s.playerRow, 22);
        ASSERT_GE(s.playerCol, 2);
        ASSERT_LE(s.playerCol, 39);
        for (int k = 1; k <= 3; ++k) {
            ASSERT_GE(s.enemyRow[k], 3) << "enemy " << k;
            ASSERT_LE(s.enemyRow[k], 22) << "enemy " << k;
            ASSERT_GE(s.enemyCol[k], 2) << "enemy " << k;
            ASSERT_LE(s.enemyCol[k], 39) << "enemy " << k;
        }
        ASSERT_EQ(s.powerMode == 1, s.powerTimer > 0) << "power " << s.powerMode;
        ASSERT_TRUE(s.powerMode == 0 || s.powerMode == 1);
        report.powerTicks += s.powerMode;
        ASSERT_GE(s.lives, 1);
        ASSERT_LE(s.lives, 6);
        ASSERT_EQ(s.captured, 0);
        // The solid border.
        const auto solidAt = [&](int row, int col) {
            return con.readGlyph(row, col + off) == GLYPH_BRICK &&
                   con.readAttribute(row, col + off) == s.solidColor;
        };
        for (int c = 1; c <= 40; ++c) {
            ASSERT_TRUE(solidAt(2, c)) << "row 2, column " << c;
            ASSERT_TRUE(solidAt(23, c)) << "row 23, column " << c;
        }
        for (int r = 3; r <= 22; ++r) {
            ASSERT_TRUE(solidAt(r, 1)) << "row " << r << ", column 1";
            ASSERT_TRUE(solidAt(r, 40)) << "row " << r << ", column 40";
        }
        // On the wide screen nothing is drawn beside the board.
        if (setup.wide) {
            for (int r = 1; r <= 25; ++r) {
                for (const int c : {1, 20, 61, 80}) {
                    ASSERT_EQ(con.readGlyph(r, c), GLYPH_SPACE) << r << "," << c;
                }
            }
        }
        // Lives change only by a capture, the level only upwards, and the score never falls.
        if (firstTickOfGame) {
            firstTickOfGame = false;
        } else {
            ASSERT_GE(s.level, lastLevel);
            ASSERT_GE(s.score, lastScore);
            if (s.level > lastLevel) ++report.levelsCompleted;
            if (s.lives < lastLives || s.level > lastLevel) ++report.respawns;
        }
        lastLives = s.lives;
        lastLevel = s.level;
        lastScore = s.score;
    });
    game.run();
    return report;
}

TEST(BotGames, RandomKeysKeepTheWorldIntactAndEveryGameEnds) {
    int games = 0;
    long ticks = 0;
    int respawns = 0;
    int powerTicks = 0;
    for (std::uint16_t seed = 0; seed < 50; ++seed) {
        const Display& setup = kSetups[seed % 3];
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << setup.name);
        const RunReport r = playGames(seed, setup, 3);
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(r.games, 3) << "every game ends in a capture";
        EXPECT_EQ(r.colourQuestions, 1) << "replays ask no display question";
        games += r.games;
        ticks += r.ticks;
        respawns += r.respawns;
        powerTicks += r.powerTicks;
    }
    EXPECT_EQ(games, 150);
    EXPECT_GT(respawns, 150) << "lives are lost and play goes on";
    EXPECT_GT(powerTicks, 0) << "pills are eaten";
    EXPECT_GT(ticks, 150 * 20);
}

}  // namespace
}  // namespace dunvik::testing

// The capture: the flashing frames with their falling tone, the erase, and what follows the life
// loss: the respawn, or the end of the game with or without a new best score.
#include <cstdint>
#include <string>
#include <vector>

#include "game_fixture.h"

namespace dunvik::testing {
namespace {

class CaptureSequence : public GameFixture {
protected:
    static constexpr int kRow = 12;
    static constexpr int kCol = 20;

    // The player caught on (12, 20) by enemy 2, with the other enemies far away. A soft brick in
    // the first cell the audit reads keeps the level from being completed.
    void caughtOnIncompleteBoard(bool colour = true, bool wide = false) {
        emptyBoard(kRow, kCol, wide ? 20 : 0, colour);
        put(3, 2, GLYPH_BRICK, s.softColor);
        placeEnemy(1, 5, 35);
        placeEnemy(2, kRow, kCol);
        placeEnemy(3, 20, 35);
        // The player walked into enemy 2: the enemy step takes the hand-off.
        s.captured = 1;
        s.capturingEnemy = 2;
    }

    // The frames as the player sees them: the capture cell at each wait from now on.
    void watchCaptureCell() { watchCellAtWaits(kRow, kCol); }

    // Index of the first tone at or after `from` with this frequency, or -1.
    int findTone(int hz, std::size_t from = 0) const {
        for (std::size_t i = from; i < toneLog.tones.size(); ++i) {
            if (toneLog.tones[i].frequencyHz == hz) return static_cast<int>(i);
        }
        return -1;
    }
};

TEST_F(CaptureSequence, HundredFramesFlashTheCellEachAsLongAsItsToneFallingFrom2080To100Hz) {
    const struct {
        int speed;
        bool wide;
        int tonesBefore;  // one-tick tones still to sound when the player is caught
    } cases[] = {{100, false, 0}, {100, true, 0}, {50, false, 0}, {400, false, 0}, {100, false, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.speed << "%, " << (c.wide ? 80 : 40) << " columns, "
                                          << c.tonesBefore << " tones before");
        toneLog.tones.clear();
        caughtOnIncompleteBoard(true, c.wide);
        Game paced(con, scores, PaceSettings::forSpeed(c.speed));
        paced.s = s;
        con.seedRandom(4);
        // A second after the last case's tones, so the capture's tones start a run of their own
        // unless the case sounds some first.
        platform.waitUntil(con.tones().timelineEnd() + std::chrono::seconds(1));
        for (int n = 0; n < c.tonesBefore; ++n) con.playTone(1000, 1);
        const Nanoseconds caught = platform.now();
        const std::size_t first = toneLog.tones.size();
        watchCaptureCell();
        paced.enemyStep();
        ASSERT_GE(presented.size(), 101u);
        ASSERT_GE(toneLog.tones.size(), first + 101);
        for (int k = 1; k <= 100; ++k) {
            SCOPED_TRACE(k);
            // The tone of each frame is where it would be had the frames taken no time, at any
            // speed: one run of 0.1 tick tones from the moment of the capture, after the tones
            // that were still sounding.
            const ScheduledTone& tone = toneLog.tones[first + static_cast<std::size_t>(k - 1)];
            const int before = 32 * c.tonesBefore;
            ASSERT_EQ(tone,
                      (ScheduledTone{caught + ticks32ToDuration(before + 3 * (k - 1)),
                                     caught + ticks32ToDuration(before + 3 * k), 2100 - 20 * k}));
            // Each frame stands as long as a tone, showing a spark in a rolled colour: on a
            // silent speaker the frames end together with their tones.
            const Presented& frame = presented[static_cast<std::size_t>(k - 1)];
            ASSERT_EQ(frame.until, caught + ticks32ToDuration(3 * k));
            ASSERT_GE(frame.cell.glyph, GLYPH_SPARK_FIRST);
            ASSERT_LE(frame.cell.glyph, GLYPH_BRICK);
            ASSERT_GE(frame.cell.attribute, 1);
            ASSERT_LE(frame.cell.attribute, 14);
        }
        // The erase: at the life loss's first wait the cell is blank, in the last frame's colour.
        const Presented& after = presented[100];
        EXPECT_EQ(after.cell.glyph, GLYPH_SPACE);
        EXPECT_EQ(after.cell.attribute, presented[99].cell.attribute);
        // The frames never outlast the falling tone, so the life loss's first tone follows it
        // without a silence.
        EXPECT_EQ(toneLog.tones[first + 100].start, toneLog.tones[first + 99].end);
        EXPECT_EQ(paced.s.lives, 2);
        EXPECT_FALSE(paced.gameEnded());
    }
}

TEST_F(CaptureSequence, FrameColoursAreUniformOverOneToFourteen) {
    std::vector<long> count(16, 0);
    for (int seed = 0; seed < 60; ++seed) {
        toneLog.tones.clear();
        caughtOnIncompleteBoard();
        con.seedRandom(static_cast<std::uint16_t>(seed));
        watchCaptureCell();
        game.enemyStep();
        ASSERT_GE(presented.size(), 100u);
        for (int k = 0; k < 100; ++k) {
            ++count[presented[static_cast<std::size_t>(k)].cell.attribute];
        }
    }
    EXPECT_EQ(count[0], 0);
    EXPECT_EQ(count[15], 0);
    double x2 = 0;
    const double expected = 6000.0 / 14;
    for (int c = 1; c <= 14; ++c) {
        const double d = static_cast<double>(count[static_cast<std::size_t>(c)]) - expected;
        x2 += d * d / expected;
    }
    // 34.5 is the 0.1 % point of chi-square with 13 degrees of freedom.
    EXPECT_LT(x2, 34.5);
}

TEST_F(CaptureSequence, WithoutColourFramesKeepTheColourInForceUntilGreenAndNeverUseOneOrNine) {
    int startedGreen = 0;
    int keptFirstColour = 0;
    for (int seed = 0; seed < 150; ++seed) {
        SCOPED_TRACE(seed);
        toneLog.tones.clear();
        caughtOnIncompleteBoard(false);
        con.seedRandom(static_cast<std::uint16_t>(seed));
        watchCaptureCell();
        // A colour in force that no frame could roll; the step's erase keeps it.
        con.setColour(13);
        game.enemyStep();
        ASSERT_GE(presented.size(), 100u);
        std::size_t k = 0;
        while (k < 100 && presented[k].cell.attribute == 13) ++k;
        (k == 0 ? startedGreen : keptFirstColour) += 1;
        for (; k < 100; ++k) ASSERT_EQ(presented[k].cell.attribute, 2) << "frame " << k + 1;
    }
    // A roll of 1 or 9 comes with probability 1/7 per frame.
    EXPECT_GT(startedGreen, 5);
    EXPECT_GT(keptFirstColour, 100);
}

TEST_F(CaptureSequence, LastLifeOnABoardWithoutSoftBricksGoesOnAtTheNextLevel) {
    const struct {
        float level;
        int lives;  // after the level advance
    } cases[] = {{1, 1}, {2, 2}, {3, 2}, {4, 3}, {9, 5}, {12, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        toneLog.tones.clear();
        emptyBoard(kRow, kCol);
        placeEnemy(2, kRow, kCol);
        s.level = c.level;
        s.lives = 1;
        con.seedRandom(8);
        s.captured = 1;
        s.capturingEnemy = 2;
        game.enemyStep();
        EXPECT_FALSE(game.gameEnded());
        EXPECT_EQ(s.lives, c.lives);
        EXPECT_EQ(s.level, c.level + 1);
        EXPECT_EQ(s.command, "*");
        // The new board, with the player put back on it, blinking.
        EXPECT_EQ(boardRow(25).substr(0, static_cast<std::size_t>(c.level + 1)),
                  std::string(static_cast<std::size_t>(c.level + 1), '\x05'));
        EXPECT_EQ(glyphAt(s.playerRow, s.playerCol), GLYPH_FACE);
        EXPECT_EQ(attributeAt(s.playerRow, s.playerCol), 7 + 128);
        // No falling game-over run, and the jingle of the new level ends the sequence.
        EXPECT_EQ(findTone(549), -1);
        const auto f = toneFrequencies();
        const std::size_t jingle = 20 * static_cast<std::size_t>(c.level + 1);
        ASSERT_GE(f.size(), jingle);
        EXPECT_EQ(f[f.size() - jingle], 200);
        EXPECT_EQ(f.back(), 2100);
    }
}

TEST_F(CaptureSequence, LastLifeEndsTheGameWithTheFallingRunUnlessTheBestScoreIsBeaten) {
    const struct {
        const char* name;
        float score;
        int solidBricksBeforeTheSoftOne;  // each counts 2 points at level 1
        bool newBest;
    } cases[] = {
        {"below the best", 10, 0, false},
        {"above the best", 100, 0, true},
        {"equal to the best", 50, 0, false},
        {"audit points lift it above the best", 49, 1, true},
        {"audit points lift it to the best only", 48, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        toneLog.tones.clear();
        caughtOnIncompleteBoard();
        ASSERT_EQ(scores.saveRecord(1, 50).reason(), "");
        s.highScores[1] = 50;
        s.skill = 1;
        s.lives = 1;
        s.score = c.score;
        for (int i = 0; i < c.solidBricksBeforeTheSoftOne; ++i) {
            put(3, 2 + i, GLYPH_BRICK, s.solidColor);
        }
        put(3, 2 + c.solidBricksBeforeTheSoftOne, GLYPH_BRICK, s.softColor);
        // A game of its own, so that the end of the previous case does not count.
        Game caught{con, scores};
        caught.s = s;
        con.seedRandom(6);
        caught.enemyStep();
        EXPECT_TRUE(caught.gameEnded());
        EXPECT_EQ(caught.s.lives, 0);
        EXPECT_EQ(caught.s.score, c.score + 2 * static_cast<float>(c.solidBricksBeforeTheSoftOne));
        const auto f = toneFrequencies();
        ASSERT_GE(f.size(), 100u);
        // After the frames: the audit blips, then either the celebration or the falling run.
        std::size_t i = 100;
        for (int n = 0; n < c.solidBricksBeforeTheSoftOne; ++n, ++i) {
            ASSERT_EQ(f[i], 400) << "audit blip";
        }
        const std::vector<int> rest(f.begin() + static_cast<std::ptrdiff_t>(i), f.end());
        if (c.newBest) {
            EXPECT_NE(screen.rowText(1).find("CONGRATULATIONS"), std::string::npos);
            EXPECT_EQ(scores.readRecord(1).value(), caught.s.score);
            for (const int hz : rest) ASSERT_GE(hz, 1000) << "no falling run after a new best";
        } else {
            EXPECT_EQ(screen.rowText(1).find("CONGRATULATIONS"), std::string::npos);
            EXPECT_EQ(scores.readRecord(1).value(), 50);
            std::vector<int> run;
            for (int hz = 550; hz >= 40; --hz) run.push_back(hz);
            ASSERT_EQ(run.size(), 511u);
            EXPECT_EQ(rest, run);
            // Queued in the background: when the last call returns, 257 tones are still to
            // sound, one of them sounding.
            EXPECT_EQ(con.tones().pendingTones(), 257);
            EXPECT_NEAR((toneLog.tones.back().end - toneLog.tones[i].start).count(),
                        ticks32ToDuration(511 * 3).count(), 1000);
        }
    }
}

}  // namespace
}  // namespace dunvik::testing

// A life lost: the charges, the audit of the solid bricks up to the first soft one, the level
// advance with lives given back, or new pills, and what the routine leaves behind.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "game_fixture.h"

namespace dunvik::testing {
namespace {

// The score line and the cursor whenever a tone is scheduled.
class ScreenAtEachTone : public ToneSink {
public:
    explicit ScreenAtEachTone(const TextScreen& screen) : screen_(screen) {}
    void schedule(const ScheduledTone& tone) override {
        samples.push_back({tone.frequencyHz, screen_.rowText(24), screen_.cursorVisible()});
    }
    struct Sample {
        int frequencyHz;
        std::string row24;
        bool cursorShown;
    };
    std::vector<Sample> samples;

private:
    const TextScreen& screen_;
};

class LifeLoss : public GameFixture {
protected:
    LifeLoss() {
        toneLog.onTone = [this](const ScheduledTone& tone) { atTone.schedule(tone); };
    }

    // The capture has just blanked the player's cell; nothing but the border and the enemies.
    void afterCapture(float level = 1, int lives = 3) {
        emptyBoard(12, 20);
        put(12, 20, GLYPH_SPACE, 14);
        s.level = level;
        s.lives = static_cast<std::int16_t>(lives);
        s.command = "8";
        con.setCursorVisible(false);
        // The score field as the board drew it.
        con.setColour(14);
        game.board().moveTo(24, 6);
        con.printNumber(s.score, false);
    }

    void solid(int row, int col) { put(row, col, GLYPH_BRICK, s.solidColor); }
    void soft(int row, int col) { put(row, col, GLYPH_BRICK, s.softColor); }

    // Tones of the audit: 400 Hz for a whole tick.
    int auditBlips() const {
        int n = 0;
        for (const auto& t : toneLog.tones) n += t.frequencyHz == 400 && lengthIs(t, 32);
        return n;
    }

    static bool lengthIs(const ScheduledTone& t, int ticks32) {
        const auto d = (t.end - t.start).count() - ticks32ToDuration(ticks32).count();
        return d > -1000 && d < 1000;
    }

    int pillsOnField() {
        int n = 0;
        for (int r = 3; r <= 22; ++r) {
            for (int c = 2; c <= 39; ++c) n += glyphAt(r, c) == GLYPH_PILL;
        }
        return n;
    }

    void expectLeftForThePlayLoop() {
        EXPECT_EQ(s.command, "*");
        EXPECT_FALSE(screen.cursorVisible());
        EXPECT_EQ(con.tones().musicMode(), MusicMode::Background);
    }

    ScreenAtEachTone atTone{screen};
};

TEST_F(LifeLoss, SoftBrickInTheFirstCellStopsTheAuditAtOnce) {
    afterCapture(2, 3);
    s.score = 40;
    soft(3, 2);
    solid(3, 3);
    solid(22, 39);
    game.loseLife();
    EXPECT_EQ(s.lives, 2);
    EXPECT_EQ(s.charges, 20);
    EXPECT_EQ(s.score, 40);
    EXPECT_EQ(s.level, 2);
    EXPECT_EQ(s.brickBase, 50);
    EXPECT_EQ(auditBlips(), 0);
    // The board stays: the bricks are where they were, unless a new pill covered one.
    EXPECT_TRUE(glyphAt(3, 3) == GLYPH_BRICK || glyphAt(3, 3) == GLYPH_PILL);
    expectLeftForThePlayLoop();
}

TEST_F(LifeLoss, SolidBricksBeforeTheFirstSoftOneScoreWithABlipEach) {
    afterCapture(3, 3);
    s.score = 100;
    solid(3, 5);
    solid(3, 39);
    solid(7, 2);
    soft(10, 10);
    solid(10, 11);  // after the soft brick: not counted
    solid(22, 39);
    con.setColour(3);  // whatever the capture left in force
    game.loseLife();
    EXPECT_EQ(s.score, 100 + 3 * 2 * 3);
    EXPECT_EQ(attributeAt(24, 7), 14) << "the score field stays yellow";
    EXPECT_EQ(auditBlips(), 3);
    EXPECT_EQ(s.level, 3);
    EXPECT_EQ(s.brickBase, 50);
    EXPECT_EQ(s.lives, 2);
    // The score field counts up: before each blip it shows the score including that brick.
    ASSERT_GE(atTone.samples.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const auto& sample = atTone.samples[static_cast<std::size_t>(i)];
        EXPECT_EQ(sample.frequencyHz, 400);
        EXPECT_EQ(sample.row24.substr(5, 6), formatNumber(100.0f + 6.0f * (i + 1)) + " ")
            << "blip " << i + 1;
        EXPECT_FALSE(sample.cursorShown) << "the score print hides the cursor";
    }
    expectLeftForThePlayLoop();
}

TEST_F(LifeLoss, BoardOfOnlySolidBricksAdvancesTheLevelAndBuildsADenserBoard) {
    const struct {
        float level;
        int brickBase;
        int solidBricks;
    } cases[] = {{1, 50, 0}, {1, 50, 7}, {2, 61, 12}, {5, 80, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "level " << c.level << " bricks " << c.solidBricks);
        toneLog.tones.clear();
        atTone.samples.clear();
        afterCapture(c.level, 3);
        s.brickBase = static_cast<std::int16_t>(c.brickBase);
        s.score = 1000;
        // Spread over the field, the last cell read included; the border is never counted.
        const int cells[][2] = {{3, 2},  {3, 39},  {5, 17},  {8, 8},  {9, 30},  {11, 2},
                                {13, 3}, {15, 38}, {17, 21}, {19, 5}, {21, 33}, {22, 39}};
        for (int i = 0; i < c.solidBricks; ++i) solid(cells[i][0], cells[i][1]);
        game.loseLife();
        const float gained = 2 * c.level * static_cast<float>(c.solidBricks);
        EXPECT_EQ(s.score, 1000 + gained);
        EXPECT_EQ(auditBlips(), c.solidBricks);
        EXPECT_EQ(s.brickBase, c.brickBase + c.solidBricks);
        EXPECT_EQ(s.level, c.level + 1);
        // The new board: its brick tones count the bricks of the new level and brick base.
        int boardBricks = 0;
        int rowTones = 0;
        for (const auto& t : toneLog.tones) {
            boardBricks += t.frequencyHz == 400 && lengthIs(t, 3);
            rowTones += t.frequencyHz == 200 && lengthIs(t, 3);
        }
        EXPECT_EQ(rowTones, 20);
        EXPECT_EQ(boardBricks, roundToInt((c.level + 1) * 25 + s.brickBase - 25));
        EXPECT_EQ(boardRow(25).substr(0, static_cast<std::size_t>(c.level + 1)),
                  std::string(static_cast<std::size_t>(c.level + 1), '\x05'));
        EXPECT_NE(boardRow(1).find("D U N V I K"), std::string::npos);
        EXPECT_EQ(boardRow(24).substr(0, 5), "SCORE");
        EXPECT_EQ(boardRow(24).substr(5, formatNumber(s.score).size()), formatNumber(s.score));
        // The audit blips come first, then the board's own tones.
        for (int i = 0; i < c.solidBricks; ++i) {
            ASSERT_EQ(toneLog.tones[static_cast<std::size_t>(i)].frequencyHz, 400);
        }
        // No pills are scattered over the new board: no tone of a whole tick after the blips.
        for (std::size_t i = static_cast<std::size_t>(c.solidBricks); i < toneLog.tones.size();
             ++i) {
            ASSERT_FALSE(lengthIs(toneLog.tones[i], 32)) << "tone " << i;
        }
        EXPECT_EQ(s.charges, 20);
        expectLeftForThePlayLoop();
    }
}

TEST_F(LifeLoss, CompletedLevelGivesLivesBackUpToSix) {
    const struct {
        float level;
        int livesBefore;
        int livesAfter;
    } cases[] = {
        {1, 3, 3}, {1, 1, 1}, {2, 3, 4}, {3, 1, 2}, {4, 3, 5},
        {4, 6, 6}, {5, 5, 6}, {6, 1, 4}, {7, 2, 5}, {11, 1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "level " << c.level << " lives " << c.livesBefore);
        afterCapture(c.level, c.livesBefore);
        game.loseLife();
        EXPECT_EQ(s.lives, c.livesAfter);
        EXPECT_EQ(s.level, c.level + 1);
        // The new board shows the spare lives.
        EXPECT_EQ(boardRow(24).substr(15, 6),
                  std::string(static_cast<std::size_t>(c.livesAfter - 1), '\x02') +
                      std::string(static_cast<std::size_t>(7 - c.livesAfter), ' '));
    }
}

TEST_F(LifeLoss, LastLifeOnAnIncompleteBoardCountsTheAuditButScattersNoPills) {
    afterCapture(2, 1);
    s.score = 30;
    solid(4, 4);
    solid(6, 6);
    soft(8, 8);
    game.loseLife();
    EXPECT_EQ(s.lives, 0);
    EXPECT_EQ(s.score, 30 + 2 * 2 * 2);
    EXPECT_EQ(s.level, 2);
    EXPECT_EQ(pillsOnField(), 0);
    EXPECT_EQ(toneLog.tones.size(), 2u) << "only the two blips";
    expectLeftForThePlayLoop();
}

TEST_F(LifeLoss, IncompleteBoardGetsTenPillsPerLevelWithATonePerPill) {
    const struct {
        float level;
        bool wide;
    } cases[] = {{1, false}, {3, false}, {2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "level " << c.level << (c.wide ? " wide" : ""));
        int minRow = 99, maxRow = 0, minCol = 99, maxCol = 0;
        double frequencySum = 0;
        int tones = 0;
        for (int seed = 0; seed < 40; ++seed) {
            toneLog.tones.clear();
            atTone.samples.clear();
            afterCapture(c.level, 3);
            if (c.wide) {
                s.colOffset = 20;
                con.setWidth(80);
            }
            soft(3, 2);
            con.seedRandom(static_cast<std::uint16_t>(seed));
            game.loseLife();
            const int pills = roundToInt(c.level * 10);
            ASSERT_EQ(toneLog.tones.size(), static_cast<std::size_t>(pills));
            for (std::size_t i = 0; i < toneLog.tones.size(); ++i) {
                const auto& t = toneLog.tones[i];
                ASSERT_GE(t.frequencyHz, 100);
                ASSERT_LE(t.frequencyHz, 800);
                ASSERT_TRUE(lengthIs(t, 32)) << "one tick";
                ASSERT_TRUE(atTone.samples[i].cursorShown) << "the cursor is shown meanwhile";
                frequencySum += t.frequencyHz;
                ++tones;
            }
            // Every pill lands inside the field, in yellow; overlaps make fewer than drawn.
            int found = 0;
            for (int r = 1; r <= 25; ++r) {
                for (int sc = 1; sc <= screen.width(); ++sc) {
                    if (con.readGlyph(r, sc) != GLYPH_PILL) continue;
                    ++found;
                    const int col = sc - s.colOffset;
                    ASSERT_GE(r, 3);
                    ASSERT_LE(r, 22);
                    ASSERT_GE(col, 2);
                    ASSERT_LE(col, 39);
                    ASSERT_EQ(con.readAttribute(r, sc), 14);
                    minRow = std::min(minRow, r);
                    maxRow = std::max(maxRow, r);
                    minCol = std::min(minCol, col);
                    maxCol = std::max(maxCol, col);
                }
            }
            ASSERT_LE(found, pills);
            ASSERT_GE(found, pills - 5);
            // The foreground tones pace the pills: the routine returns as the last one starts.
            ASSERT_EQ(platform.now(), toneLog.tones.back().start);
            expectLeftForThePlayLoop();
            platform.advance(std::chrono::seconds(10));
        }
        EXPECT_EQ(minRow, 3);
        EXPECT_EQ(maxRow, 22);
        EXPECT_LE(minCol, 3);
        EXPECT_GE(maxCol, 38);
        EXPECT_NEAR(frequencySum / tones, 450, 40);
    }
}

TEST_F(LifeLoss, PillsReplaceWhateverTheyLandOn) {
    afterCapture(4, 3);
    con.seedRandom(12);
    // A field full of soft bricks.
    for (int r = 3; r <= 22; ++r) {
        con.setColour(s.softColor);
        game.board().moveTo(r, 2);
        con.printText(glyphs(GLYPH_BRICK, 38), true);
    }
    game.loseLife();
    EXPECT_EQ(s.level, 4) << "the audit stopped at the first cell";
    const int pills = pillsOnField();
    EXPECT_GT(pills, 30);
    EXPECT_LE(pills, 40);
    int soft = 0;
    for (int r = 3; r <= 22; ++r) {
        for (int c = 2; c <= 39; ++c) soft += glyphAt(r, c) == GLYPH_BRICK;
    }
    EXPECT_EQ(soft + pills, 760);
}

TEST_F(LifeLoss, AuditReadsOnlyWhatTheScreenShows) {
    afterCapture(1, 2);
    // An enemy standing where a soft brick was: the cell shows the enemy.
    soft(9, 9);
    placeEnemy(1, 9, 9);
    game.loseLife();
    EXPECT_EQ(s.level, 2) << "the level is complete";
    EXPECT_EQ(s.lives, 2);
}

TEST_F(LifeLoss, CursorIsShownFromTheAuditUntilTheEnd) {
    afterCapture(1, 3);
    s.score = 0;
    solid(5, 5);
    soft(6, 6);
    game.loseLife();
    ASSERT_EQ(atTone.samples.size(), 11u);
    EXPECT_FALSE(atTone.samples[0].cursorShown) << "hidden by the score print of the blip";
    for (std::size_t i = 1; i < atTone.samples.size(); ++i) {
        EXPECT_TRUE(atTone.samples[i].cursorShown) << "pill tone " << i;
    }
    // Each tone waits for the one before it.
    for (std::size_t i = 1; i < toneLog.tones.size(); ++i) {
        EXPECT_EQ(toneLog.tones[i].start, toneLog.tones[i - 1].end);
    }
    EXPECT_EQ(platform.now(), toneLog.tones.back().start);
    expectLeftForThePlayLoop();
}

TEST_F(LifeLoss, FirstToneWaitsForTheCaptureTonesStillSounding) {
    afterCapture(1, 3);
    soft(3, 2);
    for (int k = 1; k <= 100; ++k) con.playTone(2100 - 20 * k, 0.1f);
    const auto framesEnd = toneLog.tones.back().end;
    game.loseLife();
    ASSERT_GT(toneLog.tones.size(), 100u);
    EXPECT_EQ(toneLog.tones[100].start, framesEnd);
    EXPECT_GE(platform.now(), framesEnd);
}

}  // namespace
}  // namespace dunvik::testing

// The player's step and what the entered cell is worth: pickups, power pills, eating, capture.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "game_fixture.h"

namespace dunvik::testing {
namespace {

// Plays single moves on a small prepared board and checks what the entered cell does to score,
// tones, power mode, enemies and capture. A move has two halves that share s.cellUnder: movePlayer
// turns the player, reads the cell ahead into it and steps if that cell is free; scoreEnteredCell
// then pays for the glyph and zeroes it, or hands a capture on. stepAndScore runs just these
// halves, so their result can be read before the enemies act, while game.tick adds the enemies'
// step. Tests with a table of cases rebuild the board for each case.
class Player : public GameFixture {
protected:
    void SetUp() override { emptyBoard(12, 20); }

    // A rising run of tones: first, first + step, ... up to last.
    static std::vector<int> run(int first, int last, int step) {
        // The last tone is included when it lies on the step: run(400, 2000, 40) gives 41 tones
        // and run(100, 3000, 100) gives 30.
        std::vector<int> f;
        for (int hz = first; hz <= last; hz += step) f.push_back(hz);
        return f;
    }

    // The score field as the screen shows it, from its first column on.
    std::string scoreText(std::size_t length) { return boardRow(24).substr(5, length); }

    // Covers columns 6 to 11 of row 24, which scoreText reads. An unchanged score looks the same
    // whether or not it was printed again; over the marks, a rewritten 0 shows as " 0 " and an
    // untouched line as "@@@@@@".
    void markScoreLine() {
        con.setColour(3);
        con.setCursor(24, s.colOffset + 6);
        con.printText("@@@@@@", false);
    }

    // One move attempt and its scoring, as a tick makes them, without the enemies' step.
    void stepAndScore(const std::string& command) {
        // Without the enemies' step, s.captured, the power timer and the enemies' cells stay as
        // the scoring left them.
        s.command = command;
        con.setColour(s.playerColor);
        game.movePlayer();
        con.setColour(15, 0);
        game.scoreEnteredCell();
    }
};

// ---- Movement ------------------------------------------------------------------------------

TEST_F(Player, BlockedCellTurnsThePlayerAndIsReadWithoutAStep) {
    const struct {
        Glyph glyph;
        int colour;
    } blockers[] = {{GLYPH_BRICK, 9}, {GLYPH_BRICK, 1}, {GLYPH_BLAST, 7},
                    {'A', 7},         {GLYPH_CLUB, 7},  {179, 7}};
    const struct {
        std::string command;
        std::int16_t heading;
        int row;
        int column;
    } directions[] = {{"8", HEADING_UP, 11, 20},
                      {"P", HEADING_DOWN, 13, 20},
                      {"6", HEADING_RIGHT, 12, 21},
                      {"K", HEADING_LEFT, 12, 19}};
    for (const auto& blocker : blockers) {
        for (const auto& d : directions) {
            SCOPED_TRACE(::testing::Message()
                         << "glyph " << int{blocker.glyph} << " " << d.command);
            emptyBoard(12, 20);
            put(d.row, d.column, blocker.glyph, blocker.colour);
            s.command = d.command;
            game.movePlayer();
            EXPECT_EQ(s.heading, d.heading);
            // The blocker is read although the player stays put, so scoring runs on it: it pays
            // and plays nothing, but zeroes cellUnder. Left set, the glyph would be scored again
            // by a later tick that reads no cell.
            EXPECT_EQ(s.cellUnder, blocker.glyph);
            EXPECT_EQ(s.playerRow, 12);
            EXPECT_EQ(s.playerCol, 20);
            EXPECT_EQ(glyphAt(12, 20), GLYPH_FACE);
            EXPECT_EQ(glyphAt(d.row, d.column), blocker.glyph);
            EXPECT_EQ(attributeAt(d.row, d.column), blocker.colour);
            markScoreLine();
            game.scoreEnteredCell();
            EXPECT_TRUE(toneLog.tones.empty());
            EXPECT_EQ(s.score, 0);
            EXPECT_EQ(s.cellUnder, 0);
            EXPECT_EQ(scoreText(3), " 0 ") << "the score line is rewritten";
            toneLog.tones.clear();
        }
    }
}

TEST_F(Player, AtTheBoundOnlyTheHeadingChanges) {
    // The field runs from row 3 to 22 and from column 2 to 39. The last two cases stand in
    // corners, where two bounds meet.
    const struct {
        int row;
        int column;
        std::string command;
        std::int16_t heading;
    } cases[] = {
        {3, 20, "H", HEADING_UP},   {22, 20, "2", HEADING_DOWN}, {12, 39, "M", HEADING_RIGHT},
        {12, 2, "4", HEADING_LEFT}, {3, 2, "8", HEADING_UP},     {22, 39, "6", HEADING_RIGHT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.row << "," << c.column << " " << c.command);
        emptyBoard(c.row, c.column);
        s.cellUnder = 77;  // no cell is read, so this stays
        s.command = c.command;
        game.movePlayer();
        EXPECT_EQ(s.heading, c.heading);
        EXPECT_EQ(s.cellUnder, 77);
        EXPECT_EQ(s.playerRow, c.row);
        EXPECT_EQ(s.playerCol, c.column);
        EXPECT_EQ(glyphAt(c.row, c.column), GLYPH_FACE);
    }
}

TEST_F(Player, OneCellInsideTheBoundTheLastCellIsEntered) {
    // The other side of each limit: from row 4 a step up must still reach row 3, and from column
    // 38 a step right must still reach 39.
    const struct {
        int row;
        int column;
        std::string command;
        int rowAfter;
        int columnAfter;
    } cases[] = {
        {4, 20, "H", 3, 20}, {21, 20, "P", 22, 20}, {12, 38, "M", 12, 39}, {12, 3, "K", 12, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        emptyBoard(c.row, c.column);
        s.command = c.command;
        game.movePlayer();
        EXPECT_EQ(s.cellUnder, GLYPH_SPACE);
        EXPECT_EQ(s.playerRow, c.rowAfter);
        EXPECT_EQ(s.playerCol, c.columnAfter);
        EXPECT_EQ(glyphAt(c.rowAfter, c.columnAfter), GLYPH_FACE);
        EXPECT_EQ(glyphAt(c.row, c.column), GLYPH_SPACE);
    }
}

TEST_F(Player, CommandThatIsNoDirectionDoesNothing) {
    // Letters count in upper case alone: "h" and "m" are refused where "H" and "M" move. The 77
    // and the fresh board's heading of 3 would both show a command that was half handled.
    for (const char* command : {"*", "/", " ", "", "h", "m", "5"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(command)));
        emptyBoard(12, 20);
        s.cellUnder = 77;
        s.command = command;
        game.movePlayer();
        EXPECT_EQ(s.heading, 3);
        EXPECT_EQ(s.cellUnder, 77);
        EXPECT_EQ(s.playerRow, 12);
        EXPECT_EQ(s.playerCol, 20);
    }
}

// ---- Pickups -------------------------------------------------------------------------------

TEST_F(Player, EachPickupPaysItsMultipleOfTheLevelWithItsTones) {
    const std::vector<int> pillRun = run(400, 2000, 40);
    // A dot is worth 1, a pill 5, a bar 100 and a diamond 200, times the level. length32 counts
    // thirty-seconds of a clock tick, so 32 is one full tick.
    const struct {
        const char* name;
        Glyph glyph;
        float level;
        float points;
        std::vector<int> tones;
        int length32;
    } cases[] = {
        {"space", GLYPH_SPACE, 1, 0, {100}, 3},
        {"space", GLYPH_SPACE, 3, 0, {100}, 3},
        {"dot", GLYPH_DOT, 1, 1, {500}, 3},
        {"dot", GLYPH_DOT, 4, 4, {500}, 3},
        {"bar", GLYPH_BAR, 1, 100, {2000}, 32},
        {"bar", GLYPH_BAR, 3, 300, {2000}, 32},
        {"diamond", GLYPH_DIAMOND, 1, 200, {4000}, 32},
        {"diamond", GLYPH_DIAMOND, 3, 600, {4000}, 32},
        {"pill", GLYPH_PILL, 1, 5, pillRun, 3},
        {"pill", GLYPH_PILL, 3, 15, pillRun, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " on level " << c.level);
        emptyBoard(12, 20);
        s.level = c.level;
        // Starting from 50 shows that points are added, not stored: a bar on level 3 must give 50
        // + 300 = 350.
        s.score = 50;
        put(12, 21, c.glyph, kYellow);
        platform.typeKeys({"M"});
        game.tick();
        EXPECT_EQ(s.playerCol, 21);
        EXPECT_EQ(s.score, 50 + c.points);
        EXPECT_EQ(s.points, 0);
        EXPECT_EQ(scoreText(formatNumber(s.score).size()), formatNumber(50 + c.points));
        EXPECT_EQ(toneFrequencies(), c.tones);
        EXPECT_EQ(toneLengths(), std::vector<int>(c.tones.size(), c.length32));
    }
}

TEST_F(Player, PickupReplacesPointsAlreadyPendingWhileAnEmptyCellKeepsThem) {
    const struct {
        Glyph glyph;
        float scoreAfter;
    } cases[] = {{GLYPH_DOT, 2}, {GLYPH_BAR, 200}, {GLYPH_PILL, 10}, {GLYPH_SPACE, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.glyph});
        emptyBoard(12, 20);
        // On level 2 a dot drops the pending 20 and leaves 1 x 2 = 2, not 22, while an empty cell
        // commits the 20 itself. Scoring then zeroes points, or the next tick could pay them
        // again.
        s.level = 2;
        s.points = 20;  // as a blast earlier in the tick leaves them
        put(12, 21, c.glyph, kYellow);
        stepAndScore("M");
        EXPECT_EQ(s.score, c.scoreAfter);
        EXPECT_EQ(s.points, 0);
    }
}

TEST_F(Player, PointsComeFromTheCellAsTheStepFoundIt) {
    put(12, 21, GLYPH_DIAMOND, kYellow);
    s.command = "M";
    // movePlayer keeps the diamond in cellUnder and scoring uses that copy. Read from the screen
    // instead, the face drawn in between would count as a capture and the 200 points would be
    // lost.
    game.movePlayer();
    put(12, 21, GLYPH_FACE, kRed);  // an enemy drawn over the player before the scoring
    game.scoreEnteredCell();
    EXPECT_EQ(s.score, 200);
    EXPECT_EQ(s.captured, 0);
    EXPECT_EQ(toneFrequencies(), std::vector<int>{4000});
}

// ---- Power pills ---------------------------------------------------------------------------

TEST_F(Player, PillStartsOrLengthensPowerModeAndMakesTheEnemiesBlink) {
    const struct {
        std::int16_t powerMode;
        std::int16_t timer;
        std::int16_t timerAfter;
    } cases[] = {{0, 0, 10}, {1, 7, 17}, {1, 10, 20}};
    // A pill adds 10 to whatever the timer holds: 0 becomes 10, 7 becomes 17 and 10 becomes 20. In
    // power mode it therefore lengthens the time instead of starting it over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timer);
        emptyBoard(12, 20);
        s.powerMode = c.powerMode;
        s.powerTimer = c.timer;
        s.charges = 4;
        placeEnemy(2, 9, 30);
        put(12, 21, GLYPH_PILL, kYellow);
        stepAndScore("M");
        EXPECT_EQ(s.powerMode, 1);
        EXPECT_EQ(s.powerTimer, c.timerAfter);
        EXPECT_EQ(s.charges, 5);
        EXPECT_EQ(s.score, 5);
        EXPECT_EQ(toneFrequencies(), run(400, 2000, 40));
        for (int k = 1; k <= 3; ++k) {
            EXPECT_EQ(glyphAt(s.enemyRow[k], s.enemyCol[k]), GLYPH_FACE) << "enemy " << k;
            // 132 is 128 + 4: the blink bit of a text attribute on top of the enemies' colour 4.
            EXPECT_EQ(attributeAt(s.enemyRow[k], s.enemyCol[k]), 132) << "enemy " << k;
        }
        EXPECT_EQ(attributeAt(12, 21), s.playerColor) << "the player does not blink";
    }
}

TEST_F(Player, SecondPillInARowAddsAnotherChargeAndAnotherTenSteps) {
    put(12, 21, GLYPH_PILL, kYellow);
    put(12, 22, GLYPH_PILL, kYellow);
    // One key serves both ticks, as the M stays in force when no new key waits. The timer goes 0 +
    // 10 - 1 = 9, then 9 + 10 - 1 = 18, and the pills play 2 x 41 = 82 tones.
    platform.typeKeys({"M"});
    game.tick();
    EXPECT_EQ(s.powerTimer, 9) << "ten, less the tick's enemy step";
    game.tick();
    EXPECT_EQ(s.powerTimer, 18);
    EXPECT_EQ(s.powerMode, 1);
    EXPECT_EQ(s.charges, 12);
    EXPECT_EQ(s.score, 10);
    EXPECT_EQ(toneFrequencies().size(), 82u) << "the run plays for each pill";
}

// ---- Eating --------------------------------------------------------------------------------

// Eaten enemies go back to the top left, each drawing its column and then its row; where they land
// from a given seed is kept from a run whose draws were checked against the rules. However many
// are eaten at once, one payment and one run of tones.
TEST_F(Player, EatenEnemiesPayOnceAndGoBackToTheTopLeft) {
    struct Landing {
        int enemy, row, column;
    };
    const struct {
        const char* name;
        float level;
        std::uint16_t seed;
        std::vector<int> onTheCell;
        std::vector<Landing> landings;
    } cases[] = {
        {"one enemy, level 1", 1, 77, {2}, {{2, 4, 14}}},
        {"one enemy, level 3", 3, 77, {2}, {{2, 4, 14}}},
        {"two enemies, level 2", 2, 5, {1, 3}, {{1, 4, 12}, {3, 4, 15}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptyBoard(12, 20);
        s.level = c.level;
        s.powerMode = 1;
        s.powerTimer = 8;
        placeEnemy(1, 9, 30);
        placeEnemy(2, 9, 31);
        placeEnemy(3, 9, 32);
        for (const int k : c.onTheCell) placeEnemy(k, 12, 21);
        // Seeded right before the step, so that the landing cells depend on the seed and not on
        // numbers drawn while the board was set up.
        con.seedRandom(c.seed);
        stepAndScore("M");
        for (const Landing& l : c.landings) {
            EXPECT_EQ(s.enemyRow[l.enemy], l.row) << "enemy " << l.enemy;
            EXPECT_EQ(s.enemyCol[l.enemy], l.column) << "enemy " << l.enemy;
        }
        for (int k = 1; k <= 3; ++k) {
            if (std::find(c.onTheCell.begin(), c.onTheCell.end(), k) != c.onTheCell.end()) continue;
            EXPECT_EQ(s.enemyRow[k], 9) << "enemy " << k << " was not on the cell";
            EXPECT_EQ(s.enemyCol[k], 29 + k) << "enemy " << k << " was not on the cell";
        }
        // Two enemies eaten together on level 2 still give 2 x 1000 = 2000, not 4000.
        EXPECT_EQ(s.score, c.level * 1000);
        EXPECT_EQ(toneFrequencies(), run(100, 3000, 100));
        EXPECT_EQ(toneLengths(), std::vector<int>(30, 32));
        EXPECT_EQ(glyphAt(12, 21), GLYPH_FACE);
        EXPECT_EQ(attributeAt(12, 21), s.playerColor) << "the player is drawn over the enemy";
        EXPECT_EQ(s.captured, 0);
        EXPECT_EQ(s.powerMode, 1);
        EXPECT_EQ(s.powerTimer, 8);
    }
}

TEST_F(Player, EatenEnemiesLandInColumnsThreeToEighteenOfRowsThreeToFive) {
    std::set<int> rows, columns;
    for (int seed = 0; seed < 400; ++seed) {
        emptyBoard(12, 20);
        s.powerMode = 1;
        s.powerTimer = 5;
        placeEnemy(1, 12, 21);
        placeEnemy(2, 12, 21);
        con.seedRandom(static_cast<std::uint16_t>(seed));
        stepAndScore("M");
        for (int k = 1; k <= 2; ++k) {
            rows.insert(s.enemyRow[k]);
            columns.insert(s.enemyCol[k]);
        }
    }
    // The 400 seeds with two eaten enemies give 800 landings. A set of 16 columns that starts at 3
    // and ends at 18 has no gap, so each column between them was hit.
    EXPECT_EQ(rows, (std::set<int>{3, 4, 5}));
    EXPECT_EQ(*columns.begin(), 3);
    EXPECT_EQ(*columns.rbegin(), 18);
    EXPECT_EQ(columns.size(), 16u);
}

TEST_F(Player, FaceWithNoEnemyThereInPowerModePlaysTheRunButPaysNothing) {
    s.powerMode = 1;
    s.powerTimer = 5;
    put(12, 21, GLYPH_FACE, 4);  // no enemy is recorded on this cell
    // Eating goes by the recorded enemy cells, not by the face on the screen: without a match
    // nobody is sent away and nothing is paid. The painted face alone is enough to start the
    // tones.
    const auto rowsBefore = s.enemyRow;
    const auto columnsBefore = s.enemyCol;
    markScoreLine();
    stepAndScore("M");
    EXPECT_EQ(toneFrequencies(), run(100, 3000, 100));
    EXPECT_EQ(s.enemyRow, rowsBefore);
    EXPECT_EQ(s.enemyCol, columnsBefore);
    EXPECT_EQ(s.score, 0);
    EXPECT_EQ(attributeAt(12, 21), s.playerColor);
    EXPECT_EQ(scoreText(3), " 0 ") << "the tick commits";
}

// ---- Capture hand-off ----------------------------------------------------------------------

TEST_F(Player, WalkingIntoEnemiesHandsTheLowestIndexToTheEnemyStep) {
    placeEnemy(2, 12, 21);
    placeEnemy(3, 12, 21);
    // Set to 1 beforehand so that the 2 must come from the search: of enemies 2 and 3 on the cell,
    // the lower index wins. The capture ends the scoring early, which keeps score, pending points
    // and score line as they were.
    s.capturingEnemy = 1;
    s.points = 10;  // as a blast left them
    s.score = 300;
    markScoreLine();
    stepAndScore("M");
    EXPECT_EQ(s.captured, 1);
    EXPECT_EQ(s.capturingEnemy, 2);
    EXPECT_EQ(s.score, 300) << "nothing is committed";
    EXPECT_EQ(s.points, 10);
    EXPECT_EQ(s.cellUnder, GLYPH_FACE);
    EXPECT_EQ(scoreText(6), "@@@@@@") << "the score line is not redrawn";
    EXPECT_TRUE(toneLog.tones.empty());
    EXPECT_EQ(s.enemyRow[2], 12);
    EXPECT_EQ(s.enemyCol[2], 21);
}

TEST_F(Player, FaceWithNoEnemyThereKeepsTheCapturingEnemy) {
    put(12, 21, GLYPH_FACE, 4);
    s.capturingEnemy = 3;
    markScoreLine();
    stepAndScore("M");
    EXPECT_EQ(s.captured, 1);
    EXPECT_EQ(s.capturingEnemy, 3);
    EXPECT_EQ(scoreText(6), "@@@@@@");
}

TEST_F(Player, HandOffRepeatsUntilAMoveReadsANewCell) {
    put(12, 21, GLYPH_FACE, 4);
    s.capturingEnemy = 2;
    stepAndScore("M");
    ASSERT_EQ(s.captured, 1);
    // A hand-off leaves the face in cellUnder, and a command that is no direction reads no new
    // cell, so scoring meets the same face and sets captured again. The "P" below reads a blank
    // cell, which replaces the face and lets scoring finish.
    for (const char* standStill : {"*", "/", "*"}) {
        s.captured = 0;  // as the enemy step leaves it
        markScoreLine();
        stepAndScore(standStill);
        EXPECT_EQ(s.captured, 1) << standStill;
        EXPECT_EQ(s.capturingEnemy, 2);
        EXPECT_EQ(scoreText(6), "@@@@@@");
    }
    s.captured = 0;
    stepAndScore("P");
    EXPECT_EQ(s.captured, 0);
    EXPECT_EQ(s.cellUnder, 0);
    EXPECT_EQ(scoreText(3), " 0 ");
}

TEST_F(Player, WalkingIntoAnEnemyIsCaughtInTheSameTickWithoutScoring) {
    put(3, 2, GLYPH_BRICK, s.softColor);  // the level goes on after the life is lost
    placeEnemy(2, 12, 21);
    s.score = 300;
    markScoreLine();
    platform.typeKeys({"M"});
    // In a whole tick the enemies' step uses up the hand-off at once: captured is back at 0, a
    // life is gone, and the command "*" leaves the player standing.
    game.tick();
    EXPECT_EQ(s.lives, 2);
    EXPECT_EQ(s.captured, 0);
    EXPECT_EQ(s.score, 300);
    EXPECT_EQ(scoreText(6), "@@@@@@");
    EXPECT_EQ(s.command, "*");
}

}  // namespace
}  // namespace dunvik::testing

// One enemy step: which enemy acts, the power countdown, the capture test, chase and flee with the
// clamp, pushed bricks, the trail and the redraw near the edges.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "game_fixture.h"

namespace dunvik::testing {
namespace {

// Tests single calls of enemyStep by setting up a board, stepping many times from the same
// position and comparing the state and the screen with what the rules allow. The step picks an
// enemy and an axis at random, so the tests either stack the three enemies on one cell, which
// makes the pick irrelevant, or count outcomes and compare them with the expected odds. The step
// leaves the number of the enemy that acted in s.capturingEnemy, and the tests read it afterwards
// to know whom to check. Generators are seeded in each test, so a result repeats from run to run.
struct Pos {
    int row;
    int col;
    bool operator==(const Pos&) const = default;
};

// Pearson's statistic of observed counts against the given probabilities.
double chiSquare(const std::vector<long>& observed, const std::vector<double>& p) {
    long n = 0;
    for (const long o : observed) n += o;
    double x2 = 0;
    for (std::size_t i = 0; i < observed.size(); ++i) {
        // The two lists must have the same length and no probability may be zero, since the
        // expected count is a divisor. For example, 41200 seen where 41000 were expected adds 200
        // * 200 / 41000, about 0.98.
        const double expected = p[i] * static_cast<double>(n);
        const double d = static_cast<double>(observed[i]) - expected;
        x2 += d * d / expected;
    }
    return x2;
}

class EnemyStep : public GameFixture {
protected:
    // All three enemies on one cell, so that whichever the step picks acts from there.
    void stackEnemies(Pos at) {
        // Enemies are numbered from 1 to 3, and slot 0 of the position arrays is not used here.
        for (int k = 1; k <= 3; ++k) placeEnemy(k, at.row, at.col);
    }

    // Blanks the field cells around a cell (what earlier steps left there).
    void clearAround(Pos at) {
        for (int r = at.row - 1; r <= at.row + 1; ++r) {
            for (int c = at.col - 1; c <= at.col + 1; ++c) {
                // The test on row and column keeps to the field, rows 3 to 22 and columns 2 to 39,
                // so clearing around an enemy at the edge does not rub out the border.
                if (r >= 3 && r <= 22 && c >= 2 && c <= 39) put(r, c, GLYPH_SPACE, 14);
            }
        }
    }

    void flee() {
        s.powerMode = 1;
        // Far more than the few hundred steps the fleeing tests take, so power mode cannot run out
        // in the middle, and still within the 16 bits of the timer. enemyDir is left alone because
        // the step is expected to turn it itself.
        s.powerTimer = 30000;
    }

    // Sets an enemy's position without drawing it.
    void moveTo(int k, Pos at) {
        s.enemyRow[k] = static_cast<std::int16_t>(at.row);
        s.enemyCol[k] = static_cast<std::int16_t>(at.col);
    }

    Pos enemy(int k) const { return {s.enemyRow[k], s.enemyCol[k]}; }
    Pos player() const { return {s.playerRow, s.playerCol}; }

    // Rows plus columns, so a move of one cell along either axis changes the distance by exactly
    // 1, whichever axis was rolled.
    int distance(int k) const {
        return std::abs(s.enemyRow[k] - s.playerRow) + std::abs(s.enemyCol[k] - s.playerCol);
    }

    bool solidBorderIntact() {
        for (int c = 1; c <= 40; ++c) {
            // Rows 2 and 23 are checked over all 40 columns, so they cover the corners and the
            // side columns need only rows 3 to 22.
            for (const int r : {2, 23}) {
                if (glyphAt(r, c) != GLYPH_BRICK || attributeAt(r, c) != s.solidColor) return false;
            }
        }
        for (int r = 3; r <= 22; ++r) {
            for (const int c : {1, 40}) {
                if (glyphAt(r, c) != GLYPH_BRICK || attributeAt(r, c) != s.solidColor) return false;
            }
        }
        return true;
    }
};

TEST_F(EnemyStep, ChoiceFavoursEnemyOneAtFortyOneInSixtyFour) {
    emptyBoard(12, 20);
    con.seedRandom(101);
    // Slot 0 is filler for the numbering from 1. No enemy shares a row or column with the player
    // at 12,20, so a roll on either axis moves it by one cell; a shared row would let a vertical
    // roll leave it in place.
    const std::array<Pos, 4> start{{{0, 0}, {5, 5}, {5, 30}, {20, 5}}};
    std::vector<long> chosen(3, 0);
    const int steps = 64000;
    for (int i = 0; i < steps; ++i) {
        // Each step blanks the mover's own cell first, so only the positions need resetting.
        for (int k = 1; k <= 3; ++k) moveTo(k, start[k]);
        game.enemyStep();
        const int e = s.capturingEnemy;
        ASSERT_GE(e, 1);
        ASSERT_LE(e, 3);
        ++chosen[static_cast<std::size_t>(e - 1)];
        // Only the chosen enemy moved, by one cell.
        for (int k = 1; k <= 3; ++k) {
            const int moved =
                std::abs(s.enemyRow[k] - start[k].row) + std::abs(s.enemyCol[k] - start[k].col);
            ASSERT_EQ(moved, k == e ? 1 : 0) << "enemy " << k << " chosen " << e;
        }
    }
    // 13.8 is the 0.1 % point of chi-square with two degrees of freedom.
    EXPECT_LT(chiSquare(chosen, {41.0 / 64, 10.0 / 64, 13.0 / 64}), 13.8)
        << chosen[0] << " " << chosen[1] << " " << chosen[2];
}

TEST_F(EnemyStep, TrailOnTheCellLeftBehindFollowsTheDropOdds) {
    emptyBoard(15, 20);
    con.seedRandom(7);
    // Up and to the left of the player: every step moves the enemy right or down.
    const Pos start{5, 10};
    // Kinds comes last and so equals the number of outcomes, which sizes the tally. The order must
    // match the list of probabilities further down.
    enum { Dot, Pill, Brick, Bar, Diamond, None, Kinds };
    std::vector<long> seen(Kinds, 0);
    const long steps = 1'000'000;
    stackEnemies(start);
    for (long i = 0; i < steps; ++i) {
        // The step blanks the start cell before it drops a trail there, and the cells it moves
        // to only ever show faces, so resetting the positions is enough.
        for (int k = 1; k <= 3; ++k) moveTo(k, start);
        game.enemyStep();
        ASSERT_NE(enemy(s.capturingEnemy), start);
        const Glyph g = glyphAt(start.row, start.col);
        const Attribute a = attributeAt(start.row, start.col);
        switch (g) {
            case GLYPH_DOT:
                ++seen[Dot];
                break;
            case GLYPH_PILL:
                ++seen[Pill];
                break;
            case GLYPH_BAR:
                ++seen[Bar];
                break;
            case GLYPH_DIAMOND:
                ++seen[Diamond];
                break;
            case GLYPH_SPACE:
                ++seen[None];
                break;
            case GLYPH_BRICK:
                ASSERT_EQ(a, s.solidColor) << "a dropped brick is solid";
                ++seen[Brick];
                break;
            default:
                FAIL() << "unexpected trail glyph " << int{g};
        }
        // Bricks had their colour checked in the switch and a blank cell has no item to check.
        if (g != GLYPH_BRICK && g != GLYPH_SPACE) {
            ASSERT_EQ(a, 14) << "trail item " << int{g};
        }
    }
    // The odds are those of rolls taken in turn where the first hit wins: dot 1/4, pill 1/32,
    // brick 1/32, bar 1/128, diamond 1/256. Nothing is left when all five miss, about 0.696. A
    // brick needs the dot and the pill to miss first: 3/4 * 31/32 * 1/32 = 93/4096.
    const double none = 0.75 * (31.0 / 32) * (31.0 / 32) * (127.0 / 128) * (255.0 / 256);
    // Dividing none by 255 turns its last factor 255/256 into 1/256, the diamond's own roll. That
    // is about 0.0027, so even the rarest item is expected some 2700 times in a million steps.
    const std::vector<double> p = {1.0 / 4,         3.0 / 128,        93.0 / 4096,
                                   2883.0 / 524288, none * 1.0 / 255, none};
    // 20.5 is the 0.1 % point of chi-square with five degrees of freedom.
    EXPECT_LT(chiSquare(seen, p), 20.5)
        << "dot " << seen[Dot] << " pill " << seen[Pill] << " brick " << seen[Brick] << " bar "
        << seen[Bar] << " diamond " << seen[Diamond] << " none " << seen[None];
}

TEST_F(EnemyStep, FleeingEnemyIsHeldInsideTheFieldAtEveryEdge) {
    // The positions are chosen so that neither roll can lead away. On a side, the enemy shares the
    // player's row or column and its only way out is through the border; in a corner, both axes
    // point outwards.
    const struct {
        const char* edge;
        Pos enemy;
        Pos player;
    } cases[] = {
        {"left", {10, 2}, {10, 20}},      {"right", {10, 39}, {10, 20}},
        {"top", {3, 20}, {15, 20}},       {"bottom", {22, 20}, {10, 20}},
        {"top-left", {3, 2}, {15, 20}},   {"bottom-right", {22, 39}, {10, 20}},
        {"top-right", {3, 39}, {10, 20}}, {"bottom-left", {22, 2}, {10, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edge);
        emptyBoard(c.player.row, c.player.col);
        con.seedRandom(3);
        flee();
        for (int i = 0; i < 200; ++i) {
            // Trail items dropped in earlier steps are wiped first, so each step starts from the
            // same cells.
            clearAround(c.enemy);
            stackEnemies(c.enemy);
            game.enemyStep();
            ASSERT_EQ(s.enemyDir, -1);
            ASSERT_EQ(enemy(s.capturingEnemy), c.enemy) << "step " << i;
        }
        EXPECT_TRUE(solidBorderIntact());
    }
}

TEST_F(EnemyStep, EnemyLeavingTheEdgeOfTheFieldLeavesABlankOrATrailItem) {
    // The cell an enemy leaves is blanked in every field row; only the border is brick.
    const struct {
        const char* edge;
        Pos enemy;
    } cases[] = {
        {"row 22", {22, 10}}, {"row 3", {3, 10}}, {"column 2", {10, 2}}, {"column 39", {10, 39}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edge);
        emptyBoard(12, 20);
        con.seedRandom(13);
        int bricks = 0;
        int blanks = 0;
        for (int i = 0; i < 400; ++i) {
            clearAround(c.enemy);
            stackEnemies(c.enemy);
            game.enemyStep();
            ASSERT_NE(enemy(s.capturingEnemy), c.enemy);
            // The comparison counts as 0 or 1, so this adds one for each step that left a brick.
            bricks += glyphAt(c.enemy.row, c.enemy.col) == GLYPH_BRICK;
            blanks += glyphAt(c.enemy.row, c.enemy.col) == GLYPH_SPACE;
        }
        // A dropped brick comes about once in 44 steps; nothing is left on seven in ten.
        EXPECT_LT(bricks, 30);
        // About 278 blanks are expected with a standard deviation near 9, so a margin of 40 leaves
        // chance little room to fail the test.
        EXPECT_NEAR(blanks, 0.696 * 400, 40);
        EXPECT_TRUE(solidBorderIntact());
    }
}

TEST_F(EnemyStep, ChasingAndFleeingMoveOneCellTowardsOrAwayFromThePlayer) {
    // In the player's column a horizontal roll has no way to go and turns into a vertical move, so
    // both outcomes are the same cell. In the player's row a vertical roll does not turn; the
    // enemy stays where it is.
    const struct {
        const char* name;
        bool fleeing;
        Pos enemy;
        Pos player;
        // Where a horizontal roll and where a vertical roll take the enemy.
        Pos horizontal;
        Pos vertical;
    } cases[] = {
        {"chase up-left of the player", false, {5, 10}, {12, 20}, {5, 11}, {6, 10}},
        {"chase down-right of the player", false, {18, 30}, {12, 20}, {18, 29}, {17, 30}},
        {"chase in the player's column", false, {5, 20}, {12, 20}, {6, 20}, {6, 20}},
        {"chase in the player's row", false, {12, 30}, {12, 20}, {12, 29}, {12, 30}},
        {"flee up-left of the player", true, {5, 10}, {12, 20}, {5, 9}, {4, 10}},
        {"flee down-right of the player", true, {18, 30}, {12, 20}, {18, 31}, {19, 30}},
        {"flee in the player's column", true, {15, 20}, {12, 20}, {16, 20}, {16, 20}},
        {"flee in the player's row", true, {12, 14}, {12, 20}, {12, 13}, {12, 14}},
        {"flee on the player's cell", true, {12, 20}, {12, 20}, {12, 20}, {12, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptyBoard(c.player.row, c.player.col);
        con.seedRandom(5);
        if (c.fleeing) flee();
        int horizontal = 0;
        int vertical = 0;
        const int steps = 400;
        for (int i = 0; i < steps; ++i) {
            clearAround(c.enemy);
            stackEnemies(c.enemy);
            game.enemyStep();
            ASSERT_EQ(s.enemyDir, c.fleeing ? -1 : 1);
            const Pos now = enemy(s.capturingEnemy);
            ASSERT_TRUE(now == c.horizontal || now == c.vertical)
                << "step " << i << " at " << now.row << "," << now.col;
            horizontal += now == c.horizontal;
            vertical += now == c.vertical;
        }
        EXPECT_EQ(s.lives, 3);
        // When both rolls end on one cell, each step counts for both, and the split between the
        // axes cannot be seen.
        if (!(c.horizontal == c.vertical)) {
            // Each axis is rolled on half of the steps.
            EXPECT_NEAR(horizontal, steps / 2, steps / 10);
            EXPECT_NEAR(vertical, steps / 2, steps / 10);
        }
    }
}

TEST_F(EnemyStep, MoveIsDrawnOnlyAwayFromColumnThirtyNineAndRowTwentyOneByTheRolledAxis) {
    // Outcomes of the two rolls; where both rolls end on the same cell only the drawing tells
    // them apart, and it must then be drawn on half of the steps.
    struct Outcome {
        Pos cell;
        bool drawn;
    };
    // The rolled axis decides which coordinate is looked at. In these cases a horizontal roll goes
    // undrawn when it ends in column 2 or 39, and a vertical roll when it ends in row 21 or 22.
    // From 5,39 with the player below, both rolls end on 6,39: the horizontal one is judged by
    // column 39 and not drawn, the vertical one by row 6 and drawn.
    const struct {
        const char* name;
        bool fleeing;
        Pos enemy;
        Pos player;
        Outcome horizontal;
        Outcome vertical;
    } cases[] = {
        {"down into row 21", false, {20, 10}, {22, 30}, {{20, 11}, true}, {{21, 10}, false}},
        {"down into row 20", false, {19, 10}, {22, 30}, {{19, 11}, true}, {{20, 10}, true}},
        {"right into column 39", false, {10, 38}, {5, 39}, {{10, 39}, false}, {{9, 38}, true}},
        {"right into column 38", false, {10, 37}, {5, 39}, {{10, 38}, true}, {{9, 37}, true}},
        {"column 39 in the player's column: horizontal roll falls through",
         false,
         {5, 39},
         {10, 39},
         {{6, 39}, false},
         {{6, 39}, true}},
        {"row 21 in the player's row: vertical roll stays",
         false,
         {21, 10},
         {21, 30},
         {{21, 11}, true},
         {{21, 10}, false}},
        {"fleeing into column 2", true, {10, 3}, {12, 20}, {{10, 2}, false}, {{9, 3}, true}},
        {"fleeing into row 22", true, {21, 10}, {12, 20}, {{21, 9}, true}, {{22, 10}, false}},
        {"fleeing into row 3", true, {4, 10}, {12, 20}, {{4, 9}, true}, {{3, 10}, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptyBoard(c.player.row, c.player.col);
        con.seedRandom(9);
        if (c.fleeing) flee();
        // 132 is red 4 with the blink bit 128, the look of an enemy that can be eaten.
        const Attribute red = c.fleeing ? 132 : 4;
        const bool sameCell = c.horizontal.cell == c.vertical.cell;
        int drawnCount = 0;
        int horizontal = 0;
        const int steps = 600;
        for (int i = 0; i < steps; ++i) {
            // A face drawn by an earlier step must be gone, or the look at the new cell below
            // would take it for this step's drawing.
            clearAround(c.enemy);
            stackEnemies(c.enemy);
            game.enemyStep();
            const Pos now = enemy(s.capturingEnemy);
            const bool drawn = glyphAt(now.row, now.col) == GLYPH_FACE;
            drawnCount += drawn;
            if (drawn) {
                ASSERT_EQ(attributeAt(now.row, now.col), red);
            }
            ASSERT_EQ(screen.currentAttribute(), s.playerColor) << "colour left after the move";
            // With a shared cell the position says nothing about the roll, so only the count of
            // drawn steps is judged, after the loop.
            if (sameCell) {
                ASSERT_EQ(now, c.horizontal.cell);
                continue;
            }
            ASSERT_TRUE(now == c.horizontal.cell || now == c.vertical.cell);
            const Outcome& o = now == c.horizontal.cell ? c.horizontal : c.vertical;
            horizontal += now == c.horizontal.cell;
            ASSERT_EQ(drawn, o.drawn) << "step " << i << " at " << now.row << "," << now.col;
        }
        if (sameCell) {
            EXPECT_NEAR(drawnCount, steps / 2, steps / 10);
        } else {
            EXPECT_NEAR(horizontal, steps / 2, steps / 10);
        }
    }
}

TEST_F(EnemyStep, BrickWalkedIntoIsPushedBackAsASolidBrick) {
    // The player stands straight below the enemy, so both rolls lead down into the brick and the
    // push happens on every step. In the last case the enemy enters row 21, where only the
    // horizontal roll that fell through is drawn.
    const struct {
        const char* name;
        bool colour;
        bool softBrick;
        Pos enemy;
        Pos player;
    } cases[] = {
        {"soft brick", true, true, {5, 10}, {15, 10}},
        {"solid brick", true, false, {5, 10}, {15, 10}},
        {"soft brick without colour", false, true, {5, 10}, {15, 10}},
        {"brick in row 21, the enemy not always drawn", true, true, {20, 10}, {22, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptyBoard(c.player.row, c.player.col, 0, c.colour);
        con.seedRandom(21);
        const Pos ahead{c.enemy.row + 1, c.enemy.col};
        const int brickColour = c.softBrick ? s.softColor : s.solidColor;
        int hidden = 0;
        for (int i = 0; i < 200; ++i) {
            clearAround(c.enemy);
            put(ahead.row, ahead.col, GLYPH_BRICK, brickColour);
            stackEnemies(c.enemy);
            game.enemyStep();
            ASSERT_EQ(enemy(s.capturingEnemy), ahead);
            // The brick has to win over any trail item dropped on the same cell, and it comes out
            // in the solid colour even when the one walked into was soft.
            ASSERT_EQ(glyphAt(c.enemy.row, c.enemy.col), GLYPH_BRICK) << "step " << i;
            ASSERT_EQ(attributeAt(c.enemy.row, c.enemy.col), s.solidColor);
            if (glyphAt(ahead.row, ahead.col) == GLYPH_FACE) {
                ASSERT_EQ(attributeAt(ahead.row, ahead.col), 4);
            } else {
                // Not drawn: the brick shows on both cells until the enemy moves on.
                ++hidden;
                ASSERT_EQ(glyphAt(ahead.row, ahead.col), GLYPH_BRICK);
                ASSERT_EQ(attributeAt(ahead.row, ahead.col), brickColour);
            }
        }
        if (c.enemy.row == 20) {
            // Half of the 200 steps roll the vertical axis, which is not drawn on entering row 21.
            EXPECT_NEAR(hidden, 100, 25);
        } else {
            EXPECT_EQ(hidden, 0);
        }
    }
}

TEST_F(EnemyStep, PowerModeEndsOnTheStepThatEmptiesTheTimerWithSweepRedAndChase) {
    for (const int timer : {1, 10, 20}) {
        SCOPED_TRACE(timer);
        emptyBoard(12, 20);
        con.seedRandom(static_cast<std::uint16_t>(40 + timer));
        // All three start 3 rows and 4 columns from the player, off both of its lines, so fleeing
        // adds 1 to the distance until an edge holds the enemy.
        placeEnemy(1, 9, 16);
        placeEnemy(2, 9, 24);
        placeEnemy(3, 15, 24);
        s.powerMode = 1;
        s.powerTimer = static_cast<std::int16_t>(timer);
        // Runs timer - 1 steps and leaves the timer at 1 for the step under test; with a timer of
        // 1 the loop does not run at all.
        for (int i = 1; i < timer; ++i) {
            std::array<int, 4> before{};
            for (int k = 1; k <= 3; ++k) before[k] = distance(k);
            game.enemyStep();
            ASSERT_EQ(s.powerMode, 1);
            ASSERT_EQ(s.powerTimer, timer - i);
            ASSERT_EQ(s.enemyDir, -1);
            const int e = s.capturingEnemy;
            const bool atEdge = s.enemyRow[e] == 3 || s.enemyRow[e] == 22 || s.enemyCol[e] == 2 ||
                                s.enemyCol[e] == 39;
            ASSERT_TRUE(distance(e) == before[e] + 1 || (atEdge && distance(e) == before[e]))
                << "flees";
        }
        ASSERT_TRUE(toneLog.tones.empty());
        // Every enemy shows blinking before the last step.
        con.setColour(kBlinkingRed);
        // Painted blinking on purpose: finding steady red afterwards proves that the last step
        // repainted the enemies, including the two that did not move.
        for (int k = 1; k <= 3; ++k) game.board().draw(s.enemyRow[k], s.enemyCol[k], GLYPH_FACE);
        // Set to the opposite mode first, so that Background afterwards can only come from the
        // step.
        con.setMusicMode(MusicMode::Foreground);
        std::array<int, 4> before{};
        for (int k = 1; k <= 3; ++k) before[k] = distance(k);
        game.enemyStep();
        EXPECT_EQ(s.powerMode, 0);
        EXPECT_EQ(s.powerTimer, 0);
        EXPECT_EQ(s.enemyDir, 1);
        EXPECT_EQ(con.tones().musicMode(), MusicMode::Background);
        std::vector<int> sweep;
        // 2000 down to 400 in steps of 40 is 1600 / 40 + 1 = 41 tones, both ends included.
        for (int hz = 2000; hz >= 400; hz -= 40) sweep.push_back(hz);
        ASSERT_EQ(sweep.size(), 41u);
        EXPECT_EQ(toneFrequencies(), sweep);
        ASSERT_FALSE(toneLog.tones.empty());
        // Measured from the first start to the last end, so a gap or overlap between tones would
        // show as well as a wrong length.
        EXPECT_NEAR((toneLog.tones.back().end - toneLog.tones.front().start).count(),
                    ticks32ToDuration(41 * 3).count(), 1000)
            << "41 tones of 0.1 tick";
        EXPECT_EQ(platform.now(), Nanoseconds{0}) << "the sweep is queued, not waited for";
        const int e = s.capturingEnemy;
        // The direction has to turn before the move is made; otherwise the enemy would flee once
        // more and the distance would grow.
        EXPECT_EQ(distance(e), before[e] - 1) << "the same step chases";
        for (int k = 1; k <= 3; ++k) {
            // The moved enemy shows only where its move is drawn.
            if (k == e && glyphAt(s.enemyRow[k], s.enemyCol[k]) != GLYPH_FACE) continue;
            EXPECT_EQ(glyphAt(s.enemyRow[k], s.enemyCol[k]), GLYPH_FACE) << k;
            EXPECT_EQ(attributeAt(s.enemyRow[k], s.enemyCol[k]), 4) << k;
        }
        // The next step is an ordinary one.
        toneLog.tones.clear();
        game.enemyStep();
        EXPECT_TRUE(toneLog.tones.empty());
        EXPECT_EQ(s.powerTimer, 0);
    }
}

TEST_F(EnemyStep, HandOffMovesTheGivenEnemyWithoutCountdownOrChoice) {
    for (int seed = 0; seed < 50; ++seed) {
        emptyBoard(12, 20);
        con.seedRandom(static_cast<std::uint16_t>(seed));
        placeEnemy(1, 5, 5);
        placeEnemy(2, 5, 30);
        placeEnemy(3, 9, 16);
        // Power mode with the direction still chasing: neither may change in this step.
        s.powerMode = 1;
        // With 1 on the timer, a countdown would end power mode and play the sweep at once, so the
        // checks below would notice it.
        s.powerTimer = 1;
        s.enemyDir = 1;
        s.captured = 1;
        // The step takes this as input when captured is set, and clears captured again. Chosen by
        // chance, enemy 3 would come up in only 13 of 64 steps, so 50 seeds in a row cannot be
        // luck.
        s.capturingEnemy = 3;
        const int before = distance(3);
        game.enemyStep();
        ASSERT_EQ(s.captured, 0);
        ASSERT_EQ(s.capturingEnemy, 3);
        ASSERT_EQ(s.powerMode, 1);
        ASSERT_EQ(s.powerTimer, 1);
        ASSERT_EQ(s.enemyDir, 1);
        ASSERT_EQ(distance(3), before - 1) << "seed " << seed;
        ASSERT_EQ(enemy(1), (Pos{5, 5}));
        ASSERT_EQ(enemy(2), (Pos{5, 30}));
        ASSERT_TRUE(toneLog.tones.empty());
        ASSERT_EQ(s.lives, 3);
    }
}

TEST_F(EnemyStep, EnemyCatchesOnlyFromThePlayersCellAtTheStartOfItsStep) {
    int captures = 0;
    int stepsOnto = 0;
    for (int seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE(seed);
        emptyBoard(12, 20);
        put(3, 2, GLYPH_BRICK, s.softColor);  // keeps the level from being completed
        con.seedRandom(static_cast<std::uint16_t>(seed));
        stackEnemies({12, 19});
        for (int i = 0; i < 100; ++i) {
            std::array<bool, 4> onPlayer{};
            // Noted for all three before the step, because which of them acts is known only
            // afterwards and its position has changed by then.
            for (int k = 1; k <= 3; ++k) onPlayer[k] = enemy(k) == player();
            const Pos playerBefore = player();
            const auto lives = s.lives;
            game.enemyStep();
            const int e = s.capturingEnemy;
            if (s.lives != lives) {
                ASSERT_TRUE(onPlayer[e]) << "caught by an enemy that was not on the cell";
                ++captures;
                // The first catch ends this seed's run, as the state after it is no longer the
                // setup being tested.
                break;
            }
            ASSERT_EQ(player(), playerBefore);
            ASSERT_FALSE(onPlayer[e]) << "an enemy on the cell did not catch";
            // Landing on the player takes no life in that step; the enemy catches when it is next
            // chosen and still stands there.
            stepsOnto += enemy(e) == player();
        }
    }
    EXPECT_EQ(captures, 40);
    // More landings than seeds means that in some runs an enemy arrived after another was already
    // on the cell, before either caught.
    EXPECT_GT(stepsOnto, 40);
}

TEST_F(EnemyStep, EnemyOnThePlayersCellCatchesOutsidePowerMode) {
    emptyBoard(12, 20);
    put(3, 2, GLYPH_BRICK, s.softColor);
    con.seedRandom(17);
    stackEnemies({12, 20});
    game.enemyStep();
    EXPECT_EQ(s.lives, 2);
    ASSERT_GE(toneLog.tones.size(), 100u);
    // The catch opens at 2080 Hz, which tells it from the sweep at the end of power mode that
    // opens at 2000.
    EXPECT_EQ(toneLog.tones.front().frequencyHz, 2080);
}

TEST_F(EnemyStep, EdibleEnemyOnThePlayersCellNeitherCatchesNorMoves) {
    emptyBoard(12, 20);
    con.seedRandom(23);
    flee();
    int trail = 0;
    for (int i = 0; i < 300; ++i) {
        clearAround(player());
        stackEnemies(player());
        game.enemyStep();
        // On the player's own cell neither axis has a direction to flee in, so either roll leaves
        // the enemy where it is.
        ASSERT_EQ(enemy(s.capturingEnemy), player());
        ASSERT_EQ(s.lives, 3);
        // Mid-field, the enemy is always drawn back over the cell (and any trail item there).
        ASSERT_EQ(glyphAt(12, 20), GLYPH_FACE);
        ASSERT_EQ(attributeAt(12, 20), 132);
        trail += glyphAt(12, 19) != GLYPH_SPACE;
    }
    EXPECT_TRUE(toneLog.tones.empty());
    EXPECT_EQ(trail, 0) << "the trail lands on the enemy's own cell";
}

TEST_F(EnemyStep, MovesLandTwentyColumnsRightOnTheWideScreen) {
    emptyBoard(12, 20);
    s.colOffset = 20;
    // The change of width clears the screen, so the border drawn by emptyBoard is gone and the
    // left columns start blank.
    con.setWidth(80);
    con.seedRandom(31);
    for (int i = 0; i < 100; ++i) {
        clearAround({5, 10});
        // From 5,10 the player at 12,20 lies below and to the right, so the enemy goes to 6,10 or
        // 5,11. A brick on both makes each step push one back to 5,10, which shows in column 30.
        put(6, 10, GLYPH_BRICK, s.softColor);
        put(5, 11, GLYPH_BRICK, s.softColor);
        stackEnemies({5, 10});
        game.enemyStep();
        ASSERT_EQ(con.readGlyph(5, 30), GLYPH_BRICK);
        ASSERT_EQ(con.readAttribute(5, 30), s.solidColor);
        const Pos now = enemy(s.capturingEnemy);
        ASSERT_EQ(con.readGlyph(now.row, now.col + 20), GLYPH_FACE);
        // Anything drawn without the offset would land in column 10 or 11 and be caught here.
        for (int c = 1; c <= 20; ++c) ASSERT_EQ(con.readGlyph(now.row, c), GLYPH_SPACE);
    }
}

}  // namespace
}  // namespace dunvik::testing

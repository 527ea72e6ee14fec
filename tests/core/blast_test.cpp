// The space bar's blast: charges, targets by heading, the animation, points and the step in.
#include <cmath>
#include <string>
#include <vector>

#include "game_fixture.h"

namespace dunvik::testing {
namespace {

// Checks the blast at two depths. Most tests type a space and run a whole tick, seeing charge,
// tones, score and step together; others call blastBrick alone, to look at pending points and the
// command before the rest of a tick uses them. The four targets tie a heading to the neighbouring
// cell it hits and to the command a successful blast leaves behind, which is what walks the player
// in. Tests that loop over cases rebuild the board each time, because a blast changes charges,
// cells and position.
struct Target {
    std::int16_t heading;
    int row;
    int column;
    std::string command;
};

// From the player at (12, 20).
const Target kTargets[] = {{HEADING_RIGHT, 12, 21, "6"},
                           {HEADING_LEFT, 12, 19, "4"},
                           {HEADING_UP, 11, 20, "8"},
                           {HEADING_DOWN, 13, 20, "2"}};

class BrickBlast : public GameFixture {
protected:
    void SetUp() override { freshBoard(); }

    // Clears the recorded pictures along with the board, so a later case does not count those of
    // an earlier one. The expectations of 9 charges after one blast rely on a new board starting
    // with ten.
    void freshBoard(int playerRow = 12, int playerCol = 20) {
        emptyBoard(playerRow, playerCol);
        presented.clear();
    }

    void spaceTick() {
        platform.typeKeys({" "});
        game.tick();
    }

    // The seven rising tones, 100 * k + 100 for k from 1 to 7. The click of the step in is not
    // among them; tests that expect it add 100 at the end.
    static std::vector<int> animationTones() { return {200, 300, 400, 500, 600, 700, 800}; }
};

TEST_F(BrickBlast, WithNoChargesTheSpaceBarDoesNothingAtAll) {
    s.charges = 0;
    s.heading = HEADING_RIGHT;
    put(12, 21, GLYPH_BRICK, s.softColor);
    spaceTick();
    // The space is still the current command here, so a second tick without a key shows that it
    // stays harmless.
    game.tick();
    EXPECT_EQ(s.charges, 0);
    EXPECT_TRUE(toneLog.tones.empty());
    EXPECT_EQ(glyphAt(12, 21), GLYPH_BRICK);
    EXPECT_EQ(attributeAt(12, 21), s.softColor);
    EXPECT_EQ(s.command, " ");
    EXPECT_EQ(s.playerCol, 20);
    EXPECT_EQ(s.score, 0);
}

TEST_F(BrickBlast, BeforeAnyDirectionABlastOnlySpendsACharge) {
    // Bricks stand on all four sides, so a blast in any direction would leave a gap.
    for (const Target& t : kTargets) put(t.row, t.column, GLYPH_BRICK, s.softColor);
    // The starting heading matches none of the four directions. The charge is spent all the same,
    // but no target is found, so there is neither animation nor step.
    ASSERT_EQ(s.heading, 3);
    spaceTick();
    EXPECT_EQ(s.charges, 9);
    EXPECT_TRUE(toneLog.tones.empty());
    for (const Target& t : kTargets) EXPECT_EQ(glyphAt(t.row, t.column), GLYPH_BRICK);
    EXPECT_EQ(s.command, " ");
    EXPECT_EQ(s.playerCol, 20);
    EXPECT_EQ(s.score, 0);
}

TEST_F(BrickBlast, BorderAndSolidBricksWithstandTheBlastButTakeTheCharge) {
    const struct {
        const char* name;
        int playerRow;
        int playerCol;
        std::int16_t heading;
        int row;
        int column;
    } cases[] = {
        {"right border", 12, 39, HEADING_RIGHT, 12, 40},
        {"left border", 12, 2, HEADING_LEFT, 12, 1},
        {"top border", 3, 20, HEADING_UP, 2, 20},
        {"bottom border", 22, 20, HEADING_DOWN, 23, 20},
        {"solid brick", 12, 20, HEADING_DOWN, 13, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshBoard(c.playerRow, c.playerCol);
        s.heading = c.heading;
        // Put down in every case but aimed at only in the last. In the border cases the target is
        // the border cell itself: from (3, 20) heading up, it is (2, 20).
        put(13, 20, GLYPH_BRICK, s.solidColor);
        spaceTick();
        EXPECT_EQ(s.charges, 9);
        EXPECT_TRUE(toneLog.tones.empty());
        EXPECT_EQ(glyphAt(c.row, c.column), GLYPH_BRICK);
        EXPECT_EQ(attributeAt(c.row, c.column), s.solidColor);
        // The command stays a space instead of turning into a direction, which is why the player
        // does not walk against the brick.
        EXPECT_EQ(s.command, " ");
        EXPECT_EQ(s.playerRow, c.playerRow);
        EXPECT_EQ(s.playerCol, c.playerCol);
        // The standing space meets a charge count above zero this time, unlike in the test without
        // charges, and still must not spend another.
        game.tick();
        EXPECT_EQ(s.charges, 9) << "a space left standing does not fire again";
        EXPECT_TRUE(toneLog.tones.empty());
    }
}

TEST_F(BrickBlast, SoftBrickIsBlownAwayForTenPerLevelAndThePlayerStepsIn) {
    // Two levels tell a product from a fixed award: 10 points at level 1, 30 at level 3.
    for (const float level : {1.0f, 3.0f}) {
        for (const Target& t : kTargets) {
            SCOPED_TRACE(::testing::Message() << "heading " << t.heading << " level " << level);
            freshBoard();
            s.level = level;
            s.heading = t.heading;
            put(t.row, t.column, GLYPH_BRICK, s.softColor);
            spaceTick();
            EXPECT_EQ(s.charges, 9);
            EXPECT_EQ(s.score, 10 * level);
            EXPECT_EQ(s.playerRow, t.row);
            EXPECT_EQ(s.playerCol, t.column);
            EXPECT_EQ(glyphAt(t.row, t.column), GLYPH_FACE);
            EXPECT_EQ(glyphAt(12, 20), GLYPH_SPACE);
            EXPECT_EQ(s.command, t.command);
            std::vector<int> tones = animationTones();
            tones.push_back(100);  // the step into the freed cell
            EXPECT_EQ(toneFrequencies(), tones);
            // The seven animation tones last 32 units each and the step click 3, so the lengths
            // alone show where the blast ends and the walk begins.
            EXPECT_EQ(toneLengths(), (std::vector<int>{32, 32, 32, 32, 32, 32, 32, 3}));
        }
    }
}

TEST_F(BrickBlast, SevenStarsFitTheTickAtEverySkillAndSpeedBesideTheRisingTones) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    // A pacing pass of a millisecond makes a wait long enough for the pictures to stand a
    // frame of a 60 Hz display each: the blast then lasts no longer than any other tick.
    PaceSettings slowPasses;
    slowPasses.pass = milliseconds(1);
    const struct {
        const char* name;
        PaceSettings pace;
        int skill;
        float score;
        Nanoseconds tick;   // a tick without a blast
        Nanoseconds blast;  // the tick of the blast, the fourteen pictures all of it
    } cases[] = {
        {"25%", PaceSettings::forSpeed(25), 1, 0, microseconds(653400), microseconds(980100)},
        {"25%", PaceSettings::forSpeed(25), 2, 0, microseconds(445000), microseconds(667500)},
        {"25%", PaceSettings::forSpeed(25), 3, 0, microseconds(360000), microseconds(540000)},
        {"100%", PaceSettings::forSpeed(100), 1, 0, microseconds(163350), microseconds(245025)},
        {"100%", PaceSettings::forSpeed(100), 2, 0, microseconds(111250), microseconds(166875)},
        {"100%", PaceSettings::forSpeed(100), 3, 0, microseconds(90000), microseconds(135000)},
        {"100%", PaceSettings::forSpeed(100), 1, 20000, milliseconds(80), milliseconds(120)},
        {"400%", PaceSettings::forSpeed(400), 1, 0, Nanoseconds(40837500), Nanoseconds(61256250)},
        {"400%", PaceSettings::forSpeed(400), 2, 0, Nanoseconds(27812500), Nanoseconds(41718750)},
        {"400%", PaceSettings::forSpeed(400), 3, 0, microseconds(22500), microseconds(33750)},
        {"400%", PaceSettings::forSpeed(400), 3, 5000, milliseconds(20), milliseconds(30)},
        {"slow passes", slowPasses, 1, 0, milliseconds(1747), milliseconds(1747)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.name << ", skill " << c.skill << ", score " << c.score);
        freshBoard();
        // A game of its own on the shared console, since the pace is given at construction. The
        // board is drawn through the fixture and the state copied over once it is complete; from
        // then on the moves are read from paced.s.
        Game paced(con, scores, c.pace);
        s.skill = static_cast<std::int16_t>(c.skill);
        s.score = c.score;
        s.heading = HEADING_UP;
        // None of the four step commands, so the plain tick measured first leaves the player below
        // the brick for the blast that follows.
        s.command = "/";
        put(11, 20, GLYPH_BRICK, s.softColor);
        paced.s = s;
        // A second after the last case's tones, so the blast's tones start a run of their own.
        platform.waitUntil(con.tones().timelineEnd() + std::chrono::seconds(1));
        Nanoseconds before = platform.now();
        paced.tick();
        EXPECT_EQ(platform.now() - before, c.tick);
        // Drops what the plain tick sounded, so that exactly eight tones remain to be counted
        // below.
        toneLog.tones.clear();
        const Nanoseconds fired = platform.now();
        // Watching begins only now, after the plain tick, so the first recorded picture is the
        // first star.
        watchCellAtWaits(11, 20);
        platform.typeKeys({" "});
        paced.tick();
        const Nanoseconds blastTick = platform.now() - fired;
        EXPECT_EQ(blastTick, c.blast);
        // Written as a product to stay in whole numbers. At 100% and skill 1 both sides are 490050
        // microseconds, so the limit is met exactly; with slow passes the blast tick equals the
        // plain one and lies well under it.
        EXPECT_LE(blastTick * 2, c.tick * 3) << "at most half as long again as another tick";
        // Each of the fourteen pictures, the star and the blank after it seven times, stands
        // for an equal share and is presented at a wait of its own: every star reaches the
        // terminal. None stands longer than a picture must to be seen.
        ASSERT_GE(presented.size(), 14u);
        // The division drops a fraction of a nanosecond: 245025000 / 14 gives 17501785, and
        // fourteen of those fall 10 short of the whole. Hence the tolerance of 1 for a single
        // picture and of 14 for their sum.
        const Nanoseconds share = std::min(c.blast / 14, c.pace.shownFrame);
        for (int n = 1; n <= 14; ++n) {
            SCOPED_TRACE(n);
            const Presented& picture = presented[static_cast<std::size_t>(n - 1)];
            EXPECT_NEAR(static_cast<double>((picture.until - picture.from).count()),
                        static_cast<double>(share.count()), 1.0);
            // Odd pictures are stars and even ones blanks, so the fourteenth, presented[13], is
            // the last blank.
            EXPECT_EQ(picture.cell, (Cell{n % 2 == 1 ? GLYPH_BLAST : GLYPH_SPACE,
                                          static_cast<Attribute>(s.playerColor)}));
        }
        // The player steps in once the last blank is shown.
        EXPECT_NEAR(static_cast<double>((presented[13].until - fired).count()),
                    static_cast<double>((14 * share).count()), 14.0);
        EXPECT_EQ(paced.s.playerRow, 11);
        // The tones run as if the frames took no time, at any speed: one tick each from the
        // moment of the blast, then the step click of the player walking in after the frames.
        ASSERT_EQ(toneLog.tones.size(), 8u);
        // Tone k runs from 32 * (k - 1) to 32 * k units after the shot: the seventh sounds 800
        // from 192 to 224. The exact times would shift if the waits for the pictures delayed the
        // tones.
        for (int k = 1; k <= 7; ++k) {
            EXPECT_EQ(toneLog.tones[static_cast<std::size_t>(k - 1)],
                      (ScheduledTone{fired + ticks32ToDuration(32 * (k - 1)),
                                     fired + ticks32ToDuration(32 * k), 100 * k + 100}));
        }
    }
}

TEST_F(BrickBlast, PickupOrEmptyCellIsBlownAwayWithoutPoints) {
    // A pickup's own effects must not come through: no points, no extra charge, no power mode. The
    // cell is emptied before the player enters it, so the step sounds the same 100 as any step
    // into a freed cell.
    for (const Glyph glyph : {GLYPH_DOT, GLYPH_BAR, GLYPH_DIAMOND, GLYPH_PILL, GLYPH_SPACE}) {
        SCOPED_TRACE(int{glyph});
        freshBoard();
        s.heading = HEADING_LEFT;
        put(12, 19, glyph, kYellow);
        spaceTick();
        EXPECT_EQ(s.charges, 9) << "a pill blown away gives no charge";
        EXPECT_EQ(s.score, 0);
        EXPECT_EQ(s.powerMode, 0);
        EXPECT_EQ(s.playerCol, 19);
        std::vector<int> tones = animationTones();
        tones.push_back(100);
        EXPECT_EQ(toneFrequencies(), tones);
    }
}

TEST_F(BrickBlast, BlastAtAnEnemyWipesItsGlyphButLeavesTheEnemyWhereItIs) {
    // Runs with power mode off and on, because being able to eat enemies must not turn the blast
    // or the step after it into a capture.
    for (const std::int16_t powerMode : {0, 1}) {
        SCOPED_TRACE(powerMode);
        freshBoard();
        s.powerMode = powerMode;
        s.powerTimer = static_cast<std::int16_t>(powerMode * 5);
        s.heading = HEADING_RIGHT;
        // A known value set beforehand, so that its being unchanged at the end shows no capture
        // was begun.
        s.capturingEnemy = 1;
        placeEnemy(2, 12, 21);
        s.command = " ";
        // The three stages are called one by one instead of through a tick, so the enemy's
        // position can be checked after each without its own move coming between.
        game.blastBrick();
        EXPECT_EQ(glyphAt(12, 21), GLYPH_SPACE);
        EXPECT_EQ(s.enemyRow[2], 12);
        EXPECT_EQ(s.enemyCol[2], 21);
        EXPECT_EQ(s.points, 0);
        // The blast left "6" as the command, and this step carries it out. It enters the enemy's
        // recorded cell, but finds there only the space the blast drew.
        game.movePlayer();
        EXPECT_EQ(s.cellUnder, GLYPH_SPACE) << "the player steps in as into an empty cell";
        EXPECT_EQ(s.playerCol, 21);
        toneLog.tones.clear();
        game.scoreEnteredCell();
        EXPECT_EQ(s.captured, 0);
        EXPECT_EQ(s.capturingEnemy, 1);
        EXPECT_EQ(s.enemyRow[2], 12) << "not eaten";
        EXPECT_EQ(s.enemyCol[2], 21);
        EXPECT_EQ(s.score, 0);
        EXPECT_EQ(toneFrequencies(), std::vector<int>{100});
    }
}

TEST_F(BrickBlast, OnlyABrickInTheSolidColourWithstandsTheBlast) {
    const struct {
        bool colour;
        Glyph glyph;
        int attribute;
        bool blasted;
    } cases[] = {
        {true, GLYPH_BRICK, 1, false},   {true, GLYPH_BRICK, 9, true},
        {true, GLYPH_BRICK, 4, true},    {true, GLYPH_BRICK, 17, true},
        {false, GLYPH_BRICK, 10, false}, {false, GLYPH_BRICK, 2, true},
        {false, GLYPH_BRICK, 9, true},   {false, GLYPH_SPACE, 10, true},
        {false, GLYPH_DOT, 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.colour ? "colour " : "no colour ") << int{c.glyph}
                                          << " in " << c.attribute);
        freshBoard();
        applyColourScheme(s, c.colour ? kColourScheme : kNoColourScheme);
        s.heading = HEADING_UP;
        s.command = " ";
        put(11, 20, c.glyph, c.attribute);
        game.blastBrick();
        EXPECT_EQ(s.charges, 9);
        EXPECT_EQ(glyphAt(11, 20), c.blasted ? GLYPH_SPACE : c.glyph);
        EXPECT_EQ(s.command, c.blasted ? "8" : " ");
        // Read from the pending points, not the score, because blastBrick is called alone and
        // nothing has moved them over yet.
        EXPECT_EQ(s.points, c.blasted && c.glyph == GLYPH_BRICK ? 10 : 0);
    }
}

TEST_F(BrickBlast, SuccessiveBlastsCutThroughARowOfSoftBricks) {
    s.heading = HEADING_RIGHT;
    for (int column = 21; column <= 24; ++column) put(12, column, GLYPH_BRICK, s.softColor);
    // All four keys are queued at once and each tick uses one, so blast n starts from the cell
    // that blast n - 1 opened.
    platform.typeKeys({" ", " ", " ", " "});
    for (int n = 1; n <= 4; ++n) {
        game.tick();
        EXPECT_EQ(s.playerCol, 20 + n) << "blast " << n;
        EXPECT_EQ(s.score, 10 * n);
        EXPECT_EQ(s.charges, 10 - n);
        EXPECT_EQ(s.command, "6");
    }
    // No key is left for this tick. The command is still "6", so the player walks on from 24 to 25
    // and the charges stay at 6.
    game.tick();
    EXPECT_EQ(s.playerCol, 25) << "the blast's direction is kept";
    EXPECT_EQ(s.charges, 6);
    for (int column = 21; column <= 24; ++column) EXPECT_EQ(glyphAt(12, column), GLYPH_SPACE);
}

TEST_F(BrickBlast, BlastPointsAreAddedToThoseAlreadyPending) {
    s.heading = HEADING_DOWN;
    // Stands for points earned earlier in the same tick: 7 + 10 must give 17, where an assignment
    // would give 10.
    s.points = 7;
    put(13, 20, GLYPH_BRICK, s.softColor);
    game.blastBrick();
    EXPECT_EQ(s.points, 17);
    EXPECT_EQ(s.command, "2");
}

TEST_F(BrickBlast, OnTheWideScreenTheBlastHitsTheCellTwentyColumnsToTheRight) {
    con.setWidth(80);
    s.colOffset = 20;
    put(12, 20, GLYPH_FACE, s.playerColor);
    // Board column 21 plus the offset of 20 gives screen column 41.
    put(12, 21, GLYPH_BRICK, s.softColor);  // screen column 41
    con.setColour(s.softColor);
    // A decoy: a blast that forgot the offset would wipe this brick and leave the real target
    // standing. It is printed through the console because it is placed by screen column, without
    // the offset.
    con.setCursor(12, 21);  // board column 1 on the 40-column screen: not this board's cell
    con.printText(glyphs(GLYPH_BRICK), true);
    s.heading = HEADING_RIGHT;
    s.command = " ";
    game.blastBrick();
    EXPECT_EQ(s.points, 10);
    // Both cells are read by screen column, so the offset has no part in the check itself.
    EXPECT_EQ(screen.readGlyph(12, 41), GLYPH_SPACE);
    EXPECT_EQ(screen.readGlyph(12, 21), GLYPH_BRICK);
    EXPECT_EQ(s.command, "6");
}

}  // namespace
}  // namespace dunvik::testing

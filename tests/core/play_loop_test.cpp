// The tick of play on the virtual console: keys, commands, the stop loop, colours, the wide screen.
#include <string>
#include <vector>

#include "game_fixture.h"

namespace dunvik::testing {
namespace {

using std::chrono::milliseconds;

// The tests drive the game by typing keys on the virtual platform and calling tick(), then compare
// the state in s with what the screen shows. Each test lays its own board, and tests with several
// cases lay it again for each one, so that a case does not start from where the last one left the
// player.
class PlayLoop : public GameFixture {
protected:
    // A board position. On the screen the column lies s.colOffset further right.
    struct Position {
        int row;
        int column;
        bool operator==(const Position&) const = default;
    };

    // This reads the game's state and not the screen, so a test that cares about the drawing has
    // to check the glyphs as well.
    Position player() const { return {s.playerRow, s.playerCol}; }

    void ticks(int n) {
        for (int i = 0; i < n; ++i) game.tick();
    }

    // Text of row 24 from the score's first column on, as many characters as asked.
    std::string scoreText(std::size_t length) {
        // Screen columns count from 1 but substr counts from 0: index colOffset + 5 is column
        // colOffset + 6, where markStatusRows() puts its marks. The text starts with the blank
        // before the number, so a score of 0 reads " 0 ".
        return screen.rowText(24).substr(static_cast<std::size_t>(s.colOffset) + 5, length);
    }

    // Something on the score line and the clock that only a redraw would replace.
    void markStatusRows() {
        // The marks cover score columns 6 to 11 and clock columns 33 to 37, counted from the
        // board's left edge. A test that still finds them knows that nothing was printed there in
        // the meantime.
        con.setColour(3);
        con.setCursor(24, s.colOffset + 6);
        con.printText("@@@@@@", false);
        con.setCursor(25, s.colOffset + 33);
        con.printText("@@@@@", false);
    }
};

// A key and the change of row and column that one tick of it should bring.
struct Step {
    std::string key;
    int rowStep;
    int columnStep;
};

TEST_F(PlayLoop, HeldDirectionMovesOneCellPerTick) {
    const Step cases[] = {{"H", -1, 0}, {"P", 1, 0}, {"M", 0, 1}, {"K", 0, -1}};
    for (const Step& c : cases) {
        SCOPED_TRACE(c.key);
        emptyBoard(12, 20);
        // The key is typed once. Later ticks find no new key and go on with the one kept in
        // s.command.
        platform.typeKeys({c.key});
        for (int n = 1; n <= 4; ++n) {
            game.tick();
            // The start plus n steps: "H" after the third tick gives row 12 - 3 = 9, column 20.
            const Position expected{12 + n * c.rowStep, 20 + n * c.columnStep};
            ASSERT_EQ(player(), expected) << "after tick " << n;
            EXPECT_EQ(glyphAt(expected.row, expected.column), GLYPH_FACE);
            // One step back from the new place is the cell just left, which must be blank or the
            // player would leave a trail.
            EXPECT_EQ(glyphAt(expected.row - c.rowStep, expected.column - c.columnStep),
                      GLYPH_SPACE);
            EXPECT_EQ(s.command, c.key);
        }
    }
}

TEST_F(PlayLoop, ArrowKeysDigitsAndCapitalLettersSteer) {
    const Step cases[] = {
        {extendedKey(scan::kUp), -1, 0},
        {extendedKey(scan::kDown), 1, 0},
        {extendedKey(scan::kRight), 0, 1},
        {extendedKey(scan::kLeft), 0, -1},
        {"8", -1, 0},
        {"2", 1, 0},
        {"6", 0, 1},
        {"4", 0, -1},
        {"H", -1, 0},
        {"P", 1, 0},
        {"M", 0, 1},
        {"K", 0, -1},
    };
    for (const Step& c : cases) {
        // An arrow key's string contains a character of code 0; PrintToString makes it readable in
        // a failure message.
        SCOPED_TRACE(::testing::PrintToString(c.key));
        emptyBoard(12, 20);
        platform.typeKeys({c.key});
        game.tick();
        EXPECT_EQ(player(), (Position{12 + c.rowStep, 20 + c.columnStep}));
        // Up arrives as code 0 and "H" and is kept as "H", while the digit "8" stays "8" although
        // it steers the same way.
        EXPECT_EQ(s.command, c.key.substr(c.key.size() - 1)) << "the last character is kept";
    }
}

TEST_F(PlayLoop, KeyThatIsNoCommandStopsThePlayerAndTurnsIntoStop) {
    const struct {
        std::string key;
        std::string commandAfter;
    } cases[] = {
        {"h", "*"},
        {"p", "*"},
        {"m", "*"},
        {"k", "*"},
        {"a", "*"},
        {"\r", "*"},
        {extendedKey(59), "*"},  // F1: code 0 and ";"
        {"/", "/"},              // the hold key stands still and stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.key));
        emptyBoard(12, 20);
        // Both keys wait from the start, but a tick takes one: the first tick moves to column 21
        // with "M", the second reads the key under test.
        platform.typeKeys({"M", c.key});
        game.tick();
        ASSERT_EQ(player(), (Position{12, 21}));
        // The log keeps growing over the cases, so silence is measured as no change in its size.
        const std::size_t tonesBefore = toneLog.tones.size();
        // The marks go in after the first tick, so the score found below must have been written by
        // the second.
        markStatusRows();
        game.tick();
        EXPECT_EQ(player(), (Position{12, 21})) << "the tick that reads the key makes no move";
        EXPECT_EQ(scoreText(3), " 0 ") << "standing still still rewrites the score";
        EXPECT_EQ(s.command, c.commandAfter);
        // No key is left for this tick. It runs on the stored command, which must neither move the
        // player nor sound a tone.
        game.tick();
        EXPECT_EQ(player(), (Position{12, 21}));
        EXPECT_EQ(toneLog.tones.size(), tonesBefore) << "standing still is silent";
    }
}

TEST_F(PlayLoop, KeysTypedDuringATickAreUsedOnePerTickInTheOrderTyped) {
    emptyBoard(12, 20);
    platform.typeKeys({"M"});
    // Typed while the first tick waits out its delay.
    platform.typeKeyAt(platform.now() + milliseconds(10), "P");
    // Two equal keys in a row show that repeats are not merged: the player goes from column 21 to
    // 20 and then to 19, one tick for each.
    platform.typeKeyAt(platform.now() + milliseconds(20), "K");
    platform.typeKeyAt(platform.now() + milliseconds(30), "K");
    game.tick();
    EXPECT_EQ(player(), (Position{12, 21}));
    game.tick();
    EXPECT_EQ(player(), (Position{13, 21}));
    game.tick();
    EXPECT_EQ(player(), (Position{13, 20}));
    game.tick();
    EXPECT_EQ(player(), (Position{13, 19}));
    // Four keys and four ticks leave nothing waiting.
    EXPECT_FALSE(platform.keysWaiting());
}

TEST_F(PlayLoop, RefusedMoveIsTriedAgainEveryTickUntilTheWayIsFree) {
    emptyBoard(12, 20);
    // The brick is two cells away, so the first tick still moves and the next three are refused at
    // column 21.
    put(12, 22, GLYPH_BRICK, s.softColor);
    platform.typeKeys({"M"});
    game.tick();
    ASSERT_EQ(player(), (Position{12, 21}));
    const std::size_t tonesBefore = toneLog.tones.size();
    ticks(3);
    EXPECT_EQ(player(), (Position{12, 21}));
    EXPECT_EQ(s.command, "M");
    // The refusal changes neither the command nor the heading, which is why no new key is needed
    // once the way is free.
    EXPECT_EQ(s.heading, HEADING_RIGHT);
    EXPECT_EQ(toneLog.tones.size(), tonesBefore) << "a refused move is silent";
    EXPECT_EQ(glyphAt(12, 22), GLYPH_BRICK);
    put(12, 22, GLYPH_SPACE, 7);
    game.tick();
    EXPECT_EQ(player(), (Position{12, 22}));
}

TEST_F(PlayLoop, KeyThatEndsTheStopLoopActsInTheSameTick) {
    const struct {
        std::string key;
        Position playerAfter;
        std::string commandAfter;
    } cases[] = {
        {"M", {12, 21}, "M"},
        {extendedKey(scan::kUp), {11, 20}, "H"},
        {" ", {12, 21}, "6"},  // blasts the soft brick on the right and steps in
        {"/", {12, 20}, "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.key));
        emptyBoard(12, 20);
        // The blast needs a brick to clear; the other keys need the cell on the right free.
        if (c.key == " ") put(12, 21, GLYPH_BRICK, s.softColor);
        // The space key names no direction, so the blast goes by this heading.
        s.heading = HEADING_RIGHT;
        // Power mode counts the enemy steps: one per step, whatever the enemies do.
        s.powerMode = 1;
        // The timer starts far above the few steps counted here, so power mode cannot run out
        // during the test.
        s.powerTimer = 50;
        platform.typeKeys({"*"});
        // 200 ms falls between the third pass at 163.35 ms and the fourth at 245.025 ms, clear of
        // both.
        platform.typeKeyAt(platform.now() + milliseconds(200), c.key);
        // The whole stop loop runs inside this one call, along with the move made by the key that
        // ends it.
        game.tick();
        EXPECT_EQ(player(), c.playerAfter);
        EXPECT_EQ(s.command, c.commandAfter);
        EXPECT_FALSE(platform.keysWaiting());
        // The loop's passes come half a tick (81.675 ms) apart, each with an enemy step, and
        // the fourth reads the key; the tick adds its own step.
        EXPECT_EQ(s.powerTimer, 50 - 4 - 1);
        if (c.key == " ") {
            EXPECT_EQ(s.score, 10) << "the blast's brick is paid";
        }
    }
}

TEST_F(PlayLoop, FurtherStopKeyKeepsTheStopLoopGoing) {
    emptyBoard(12, 20);
    s.powerMode = 1;
    s.powerTimer = 50;
    // The first "*" opens the loop; the other two are read by its first two passes and do not end
    // it.
    platform.typeKeys({"*", "*", "*"});
    // With the first pass at 0 ms, the tenth comes at 735.075 ms and the eleventh at 816.75 ms, so
    // the eleventh is the first to find the "P".
    platform.typeKeyAt(platform.now() + milliseconds(800), "P");
    game.tick();
    EXPECT_EQ(player(), (Position{13, 20}));
    EXPECT_EQ(s.command, "P");
    // Passes read "*", "*", then nothing every half tick (81.675 ms) until the "P" typed at
    // 800 ms: 11 steps, then the tick's own.
    EXPECT_EQ(s.powerTimer, 50 - 11 - 1);
}

TEST_F(PlayLoop, StopLoopMovesOnlyEnemiesAndLeavesClockAndScoreAlone) {
    emptyBoard(12, 20);
    // The clock has to start from zero here for the time checked at the end to hold.
    con.resetClock();
    s.score = 40;
    markStatusRows();
    // What the screen and the state show at one poll of the stop loop.
    struct Seen {
        std::string score;
        std::string clock;
        Position player;
    };
    std::vector<Seen> seen;
    platform.typeKeys({"*"});
    // The source is asked once per pass, so each call is a chance to look inside the running loop.
    // An empty string means no key; the sixth call returns "K" and ends the loop.
    platform.setKeySource([&]() -> std::string {
        seen.push_back({scoreText(6), screen.rowText(25).substr(32, 5), player()});
        return seen.size() < 6 ? "" : "K";
    });
    game.tick();
    // Without this count, the checks in the loop below would pass on an empty list.
    ASSERT_EQ(seen.size(), 6u);
    for (const Seen& v : seen) {
        EXPECT_EQ(v.score, "@@@@@@");
        EXPECT_EQ(v.clock, "@@@@@");
        EXPECT_EQ(v.player, (Position{12, 20}));
    }
    EXPECT_EQ(player(), (Position{12, 19}));
    EXPECT_EQ(scoreText(4), " 40 ") << "the score is drawn again once the loop has ended";
    // Six steps of half a tick and the tick: 0.65 s.
    EXPECT_EQ(screen.rowText(25).substr(32, 5), "00:01");
}

TEST_F(PlayLoop, StoredStopCommandOnlyStandsStillWithoutOpeningTheStopLoop) {
    emptyBoard(12, 20);
    // The command is set directly and no key is typed. This is the state that a key without a
    // meaning leaves behind.
    s.command = "*";
    s.powerMode = 1;
    s.powerTimer = 50;
    platform.setIdlePollLimit(5);  // a stop loop with no key would run out of polls
    // Running out of polls shows up as an exception, so a stop loop opened by mistake fails the
    // test instead of hanging it.
    ASSERT_NO_THROW(ticks(3));
    EXPECT_EQ(s.powerTimer, 47) << "one enemy step per tick";
    EXPECT_EQ(player(), (Position{12, 20}));
    EXPECT_EQ(s.command, "*");
}

TEST_F(PlayLoop, PlayerIsDrawnSteadyInItsColourFromItsFirstMove) {
    for (const bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour" : "no colour");
        emptyBoard(12, 20);
        s.playerColor = colour ? 7 : 10;
        s.solidColor = colour ? 1 : 10;
        // Adding 16 to a colour makes it blink, which the screen stores as 128 in the attribute:
        // colour 7 is put as 23 and read back as 135.
        put(12, 20, GLYPH_FACE, s.playerColor + 16);
        // No key is typed, so this tick must leave the standing player blinking.
        game.tick();
        EXPECT_EQ(attributeAt(12, 20), s.playerColor + 128) << "blinking until it moves";
        // A move that relied on the current colour would now draw the face in 3.
        con.setColour(3);  // whatever an earlier drawing left
        platform.typeKeys({"M"});
        game.tick();
        EXPECT_EQ(glyphAt(12, 21), GLYPH_FACE);
        EXPECT_EQ(attributeAt(12, 21), s.playerColor);
        EXPECT_EQ(glyphAt(12, 20), GLYPH_SPACE);
        // The blank left behind carries the player's colour too.
        EXPECT_EQ(attributeAt(12, 20), s.playerColor);
    }
}

TEST_F(PlayLoop, ScoreIsPrintedInYellowRightAfterTheScoreLabel) {
    emptyBoard(12, 20);
    s.level = 3;
    s.score = 1200;
    // The dot pays 3 at level 3, taking 1200 to 1203.
    put(12, 21, GLYPH_DOT, kYellow);
    platform.typeKeys({"M"});
    game.tick();
    EXPECT_EQ(s.score, 1203);
    EXPECT_EQ(scoreText(6), " 1203 ");
    for (int column = 6; column <= 11; ++column) {
        EXPECT_EQ(attributeAt(24, column), kYellow) << "column " << column;
    }
    EXPECT_FALSE(screen.cursorVisible());
}

TEST_F(PlayLoop, ClockShowsMinutesAndSecondsOfTheGameInYellow) {
    const struct {
        milliseconds elapsed;
        const char* shown;
    } cases[] = {
        {milliseconds(0), "00:00"},
        {milliseconds(61'000), "01:01"},
        {milliseconds(3'600'000 + 125'000), "02:05"},  // the hours are not shown
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        emptyBoard(12, 20);
        con.resetClock();
        // The time is moved on before the tick, whose own fraction of a second is too short to
        // change the seconds shown. The last case is 1 hour, 2 minutes and 5 seconds and reads
        // "02:05".
        platform.advance(c.elapsed);
        game.tick();
        EXPECT_EQ(screen.rowText(25).substr(32, 5), c.shown);
        for (int column = 33; column <= 37; ++column) EXPECT_EQ(attributeAt(25, column), kYellow);
    }
}

TEST_F(PlayLoop, EnemiesAreRedrawnEveryTickInThePowerModeColour) {
    for (const int powerMode : {0, 1}) {
        SCOPED_TRACE(powerMode);
        emptyBoard(12, 20);
        s.powerMode = static_cast<std::int16_t>(powerMode);
        // Power mode gets a timer of 20, so the one step of this tick does not end it before the
        // colours are checked.
        s.powerTimer = static_cast<std::int16_t>(powerMode * 20);
        // Two enemies shown in a colour of no enemy, one recorded on a dot it does not show.
        con.setColour(3);
        // The enemies are counted from 1. Their old cells are blanked before they are moved, or
        // faces belonging to no enemy would stay on the board.
        for (int k = 1; k <= 3; ++k) put(s.enemyRow[k], s.enemyCol[k], GLYPH_SPACE, 7);
        s.enemyRow[1] = 8, s.enemyCol[1] = 10;
        s.enemyRow[2] = 8, s.enemyCol[2] = 14;
        s.enemyRow[3] = 6, s.enemyCol[3] = 30;
        put(8, 10, GLYPH_FACE, 3);
        put(8, 14, GLYPH_FACE, 3);
        put(6, 30, GLYPH_DOT, kYellow);
        game.tick();
        for (int k = 1; k <= 3; ++k) {
            // The positions are read again after the tick, because the enemies may have moved in
            // it.
            EXPECT_EQ(glyphAt(s.enemyRow[k], s.enemyCol[k]), GLYPH_FACE) << "enemy " << k;
            // 132 is colour 4 with 128 added for blinking; outside power mode the same colour is
            // steady.
            EXPECT_EQ(attributeAt(s.enemyRow[k], s.enemyCol[k]), powerMode ? 132 : 4)
                << "enemy " << k;
        }
    }
}

// These tests read the screen by its own columns, so the shift of 20 is written out in their
// numbers.
class WideScreen : public PlayLoop {
protected:
    // The same board on the 80-column screen, 20 columns to the right.
    void wideBoard(int playerRow, int playerCol) { emptyBoard(playerRow, playerCol, 20); }
};

TEST_F(WideScreen, MoveScoreAndClockLandTwentyColumnsToTheRight) {
    wideBoard(12, 20);
    con.resetClock();
    put(12, 21, GLYPH_DOT, kYellow);  // screen column 41
    platform.typeKeys({"M"});
    game.tick();
    EXPECT_EQ(player(), (Position{12, 21}));
    EXPECT_EQ(screen.readGlyph(12, 41), GLYPH_FACE);
    EXPECT_EQ(screen.readAttribute(12, 41), s.playerColor);
    EXPECT_EQ(screen.readGlyph(12, 40), GLYPH_SPACE);
    // Screen column 21 is board column 1. A move drawn without the shift would put the face here
    // and break the border.
    EXPECT_EQ(screen.readGlyph(12, 21), GLYPH_BRICK) << "the left border is untouched";
    EXPECT_EQ(s.score, 1);
    // Index 25 is the shift of 20 plus the 5 used on the narrow screen; the clock's index goes
    // from 32 to 52 in the same way.
    EXPECT_EQ(screen.rowText(24).substr(25, 3), " 1 ");
    EXPECT_EQ(screen.readAttribute(24, 27), kYellow);
    EXPECT_EQ(screen.rowText(24).substr(0, 20), std::string(20, ' '));
    EXPECT_EQ(screen.rowText(25).substr(52, 5), "00:00");
}

TEST_F(WideScreen, MovesAreRefusedByWhatLiesTwentyColumnsToTheRight) {
    wideBoard(12, 20);
    // The brick stands on screen column 41, right beside the face on 40.
    put(12, 21, GLYPH_BRICK, s.softColor);
    platform.typeKeys({"M"});
    game.tick();
    EXPECT_EQ(player(), (Position{12, 20}));
    EXPECT_EQ(screen.readGlyph(12, 40), GLYPH_FACE);
    // Going left into board column 19 (screen column 39), which is free.
    platform.typeKeys({"K"});
    // "K" replaces the refused "M" as the command, so this tick goes left.
    game.tick();
    EXPECT_EQ(player(), (Position{12, 19}));
    EXPECT_EQ(screen.readGlyph(12, 39), GLYPH_FACE);
}

}  // namespace
}  // namespace dunvik::testing

// Building a level's board: banner, border, dots, bricks, pills and the two status rows, drawn at
// the pace of their tones.
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "game_fixture.h"

namespace dunvik::testing {
namespace {

// Calls back on every tone, at the moment the game asks for it.
struct ToneWatch : ToneSink {
    // The default handler does nothing, so schedule can call onTone without testing it; calling an
    // empty std::function would throw. To stop watching, assign another do-nothing lambda rather
    // than nullptr.
    std::function<void(const ScheduledTone&)> onTone = [](const ScheduledTone&) {};
    void schedule(const ScheduledTone& tone) override { onTone(tone); }
};

// Writes text into a row of board columns, as the screen would show it (nothing past column 40).
void overlay(std::string& row, int column, const std::string& text) {
    // Columns count from 1, so column 1 is index 0. Text that runs past the row is cut, not
    // wrapped: 45 clubs from column 1 fill a 40-character row and the last 5 are dropped. Later
    // calls overwrite earlier ones, so callers must overlay in the order the game draws.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t at = static_cast<std::size_t>(column - 1) + i;
        if (at < row.size()) row[at] = text[i];
    }
}

class BoardBuild : public GameFixture {
protected:
    // The lambda looks up watch.onTone at every tone, so a test can swap the handler at any moment
    // without touching toneLog, which keeps its own list of tones as well.
    BoardBuild() {
        toneLog.onTone = [this](const ScheduledTone& tone) { watch.schedule(tone); };
    }

    // The state a new game (or a level advance) leaves before the board is drawn.
    void prepare(bool colour = true, float level = 1, int brickBase = 50) {
        useColourScheme(colour);
        s.colOffset = 0;
        s.level = level;
        s.brickBase = static_cast<std::int16_t>(brickBase);
        s.lives = 3;
        s.skill = 2;
        s.score = 0;
        s.highScores = {0, 0, 0, 0};
    }

    // The 80-column screen of a monochrome monitor.
    void useWideScreen() {
        // Level, lives, skill and scores are left as they stand, so a game just built on 40
        // columns can be built again here and compared. The offset of 20 centres the 40 board
        // columns: 20 blank, 40 used, 20 blank.
        useColourScheme(false);
        s.colOffset = 20;
        con.setWidth(80);
    }

    void build(std::uint16_t seed) {
        // Seeding right before the build makes the board depend on the seed and the state alone.
        // Tests rely on this when they build twice and expect the same cells.
        con.seedRandom(seed);
        buildBoard(con, s);
    }

    // The playfield, rows 3 to 22 by board columns 2 to 39: '.' a dot, 'o' a pill, '#' a solid
    // brick, '%' a soft one, '?' anything else.
    std::vector<std::string> playfield() {
        // The result is 20 strings of 38 characters: the cell at (row, column) is at [row -
        // 3][column - 2].
        std::vector<std::string> rows;
        for (int row = 3; row <= 22; ++row) {
            std::string text;
            for (int column = 2; column <= 39; ++column) {
                const Glyph g = glyphAt(row, column);
                // The solid test must come before the plain glyph test, because both kinds of
                // brick share GLYPH_BRICK. A brick in any colour that does not count as solid
                // therefore shows as '%'.
                text += g == GLYPH_DOT                                         ? '.'
                        : g == GLYPH_PILL                                      ? 'o'
                        : game.board().isSolidBrick(row, column, s.solidColor) ? '#'
                        : g == GLYPH_BRICK                                     ? '%'
                                                                               : '?';
            }
            rows.push_back(text);
        }
        return rows;
    }

    // Rows 1 to 23, glyphs and attributes, in board columns.
    std::vector<std::vector<Cell>> upperRows() {
        std::vector<std::vector<Cell>> rows;
        for (int row = 1; row <= 23; ++row) {
            std::vector<Cell> cells;
            for (int column = 1; column <= 40; ++column) {
                cells.push_back({glyphAt(row, column), attributeAt(row, column)});
            }
            rows.push_back(cells);
        }
        return rows;
    }

    // Handlers capture locals of the test by reference, so one must be replaced before any tone is
    // scheduled after those locals have gone out of scope.
    ToneWatch watch;
};

// Boards kept from runs whose every cell was checked against the rules of generation: the row of
// each brick and pill drawn before its column, later pieces over earlier ones, pills over bricks.
// The colour scheme changes the colours only, never where the pieces fall.
TEST_F(BoardBuild, KnownSeedsDrawTheirKeptBoardsInBothSchemes) {
    std::ifstream kept(std::filesystem::path(__FILE__).parent_path() / "boards.txt");
    ASSERT_TRUE(kept) << "boards.txt is missing";
    // Counted so that an empty boards.txt fails at the end instead of passing with nothing
    // compared.
    int boards = 0;
    std::string heading;
    while (std::getline(kept, heading)) {
        int seed = 0, level = 0, brickBase = 0;
        // All three numbers must be read. A blank line between two boards would fail here too,
        // since headings and rows follow one another without separators.
        ASSERT_EQ(
            std::sscanf(heading.c_str(), "seed %d level %d bricks %d", &seed, &level, &brickBase),
            3)
            << heading;
        // Twenty lines, one for each playfield row from 3 to 22. They are compared whole, so a
        // trailing blank or carriage return in boards.txt counts as a difference.
        std::vector<std::string> expected(20);
        for (std::string& row : expected) ASSERT_TRUE(std::getline(kept, row)) << heading;
        // One kept board serves both schemes because playfield() turns the colours into '#' and
        // '%' before the comparison.
        for (const bool colour : {true, false}) {
            prepare(colour, static_cast<float>(level), brickBase);
            build(static_cast<std::uint16_t>(seed));
            EXPECT_EQ(playfield(), expected) << heading << (colour ? ", colour" : ", no colour");
        }
        ++boards;
    }
    EXPECT_GT(boards, 0);
}

TEST_F(BoardBuild, BannerAndBorderFrameTheFieldInBothSchemes) {
    for (const bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour" : "no colour");
        prepare(colour);
        build(7);
        // Written as literals: a comparison with s.solidColor would still pass if the scheme
        // itself held the wrong colour. Without colour the border and the banner share attribute
        // 10.
        const int solid = colour ? 1 : 10;
        const int player = colour ? 7 : 10;
        EXPECT_EQ(boardRow(1), kBanner);
        EXPECT_EQ(std::string(kBanner).size(), 40u);
        // Without this check an all-blank kBanner would match a banner row that was never drawn.
        EXPECT_NE(boardRow(1).find_first_not_of(' '), std::string::npos);
        for (int column = 1; column <= 40; ++column) {
            EXPECT_EQ(attributeAt(1, column), player) << "banner column " << column;
            // These two rows include the corners, so the side columns below need only rows 3 to
            // 22. Together they cover 2 * 40 + 2 * 20 = 120 border cells.
            for (const int row : {2, 23}) {
                EXPECT_EQ(glyphAt(row, column), GLYPH_BRICK) << row << "," << column;
                EXPECT_EQ(attributeAt(row, column), solid) << row << "," << column;
            }
        }
        for (int row = 3; row <= 22; ++row) {
            for (const int column : {1, 40}) {
                EXPECT_EQ(glyphAt(row, column), GLYPH_BRICK) << row << "," << column;
                EXPECT_EQ(attributeAt(row, column), solid) << row << "," << column;
            }
        }
    }
}

TEST_F(BoardBuild, PillsStayInRows3To20AndColumns2To38AndEveryOtherCellIsAPiece) {
    for (std::uint16_t seed = 100; seed < 400; ++seed) {
        prepare(true, 3, 50);  // 30 pills a board
        build(seed);
        for (int row = 3; row <= 22; ++row) {
            for (int column = 2; column <= 39; ++column) {
                const Glyph g = glyphAt(row, column);
                ASSERT_TRUE(g == GLYPH_DOT || g == GLYPH_BRICK || g == GLYPH_PILL)
                    << "seed " << seed << " (" << row << "," << column << ") " << int(g);
                // The limits are tighter than the field, which runs to row 22 and column 39, so a
                // pill on the field's last two rows or in its last column is an error.
                if (g == GLYPH_PILL) {
                    ASSERT_LE(row, 20) << "seed " << seed;
                    ASSERT_LE(column, 38) << "seed " << seed;
                }
                // Bricks are left out because they come in two colours; dots and pills have just
                // one.
                if (g != GLYPH_BRICK) {
                    ASSERT_EQ(attributeAt(row, column), kYellow);
                }
            }
        }
    }
}

TEST_F(BoardBuild, SolidBricksComeFirstThenSoftOnes) {
    // In these cases the total is brickBase + 25 * (level - 1), and the solid share is half of it,
    // rounded up, less one. Level 4 with base 60 gives 60 + 75 = 135 bricks: 67 solid, then 68
    // soft.
    const struct {
        float level;
        int brickBase;
        int solid;
        int soft;
    } cases[] = {
        {1, 50, 24, 26}, {1, 75, 37, 38}, {2, 50, 37, 38}, {3, 50, 49, 51}, {4, 60, 67, 68}};
    for (const bool colour : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << "level " << c.level << " base " << c.brickBase
                                              << (colour ? " colour" : " no colour"));
            prepare(colour, c.level, c.brickBase);
            // The colour in force when each brick's tone is asked for is the colour it is drawn in.
            std::vector<int> kinds;
            // Only bricks sound at 400 Hz, so the filter drops the row and pill tones and leaves
            // one entry per brick, in drawing order, even for bricks that are covered later.
            watch.onTone = [&](const ScheduledTone& tone) {
                if (tone.frequencyHz == 400) kinds.push_back(screen.currentAttribute());
            };
            build(5);
            std::vector<int> expected(static_cast<std::size_t>(c.solid), s.solidColor);
            expected.insert(expected.end(), static_cast<std::size_t>(c.soft), s.softColor);
            EXPECT_EQ(kinds, expected);
            // Bricks that land on one cell leave fewer on the screen, never more.
            int solidShown = 0, softShown = 0;
            for (int row = 3; row <= 22; ++row) {
                for (int column = 2; column <= 39; ++column) {
                    solidShown += game.board().isSolidBrick(row, column, s.solidColor);
                    softShown += game.board().isSoftBrick(row, column, s.solidColor);
                }
            }
            EXPECT_LE(solidShown, c.solid);
            EXPECT_LE(softShown, c.soft);
            // There is no such lower limit for solid bricks: the soft ones are drawn after them
            // and may cover them, while only pills can cover a soft one.
            EXPECT_GT(softShown, 0);
        }
    }
}

TEST_F(BoardBuild, TonesAre200HzPerRow400HzPerBrickAnd600HzPerPillBackToBack) {
    const struct {
        float level;
        int brickBase;
        int bricks;
        int pills;
    } cases[] = {{1, 50, 50, 10}, {2, 50, 75, 20}, {2, 54, 79, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "level " << c.level << " base " << c.brickBase);
        // The cases share one fixture, so the log has to be emptied or the previous case's tones
        // would be counted again.
        toneLog.tones.clear();
        prepare(true, c.level, c.brickBase);
        build(11);
        // Level 2 with base 54 expects 20 row tones, 54 + 25 = 79 brick tones and 2 * 10 = 20 pill
        // tones, 119 in all.
        std::vector<int> expected(20, 200);
        expected.insert(expected.end(), static_cast<std::size_t>(c.bricks), 400);
        expected.insert(expected.end(), static_cast<std::size_t>(c.pills), 600);
        EXPECT_EQ(toneFrequencies(), expected);
        for (std::size_t i = 0; i < toneLog.tones.size(); ++i) {
            const ScheduledTone& t = toneLog.tones[i];
            if (i > 0) {
                ASSERT_EQ(t.start, toneLog.tones[i - 1].end) << "tone " << i;
            }
        }
        const Nanoseconds first = toneLog.tones.front().start;
        // Each tone lasts 3/32 of a tick. The first case has 80 tones, so 240/32 = 7.5 ticks.
        // Measuring the whole run at once also catches rounding errors that would add up from tone
        // to tone.
        EXPECT_EQ(toneLog.tones.back().end - first,
                  ticks32ToDuration(3 * static_cast<std::int64_t>(expected.size())));
        // Lets the last tone run out, so that the next case starts on a silent speaker.
        platform.advance(std::chrono::seconds(10));
    }
}

TEST_F(BoardBuild, DrawingIsPacedByForegroundTonesAndEndsInBackgroundMode) {
    for (const MusicMode before : {MusicMode::Background, MusicMode::Foreground}) {
        SCOPED_TRACE(before == MusicMode::Background ? "from background" : "from foreground");
        prepare();
        platform.advance(std::chrono::seconds(10));
        toneLog.tones.clear();
        // Ten tones of a tick still to sound from before: the first row waits for all of them.
        con.setMusicMode(MusicMode::Background);
        // Background mode queues these without waiting. Their 1000 Hz sets them apart from the
        // board's 200, 400 and 600 Hz, so the handler below can skip them.
        for (int k = 0; k < 10; ++k) con.playTone(1000, 1.0f);
        const Nanoseconds earlierEnd = con.tones().timelineEnd();
        con.setMusicMode(before);

        int rowTones = 0;
        watch.onTone = [&](const ScheduledTone& tone) {
            if (tone.frequencyHz == 1000) return;
            // Each step is drawn while its tone sounds: the game goes on at the tone's start.
            EXPECT_EQ(platform.now(), tone.start);
            if (tone.frequencyHz != 200) return;
            // The first 200 Hz tone belongs to row 3. When row 4's tone is asked for, row 3 must
            // be full of dots and row 4 still blank; substr(1, 38) picks board columns 2 to 39.
            const int row = 3 + rowTones++;
            if (row > 3) {
                EXPECT_EQ(boardRow(row - 1).substr(1, 38), std::string(38, char(GLYPH_DOT)));
            }
            EXPECT_EQ(boardRow(row).substr(1, 38), std::string(38, ' '))
                << "row " << row << " is drawn after its tone";
        };
        const Nanoseconds start = platform.now();
        build(3);
        // The handler refers to rowTones, which ends with this pass of the loop, and the next pass
        // plays tones before it installs its own.
        watch.onTone = [](const ScheduledTone&) {};
        EXPECT_EQ(rowTones, 20);
        // 10 earlier tones, then 20 rows, 50 bricks and 10 pills. Index 10 is therefore the first
        // tone of the board.
        ASSERT_EQ(toneLog.tones.size(), 90u);
        EXPECT_EQ(toneLog.tones[10].start, earlierEnd);
        // It returns while its last tone sounds, having waited for the 79 before it.
        EXPECT_EQ(platform.now(), toneLog.tones.back().start);
        // In 32nds of a tick: 320 for the ten earlier tones and 240 for the board's eighty, 560 in
        // all or 17.5 ticks, with no gap between the two groups.
        EXPECT_EQ(con.tones().timelineEnd(),
                  toneLog.tones.front().start + ticks32ToDuration(10 * 32 + 80 * 3));
        EXPECT_GT(platform.now(), start);
        EXPECT_EQ(con.tones().musicMode(), MusicMode::Background);
        // The tone still sounding counts as pending, so one is left although nothing waits behind
        // it.
        EXPECT_EQ(con.tones().pendingTones(), 1);
    }
}

TEST_F(BoardBuild, CursorVisibilityIsLeftAsItWas) {
    for (const bool shown : {true, false}) {
        prepare();
        con.setCursorVisible(shown);
        // Checked at every tone, because a cursor hidden during the drawing and restored at the
        // end would pass the final check alone.
        bool alwaysAsBefore = true;
        watch.onTone = [&](const ScheduledTone&) {
            alwaysAsBefore = alwaysAsBefore && screen.cursorVisible() == shown;
        };
        build(1);
        EXPECT_TRUE(alwaysAsBefore) << shown;
        EXPECT_EQ(screen.cursorVisible(), shown);
    }
}

TEST_F(BoardBuild, StatusRowsShowScoreSpareLivesBestScoreLevelAndTimeLabel) {
    const std::string face(1, char(GLYPH_FACE));
    const std::string club(1, char(GLYPH_CLUB));
    // Each pair is a start column and its text. Lives show as one face fewer than s.lives, so the
    // last life shows none, and the level shows as that many clubs. Numbers carry a blank on each
    // side; beyond seven digits they take the exponent form, so 12345678 becomes 14 characters.
    const struct {
        const char* name;
        float score;
        int lives;
        int skill;
        float best;
        float level;
        std::vector<std::pair<int, std::string>> row24;
        std::vector<std::pair<int, std::string>> row25;
    } cases[] = {
        {"first board",
         0,
         3,
         2,
         1000,
         1,
         {{6, " 0 "}, {16, face + face}, {32, " 1000 "}},
         {{1, club}}},
        {"last life", 4321, 1, 1, 50, 1, {{6, " 4321 "}, {32, " 50 "}}, {{1, club}}},
        {"six lives, third level",
         123456,
         6,
         3,
         9999999,
         3,
         {{6, " 123456 "}, {16, std::string(5, char(GLYPH_FACE))}, {32, " 9999999 "}},
         {{1, std::string(3, char(GLYPH_CLUB))}}},
        // The limits: a 14-character score and best score, and more clubs than the row holds.
        {"fortieth level",
         12345678,
         3,
         1,
         12345678,
         40,
         {{6, " 1.234568E+07 "}, {16, face + face}, {32, " 1.234568E+07 "}},
         {{1, std::string(40, char(GLYPH_CLUB))}}},
        {"forty-fifth level",
         98765432,
         2,
         3,
         123456789.0f,
         45,
         {{6, " 9.876543E+07 "}, {16, face}, {32, " 1.234568E+08 "}},
         {{1, std::string(45, char(GLYPH_CLUB))}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(true, c.level, 50);
        build(21);
        // Taken with the plain values from prepare(). The second build uses the same seed, so a
        // difference in rows 1 to 23 can come only from the longer status texts.
        const auto withPlainStatus = upperRows();
        s.score = c.score;
        s.lives = static_cast<std::int16_t>(c.lives);
        s.skill = static_cast<std::int16_t>(c.skill);
        s.highScores[c.skill] = c.best;
        build(21);
        std::string row24(40, ' ');
        overlay(row24, 1, "SCORE");
        overlay(row24, 26, "HIGH  ");
        // Order matters at the limits. A 14-character score from column 6 reaches column 19 and
        // the faces at 16 cover its end; a best score that long from column 32 keeps only its
        // first 9 characters.
        for (const auto& [column, text] : c.row24) overlay(row24, column, text);
        std::string row25(40, ' ');
        for (const auto& [column, text] : c.row25) overlay(row25, column, text);
        // Comes after the clubs, so with 40 of them columns 26 to 30 still read as the time label.
        overlay(row25, 26, "TIME ");
        EXPECT_EQ(boardRow(24), row24);
        EXPECT_EQ(boardRow(25), row25);
        for (const int row : {24, 25}) {
            for (int column = 1; column <= 40; ++column) {
                // The colour of a blank cell does not show, so it is not checked.
                if (glyphAt(row, column) != ' ') {
                    EXPECT_EQ(attributeAt(row, column), kYellow) << row << "," << column;
                }
            }
        }
        // Nothing scrolled and nothing moved: the board above stands as drawn.
        EXPECT_TRUE(upperRows() == withPlainStatus);
    }
}

TEST_F(BoardBuild, WideScreenShiftsEveryCellTwentyColumnsRight) {
    for (std::uint16_t seed = 0; seed < 60; seed += 7) {
        // The same board on the 40-column screen first.
        prepare(false, 2, 50);
        s.lives = 4;
        s.score = 730;
        s.highScores[2] = 12345;
        build(seed);
        std::vector<std::string> narrowRows;
        std::vector<std::vector<Attribute>> narrowColours;
        for (int row = 1; row <= 25; ++row) {
            narrowRows.push_back(screen.rowText(row));
            std::vector<Attribute> colours;
            for (int column = 1; column <= 40; ++column) {
                // Read by screen column, which equals the board column while colOffset is 0. These
                // must be saved now, since the wide build replaces the screen.
                colours.push_back(con.readAttribute(row, column));
            }
            narrowColours.push_back(colours);
        }

        useWideScreen();
        build(seed);
        ASSERT_EQ(screen.width(), 80);
        for (int row = 1; row <= 25; ++row) {
            const std::string wide = screen.rowText(row);
            EXPECT_EQ(wide.substr(0, 20), std::string(20, ' ')) << "row " << row;
            // Screen columns 21 to 60 hold the board, and the blank margins on both sides show
            // that nothing spilled out of it, the status rows included.
            EXPECT_EQ(wide.substr(20, 40), narrowRows[row - 1]) << "row " << row;
            EXPECT_EQ(wide.substr(60), std::string(20, ' ')) << "row " << row;
            for (int column = 1; column <= 40; ++column) {
                if (glyphAt(row, column) == ' ') continue;  // cleared in whatever colour
                ASSERT_EQ(attributeAt(row, column), narrowColours[row - 1][column - 1])
                    << "seed " << seed << " (" << row << "," << column << ")";
            }
        }
    }
}

TEST_F(BoardBuild, WideScreenLimitsStayOnTheirRows) {
    prepare(false, 40, 50);
    build(9);
    // Kept in board columns, so it can be compared directly with the wide board although that one
    // stands 20 screen columns further right.
    const auto narrow = upperRows();
    useWideScreen();
    s.level = 40;
    s.brickBase = 50;
    s.lives = 3;
    s.skill = 1;
    s.score = 12345678;
    s.highScores[1] = 12345678;
    build(9);
    // These columns are screen columns, 20 more than on the narrow screen. The row is 80 long, so
    // the best score from column 52 is shown whole up to column 65, past the board's right edge at
    // 60, instead of being cut.
    std::string row24(80, ' ');
    overlay(row24, 21, "SCORE");
    overlay(row24, 26, " 1.234568E+07 ");
    overlay(row24, 36, std::string(2, char(GLYPH_FACE)));
    overlay(row24, 46, "HIGH  ");
    overlay(row24, 52, " 1.234568E+07 ");
    std::string row25(80, ' ');
    // Forty clubs fill screen columns 21 to 60 exactly, and the time label then covers columns 46
    // to 50.
    overlay(row25, 21, std::string(40, char(GLYPH_CLUB)));
    overlay(row25, 46, "TIME ");
    EXPECT_EQ(screen.rowText(24), row24);
    EXPECT_EQ(screen.rowText(25), row25);
    EXPECT_TRUE(upperRows() == narrow) << "the board stands as on the narrow screen";
}

}  // namespace
}  // namespace dunvik::testing

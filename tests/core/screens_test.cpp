// The screens around the games: title and display questions, instructions and skill prompt,
// the game-over prompt and the farewell.
#include <functional>
#include <string>
#include <vector>

#include "console/console_errors.h"
#include "game_fixture.h"

namespace dunvik::testing {
namespace {

// Drives the prompts around the games with scripted keys and compares the text screen with what it
// should hold. A prompt polls for a key until it gets one it accepts, and the key source is the
// hook: it can look at the screen before it hands a key over, and marks printed there show at the
// next poll whether the prompt drew itself again. Picture holds an expected screen, while Screens
// and GameOverScreen bring the game to a prompt. The display questions are asked while
// s.titleShown is 0, so tests that begin at the skill prompt set a colour scheme first.
const std::string kColourQuestion = "DO YOU WANT COLOR ? (Y/N)";
const std::string kMonitorQuestion = "IBM MONOCHROME MONITOR ? (Y/N)";
const std::string kSkillPrompt = "ENTER SKILL LEVEL OR 'X` TO EXIT";
const std::string kFarewell = "THANK YOU FOR PLAYING DUNVIK.";

// Keys that no prompt accepts: arrows, function keys, extended keys whose scan code is a letter
// or digit the prompts take, and ordinary keys outside each prompt's set.
const std::vector<std::string> kExtendedKeys = {extendedKey(scan::kUp),   extendedKey(scan::kDown),
                                                extendedKey(scan::kLeft), extendedKey(scan::kRight),
                                                extendedKey(';'),  // F1
                                                extendedKey('X'),  // shift-F5
                                                extendedKey('Y'),         extendedKey('N'),
                                                extendedKey('1'),         std::string{'\0', '\r'}};

// What a screen should show: the cells given, blanks everywhere else.
class Picture {
public:
    // The store has 25 rows of 80 cells for either width, so one index formula serves both; a
    // 40-column picture leaves the right half of each row unused.
    explicit Picture(int width) : width_(width), cells_(25 * 80) {}
    // Text runs to the right and a later put overwrites an earlier one. Nothing is clipped: text
    // past column 80 would land in the next row's cells.
    void put(int row, int column, const std::string& text, int attribute) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            at(row, column + static_cast<int>(i)) = {static_cast<Glyph>(text[i]), attribute};
        }
    }
    // The first cell that differs, or success.
    ::testing::AssertionResult matches(const TextScreen& screen) const {
        // Compared first, because a blank 40-column screen must not pass for a blank 80-column
        // one.
        if (screen.width() != width_) {
            return ::testing::AssertionFailure() << "width " << screen.width();
        }
        for (int row = 1; row <= 25; ++row) {
            for (int column = 1; column <= width_; ++column) {
                const Expected& want =
                    cells_[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
                const Glyph glyph = screen.readGlyph(row, column);
                const Attribute attribute = screen.readAttribute(row, column);
                if (glyph != want.glyph || (want.attribute >= 0 && attribute != want.attribute)) {
                    return ::testing::AssertionFailure()
                           << "(" << row << "," << column << ") holds " << int(glyph) << "/"
                           << int(attribute) << ", expected " << int(want.glyph) << "/"
                           << want.attribute << "; row: [" << screen.rowText(row) << "]";
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

private:
    struct Expected {
        Glyph glyph = ' ';
        int attribute = -1;  // -1: any (a cleared cell)
    };
    Expected& at(int row, int column) {
        // Row and column count from 1: (2, 5) is cell 1 * 80 + 4 = 84.
        return cells_[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
    }
    int width_;
    std::vector<Expected> cells_;
};

// The instructions screen, the 40-column layout shifted by offset, frame in frameColour.
Picture instructions(int width, int offset, int frameColour) {
    Picture p(width);
    const std::string brick(1, char(GLYPH_BRICK));
    p.put(1, 1 + offset, std::string(40, char(GLYPH_BRICK)), frameColour);
    p.put(21, 1 + offset, std::string(40, char(GLYPH_BRICK)), frameColour);
    // Between the two full lines of 40 bricks, just the first and last columns are bricks. With
    // offset 20 the frame covers screen columns 21 to 60.
    for (int row = 2; row <= 20; ++row) {
        p.put(row, 1 + offset, brick, frameColour);
        p.put(row, 40 + offset, brick, frameColour);
    }
    p.put(3, 14 + offset, "INSTRUCTIONS", 12);
    // The escapes are the arrow glyphs of the PC character set. The space after each one also ends
    // the escape, since C++ takes as many hex digits as follow.
    p.put(5, 10 + offset, "PRESS \x1A TO MOVE RIGHT.", 7);
    p.put(6, 10 + offset, "PRESS \x1B TO MOVE LEFT.", 7);
    p.put(7, 10 + offset, "PRESS \x18 TO MOVE UP.", 7);
    p.put(8, 10 + offset, "PRESS \x19 TO MOVE DOWN.", 7);
    p.put(10, 4 + offset, "PRESS SPACE BAR TO DESTROY BRICKS.", 7);
    p.put(12, 13 + offset, "SKILL LEVELS", 12);
    p.put(14, 13 + offset, "1 - BEGINNER", 7);
    p.put(15, 13 + offset, "2 - INTERMEDIATE", 7);
    p.put(16, 13 + offset, "3 - ADVANCED", 7);
    p.put(23, 4 + offset, kSkillPrompt, 7);
    return p;
}

// Base for tests that answer prompts. The key list and the poll counter live in the fixture
// because the key source is called after script has returned.
class Screens : public GameFixture {
protected:
    // The first game of a run, at the point where it asks its questions.
    void freshRun() {
        game.startUp();
        con.clearScreen();
        s.lives = 3;
    }

    // Answers polls from the list, looking at the screen first at each poll; afterwards no key.
    void script(
        std::vector<std::string> keys,
        std::function<void(std::size_t poll)> look = [](std::size_t) {}) {
        // look runs before the key is handed over, with polls counted from 0, so it sees the
        // screen as it stands while the prompt waits. After the last key the source answers with
        // an empty string, meaning no key, and the idle limit stops a prompt that would otherwise
        // wait for ever.
        keys_ = std::move(keys);
        polls_ = 0;
        platform.setIdlePollLimit(1000);
        platform.setKeySource([this, look] {
            const std::size_t poll = polls_++;
            look(poll);
            return poll < keys_.size() ? keys_[poll] : std::string();
        });
    }
    // A count equal to the length of the list shows that the last key ended the prompts: a key
    // taken too early leaves it short, and a refused last key runs it over.
    std::size_t polls() const { return polls_; }

    // Overwrites a row (or part of it), so that a later look tells whether the game printed it
    // again.
    void scribble(int row, int column = 1, int length = 0) {
        // Length 0 stands for the full width. The colour in force is set again at the end, split
        // into foreground (low four bits) and background (next three). The cursor is not put back,
        // so a prompt has to place it itself.
        const auto colour = screen.currentAttribute();
        con.setCursor(row, column);
        con.printText(
            std::string(static_cast<std::size_t>(length > 0 ? length : screen.width()), '#'),
            false);
        con.setColour(colour & 15, (colour >> 4) & 7);
    }

    // Columns count from 1 across the real screen; the shift of the wide display is not taken off,
    // as it is in boardRow.
    std::string textAt(int row, int screenColumn, std::size_t length) const {
        return screen.rowText(row).substr(static_cast<std::size_t>(screenColumn - 1), length);
    }
    bool rowHas(int row, const std::string& text) const {
        return screen.rowText(row).find(text) != std::string::npos;
    }

private:
    std::vector<std::string> keys_;
    std::size_t polls_ = 0;
};

// --- Title and display questions --------------------------------------------------------------

TEST_F(Screens, ColourQuestionIsAskedUnderTheTitleAndPrintedAgainAtEveryPoll) {
    freshRun();
    std::vector<std::string> keys = {"", "1", " ", "\r", "q", "x", "\x1b"};
    keys.insert(keys.end(), kExtendedKeys.begin(), kExtendedKeys.end());
    // Index of the poll that gets the "Y": 7 ordinary and 10 extended keys come before it, so it
    // is 17. That poll still shows the question and is checked too.
    const std::size_t ignored = keys.size();
    keys.push_back("Y");
    keys.push_back("1");
    script(keys, [&](std::size_t poll) {
        if (poll > ignored) return;  // the skill prompt
        SCOPED_TRACE(::testing::Message() << "poll " << poll);
        EXPECT_EQ(textAt(25, 8, kColourQuestion.size()), kColourQuestion);
        EXPECT_EQ(con.readAttribute(25, 8), 10);
        EXPECT_FALSE(screen.cursorVisible());
        EXPECT_EQ(screen.cursorRow(), 25);
        // The 25 characters start in column 8, so the cursor must rest in column 33. The marks
        // from the poll before moved it, so this also shows that the question was printed again.
        EXPECT_EQ(screen.cursorColumn(), 8 + static_cast<int>(kColourQuestion.size()));
        // The title stands until the instructions clear it, even at the "Y".
        EXPECT_EQ(textAt(7, 17, 6), "DUNVIK");
        EXPECT_EQ(textAt(9, 19, 2), "by");
        EXPECT_EQ(con.readAttribute(7, 17), 10);
        // Checked by its extent: text at both ends of columns 14 to 26, then a blank in column 27.
        const std::string credit = textAt(11, 14, 13);
        EXPECT_NE(credit.front(), ' ');
        EXPECT_NE(credit.back(), ' ');
        EXPECT_EQ(textAt(11, 27, 1), " ");
        EXPECT_FALSE(rowHas(25, "MONOCHROME"));
        scribble(25);
    });
    EXPECT_TRUE(game.askOptionsAndSkill());
    EXPECT_EQ(polls(), keys.size());
    EXPECT_EQ(s.titleShown, 1);
}

TEST_F(Screens, NoClearsTheTitleAndTheMonitorQuestionStandsAloneAndIsPrintedAgainAtEveryPoll) {
    freshRun();
    std::vector<std::string> keys = {"N", "", "1", "x", "\r"};
    keys.insert(keys.end(), kExtendedKeys.begin(), kExtendedKeys.end());
    // Here 5 + 10 keys come first, so poll 15 answers "n". Poll 0 is still the colour question and
    // poll 16 the skill prompt; both are skipped below.
    const std::size_t lastQuestionPoll = keys.size();
    keys.push_back("n");
    keys.push_back("2");
    script(keys, [&](std::size_t poll) {
        if (poll == 0 || poll > lastQuestionPoll) return;
        SCOPED_TRACE(::testing::Message() << "poll " << poll);
        Picture alone(40);
        alone.put(25, 5, kMonitorQuestion, 10);
        EXPECT_TRUE(alone.matches(screen));
        EXPECT_FALSE(screen.cursorVisible());
        // Marks just the question's own cells. The picture wants blanks in the rest of the row,
        // and marks left there could fail the next poll.
        scribble(25, 5, static_cast<int>(kMonitorQuestion.size()));
    });
    EXPECT_TRUE(game.askOptionsAndSkill());
    EXPECT_EQ(polls(), keys.size());
}

TEST_F(Screens, AnswersFixTheColourSchemeAndTheScreenWidth) {
    const struct {
        std::vector<std::string> keys;
        int player, solid, soft, noColour;
        bool colourDisplay;
        int width, offset;
    } cases[] = {
        {{"Y"}, 7, 1, 9, 0, true, 40, 0},
        {{"y"}, 7, 1, 9, 0, true, 40, 0},
        {{"N", "N"}, 10, 10, 2, 1, false, 40, 0},
        {{"n", "n"}, 10, 10, 2, 1, false, 40, 0},
        {{"N", "Y"}, 10, 10, 2, 1, false, 80, 20},
        {{"n", "y"}, 10, 10, 2, 1, false, 80, 20},
        {{std::string{'\0', 'y'}, "z", "n", extendedKey('Y'), "x", "", "y"},
         10,
         10,
         2,
         1,
         false,
         80,
         20},
        {{extendedKey('N'), "1", "y"}, 7, 1, 9, 0, true, 40, 0},
    };
    // "y" gives colour at 40 columns, "n" and "n" no colour at 40, "n" and "y" no colour at 80,
    // shifted by (80 - 40) / 2 = 20. Two cases mix in keys to be refused, among them extended keys
    // whose second character is a valid letter.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "answers ending in " << c.keys.back());
        std::vector<std::string> keys = c.keys;
        keys.push_back("3");
        // A new game for each case, because the answers hold for the rest of a run and the
        // questions are not asked twice.
        VirtualGame freshRun;
        Game& fresh = freshRun.game;
        freshRun.platform.typeKeys(keys);
        freshRun.platform.setIdlePollLimit(1000);
        fresh.startUp();
        freshRun.con.clearScreen();
        ASSERT_TRUE(fresh.askOptionsAndSkill());
        // No key left over means that the refused ones were read and dropped and that the closing
        // "3" reached the skill prompt.
        EXPECT_FALSE(freshRun.platform.keysWaiting());
        EXPECT_EQ(fresh.s.playerColor, c.player);
        EXPECT_EQ(fresh.s.solidColor, c.solid);
        EXPECT_EQ(fresh.s.softColor, c.soft);
        EXPECT_EQ(fresh.s.noColour, c.noColour);
        EXPECT_EQ(fresh.s.colOffset, c.offset);
        EXPECT_EQ(fresh.s.titleShown, 1);
        EXPECT_EQ(fresh.s.skill, 3);
        EXPECT_EQ(freshRun.screen.colourDisplay(), c.colourDisplay);
        EXPECT_EQ(freshRun.screen.width(), c.width);
    }
}

TEST_F(Screens, ColourAnswerNeverAsksAboutTheMonitor) {
    freshRun();
    bool monitorAsked = false;
    // Two polls belong to the colour question and two to the skill prompt. A monitor question in
    // between would take keys from the list and raise the count above four.
    script({"", "y", "", "1"},
           [&](std::size_t) { monitorAsked = monitorAsked || rowHas(25, "MONOCHROME"); });
    EXPECT_TRUE(game.askOptionsAndSkill());
    EXPECT_FALSE(monitorAsked);
    EXPECT_EQ(polls(), 4u);
    EXPECT_EQ(screen.width(), 40);
}

// --- Instructions and skill prompt ------------------------------------------------------------

TEST_F(Screens, InstructionsScreenLayoutInEachDisplay) {
    const struct {
        const char* name;
        std::vector<std::string> answers;
        int width, offset, frameColour;
    } cases[] = {
        {"colour", {"Y"}, 40, 0, 1},
        {"no colour", {"N", "N"}, 40, 0, 2},
        {"monochrome monitor", {"N", "Y"}, 80, 20, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualGame freshRun;
        Game& fresh = freshRun.game;
        freshRun.platform.typeKeys(c.answers);
        freshRun.platform.setIdlePollLimit(1000);
        int skillPolls = 0;
        // The typed answers are used up first, so this source is asked from the skill prompt on.
        // It compares the screen at the first poll, gives no key twice and answers "1" at the
        // third.
        freshRun.platform.setKeySource([&]() -> std::string {
            if (++skillPolls == 1) {
                EXPECT_TRUE(
                    instructions(c.width, c.offset, c.frameColour).matches(freshRun.screen));
                EXPECT_FALSE(freshRun.screen.cursorVisible());
            }
            return skillPolls < 3 ? "" : "1";
        });
        fresh.startUp();
        freshRun.con.clearScreen();
        ASSERT_TRUE(fresh.askOptionsAndSkill());
        EXPECT_EQ(skillPolls, 3);
    }
}

TEST_F(Screens, SkillPromptTakesOnlyOneTwoThreeAndIsNotPrintedAgainWhileItWaits) {
    useColourScheme();
    // The letters x and X are left out, as they end the prompt. These 11 keys and the 10 extended
    // ones must be refused before the digit is taken at the 22nd poll.
    std::vector<std::string> ignored = {"", "0", "4", "9", "a", "Z", "y", "n", " ", "\r", "-"};
    ignored.insert(ignored.end(), kExtendedKeys.begin(), kExtendedKeys.end());
    for (const std::string digit : {"1", "2", "3"}) {
        SCOPED_TRACE(digit);
        std::vector<std::string> keys = ignored;
        keys.push_back(digit);
        bool reprinted = false;
        script(keys, [&](std::size_t poll) {
            // The first poll checks the prompt and then covers it. After that the word must not
            // come back to row 23, unlike the display questions, which are printed at each poll.
            if (poll == 0) {
                EXPECT_EQ(textAt(23, 4, kSkillPrompt.size()), kSkillPrompt);
                scribble(23);
            } else {
                reprinted = reprinted || rowHas(23, "SKILL");
            }
        });
        s.skill = 0;
        EXPECT_TRUE(game.askOptionsAndSkill());
        EXPECT_EQ(s.skill, digit[0] - '0');
        EXPECT_EQ(polls(), keys.size());
        EXPECT_FALSE(reprinted);
    }
}

TEST_F(Screens, SkillPromptXOrLowerCaseXEndsTheRun) {
    for (const std::string x : {"X", "x"}) {
        useColourScheme();
        s.skill = 2;
        // The extended key that carries an X is refused, so the plain one is taken at the fourth
        // poll. If it were ignored, the "1" behind it would be accepted and the result would be
        // true.
        script({"", "0", extendedKey('X'), x, "1"});
        EXPECT_FALSE(game.askOptionsAndSkill()) << x;
        EXPECT_EQ(polls(), 4u) << x;
        EXPECT_EQ(s.skill, 2) << "unchanged";
    }
}

// --- Game-over prompt -------------------------------------------------------------------------

class GameOverScreen : public Screens {
protected:
    // The final board of a game that has just ended with a score.
    void endedGame(bool colour = true) {
        emptyBoard();
        if (!colour) {
            useColourScheme(false);
        }
        s.score = 4321;
        s.points = 7;
        // Row 25 filled, to see what the replay blanks.
        con.setColour(14);
        con.setCursor(25, 1);
        con.printText(std::string(static_cast<std::size_t>(screen.width()), char(GLYPH_CLUB)),
                      false);
        before_.clear();
        for (int row = 1; row <= 25; ++row) before_.push_back(screen.rowText(row));
    }

    // The texts drawn over the board, with nothing else changed.
    ::testing::AssertionResult showsPrompt() {
        const int offset = s.colOffset;
        // 140 is 128 + 12: the blink bit on colour 12, bright red. The columns are those of the
        // 40-column layout; colOffset is added below.
        const struct {
            int row, column;
            std::string text;
            int attribute;
        } texts[] = {{17, 12, "GAME OVER - PRESS", 15},
                     {19, 10, "ENTER", 140},
                     {19, 22, "or", 15},
                     {19, 30, " 'X'", 140},
                     {21, 6, "TO PLAY AGAIN          TO EXIT", 15}};
        std::vector<std::string> want = before_;
        for (const auto& t : texts) {
            // Writes the text into a copy of the old row: column 10 without offset is string index
            // 9. The comparison of all 25 rows further down then finds a stray character anywhere.
            want[static_cast<std::size_t>(t.row - 1)].replace(
                static_cast<std::size_t>(t.column + offset - 1), t.text.size(), t.text);
            for (std::size_t i = 0; i < t.text.size(); ++i) {
                const int column = t.column + offset + static_cast<int>(i);
                if (con.readAttribute(t.row, column) != t.attribute) {
                    return ::testing::AssertionFailure()
                           << "(" << t.row << "," << column << ") attribute "
                           << int(con.readAttribute(t.row, column)) << ", expected " << t.attribute;
                }
            }
        }
        for (int row = 1; row <= 25; ++row) {
            if (screen.rowText(row) != want[static_cast<std::size_t>(row - 1)]) {
                return ::testing::AssertionFailure()
                       << "row " << row << ": [" << screen.rowText(row) << "] expected ["
                       << want[static_cast<std::size_t>(row - 1)] << "]";
            }
        }
        return ::testing::AssertionSuccess();
    }

    std::vector<std::string> before_;
};

TEST_F(GameOverScreen, TextStandsOverTheBoardAtItsColumns) {
    endedGame();
    script({"", "x"}, [&](std::size_t poll) {
        if (poll == 0) {
            EXPECT_TRUE(showsPrompt());
        }
    });
    EXPECT_FALSE(game.gameOverScreen());
    // The blinking key names stand above their actions.
    EXPECT_EQ(boardRow(19).substr(9, 5), "ENTER");
    EXPECT_EQ(boardRow(19).substr(21, 2), "or");
    EXPECT_EQ(boardRow(19).substr(29, 4), " 'X'");
    EXPECT_EQ(boardRow(21).substr(5, 13), "TO PLAY AGAIN");
    EXPECT_EQ(boardRow(21).substr(28, 7), "TO EXIT");
}

TEST_F(GameOverScreen, IsDrawnAgainAfterEveryPollAndLeavesTheFrameColourInForce) {
    for (const bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour" : "no colour");
        endedGame(colour);
        std::vector<std::string> keys = {"", " ", "\n", "y", "1", "q", "\x1b", "", "", ""};
        keys.insert(keys.end(), kExtendedKeys.begin(), kExtendedKeys.end());
        keys.push_back("X");
        script(keys, [&](std::size_t poll) {
            SCOPED_TRACE(::testing::Message() << "poll " << poll);
            // Colour 1 or 2 on background 0 is what the farewell is printed in.
            EXPECT_EQ(screen.currentAttribute(), colour ? 1 : 2);
            EXPECT_TRUE(showsPrompt());
            for (int row = 17; row <= 21; ++row) {
                scribble(row);
                // Makes the marks the new background: the next poll must show the texts printed
                // over them, while rows 18 and 20, which carry no text, must keep them. The copy
                // has to come after the scribbling.
                before_[static_cast<std::size_t>(row - 1)] = screen.rowText(row);
            }
        });
        EXPECT_FALSE(game.gameOverScreen());
        EXPECT_EQ(polls(), keys.size());
        EXPECT_EQ(s.score, 4321) << "leaving keeps the score";
    }
}

TEST_F(GameOverScreen, EnterBlanksTheStartOfRow25AndZeroesScoreAndPoints) {
    const struct {
        const char* name;
        bool wide;
    } cases[] = {{"40 columns", false}, {"80 columns", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.wide) {
            useColourScheme(false);
            s.colOffset = 20;
            // Set before row 25 is filled, because changing the width clears the screen.
            con.setWidth(80);
            // The final board in the middle of the 80-column screen.
            s.score = 4321;
            s.points = 7;
            con.setColour(14);
            con.setCursor(25, 1);
            con.printText(std::string(80, char(GLYPH_CLUB)), false);
        } else {
            endedGame();
        }
        script({"", "\r"});
        EXPECT_TRUE(game.gameOverScreen());
        const int offset = c.wide ? 20 : 0;
        const std::string row25 = screen.rowText(25);
        const std::string clubs(80, char(GLYPH_CLUB));
        EXPECT_EQ(row25.substr(0, static_cast<std::size_t>(offset)),
                  clubs.substr(0, static_cast<std::size_t>(offset)));
        // From the start of the board 35 cells go blank: columns 1 to 35 of 40, which leaves 5
        // clubs, or 21 to 55 of 80, which leaves 20 on the left and 25 on the right.
        EXPECT_EQ(row25.substr(static_cast<std::size_t>(offset), 35), std::string(35, ' '));
        EXPECT_EQ(row25.substr(static_cast<std::size_t>(offset) + 35),
                  clubs.substr(0, static_cast<std::size_t>(screen.width() - offset - 35)));
        EXPECT_EQ(s.score, 0);
        EXPECT_EQ(s.points, 0);
    }
}

TEST_F(GameOverScreen, OnlyEnterXAndLowerCaseXEndIt) {
    const struct {
        std::string key;
        bool replay;
    } cases[] = {{"\r", true}, {"X", false}, {"x", false}};
    for (const auto& c : cases) {
        endedGame();
        // The last "\r" catches an x that is ignored: Enter would be read next and the result
        // would be true. Four polls mean that "e" and the arrow were refused.
        script({"", "e", extendedKey(scan::kUp), c.key, "\r"});
        EXPECT_EQ(game.gameOverScreen(), c.replay) << int(c.key[0]);
        EXPECT_EQ(polls(), 4u);
    }
}

// --- Farewell ---------------------------------------------------------------------------------

TEST_F(Screens, FarewellOnTheWideScreenStaysInTheColourInForce) {
    // The farewell sets no colour of its own: 7 is what the skill prompt leaves, 1 and 2 are the
    // frame colours that the game-over screen leaves.
    for (const int colour : {7, 1, 2}) {
        useColourScheme(false);
        s.colOffset = 20;
        con.setWidth(80);
        con.setCursor(5, 5);
        con.printText("left over", false);
        con.setColour(colour, 0);
        game.exitScreen();
        Picture farewell(80);
        // Column 27 is column 7 of the narrow layout plus 20. Blanks elsewhere show that the old
        // text is gone.
        farewell.put(10, 27, kFarewell, colour);
        EXPECT_TRUE(farewell.matches(screen)) << "colour " << colour;
        EXPECT_EQ(screen.cursorRow(), 23);
        EXPECT_EQ(screen.cursorColumn(), 21);
    }
}

TEST_F(Screens, FarewellOnTheNarrowScreenIsPresentedForAFrameThenClearedByTheWidthChange) {
    useColourScheme();
    con.setCursor(5, 5);
    con.printText("left over", false);
    // What stands on the screen at each wait, which is when a terminal presents it.
    std::vector<std::string> shown;
    // Each wait adds an entry with the text on the screen and the length of the wait. The single
    // entry expected below therefore means one wait, of shownFrame, with the farewell in view.
    platform.setWaitObserver([&](Nanoseconds until) {
        shown.push_back(screen.rowText(10).substr(6, kFarewell.size()) + " " +
                        std::to_string((until - platform.now()).count()));
    });
    game.exitScreen();
    EXPECT_EQ(shown, std::vector<std::string>{kFarewell + " " +
                                              std::to_string(PaceSettings{}.shownFrame.count())});
    EXPECT_TRUE(Picture(80).matches(screen));
    EXPECT_EQ(screen.cursorRow(), 1);
    EXPECT_EQ(screen.cursorColumn(), 1);
}

// --- Whole runs -------------------------------------------------------------------------------

TEST_F(Screens, LeavingAtTheFirstSkillPromptShowsTheFarewellInWhite) {
    game.setSeed(4);
    platform.typeKeys({"n", "y", "x"});
    platform.setIdlePollLimit(1000);
    game.run();
    EXPECT_FALSE(platform.keysWaiting());
    Picture farewell(80);
    farewell.put(10, 27, kFarewell, 7);
    EXPECT_TRUE(farewell.matches(screen));
    EXPECT_EQ(screen.cursorRow(), 23);
    EXPECT_EQ(screen.cursorColumn(), 21);
    EXPECT_TRUE(toneLog.tones.empty()) << "no board was drawn";

    // The same on the colour display leaves an empty 80-column screen.
    VirtualGame otherRun;
    Game& other = otherRun.game;
    otherRun.platform.typeKeys({"Y", "X"});
    otherRun.platform.setIdlePollLimit(1000);
    other.run();
    EXPECT_FALSE(otherRun.platform.keysWaiting());
    EXPECT_TRUE(Picture(80).matches(otherRun.screen));
}

TEST_F(Screens, SecondGameSkipsTheTitleAndKeepsTheAnswers) {
    game.setSeed(8);
    int colourQuestions = 0;
    int games = 0;
    int skillPromptsSeen = 0;
    bool atGameOver = false;
    platform.setIdlePollLimit(1000);
    platform.setKeySource([&]() -> std::string {
        // The source tells from the screen which prompt is waiting, so it does not depend on how
        // many polls a game takes. Answering at once keeps each counter at one per prompt shown.
        if (rowHas(25, kColourQuestion)) {
            ++colourQuestions;
            return "n";
        }
        if (rowHas(25, kMonitorQuestion)) return "y";
        if (rowHas(23, kSkillPrompt)) {
            ++skillPromptsSeen;
            // The cleared instructions screen on the first poll of every game, shifted by 20.
            EXPECT_TRUE(instructions(80, 20, 2).matches(screen)) << "game " << games + 1;
            EXPECT_EQ(s.colOffset, 20);
            EXPECT_EQ(s.noColour, 1);
            return games == 0 ? "1" : "2";
        }
        if (rowHas(17, "GAME OVER - PRESS")) {
            // Further polls on the same game-over screen get no key, so one ending is counted
            // once. The first poll during the next game clears the flag.
            if (atGameOver) return "";
            atGameOver = true;
            ++games;
            return games == 1 ? "\r" : "x";
        }
        atGameOver = false;
        return "/";  // stand still until caught
    });
    game.run();
    EXPECT_EQ(games, 2);
    // Two games and two skill prompts, but one colour question: titleShown outlives the replay,
    // and so do the width, offset and colours chosen at the start.
    EXPECT_EQ(colourQuestions, 1);
    EXPECT_EQ(skillPromptsSeen, 2);
    EXPECT_EQ(s.skill, 2);
    EXPECT_EQ(screen.width(), 80);
    // From the game-over screen the farewell comes in the no-colour frame colour.
    Picture farewell(80);
    farewell.put(10, 27, kFarewell, 2);
    EXPECT_TRUE(farewell.matches(screen));
}

// A prompt that finds no key idles: in a terminal it sleeps until a key comes, here virtual time
// moves on a step at a time, so a key typed seconds later is taken soon after it came.
TEST_F(Screens, EveryPromptIdlesUntilAKeyTypedLater) {
    const struct {
        const char* prompt;
        std::vector<std::string> answeredAtOnce;
        std::vector<std::string> typedLater;
    } cases[] = {
        {"colour question", {}, {"y", "1"}},
        {"monitor question", {"n"}, {"n", "1"}},
        {"skill prompt", {"y"}, {"1"}},
        {"game-over prompt", {}, {"x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        useColourScheme();
        // useColourScheme leaves the questions marked as done; 0 brings them back.
        s.titleShown = 0;
        platform.typeKeys(c.answeredAtOnce);
        // The later keys are due together, two seconds ahead. Until then the prompt finds no key,
        // and its idling has to move virtual time on.
        const Nanoseconds typedAt = platform.now() + std::chrono::seconds(2);
        for (const auto& key : c.typedLater) platform.typeKeyAt(typedAt, key);
        try {
            // The last key tells the prompts apart: "x" belongs to the game-over case, while the
            // others end with a skill digit.
            if (c.typedLater.back() == "x") {
                EXPECT_FALSE(game.gameOverScreen());
            } else {
                EXPECT_TRUE(game.askOptionsAndSkill());
            }
        } catch (const InputExhausted&) {
            FAIL() << "the prompt never saw the key typed later";
        }
        EXPECT_GE(platform.now(), typedAt);
        // The prompt polls again after each idle step, so a key waits less than one step before it
        // is taken.
        EXPECT_LT(platform.now() - typedAt, kIdleStep);
    }
}

}  // namespace
}  // namespace dunvik::testing

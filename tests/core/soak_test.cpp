// A short soak: the bot plays game after game on every display, and the rules of the world hold
// after every tick. The long soak program (tests/soak/soak.cpp) plays the same bot for millions
// of ticks under the sanitizers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/demo.h"
#include "tests/core/game_fixture.h"
#include "tests/soak/soak_bot.h"

namespace dunvik::soak {
namespace {

// One bot run: what the run reported, together with the text of its recording, so that a failed
// run can be replayed and kept.
struct Recorded {
    RunResult result;
    std::string demo;
};

// The recording is written into memory, through a stream that grows its own buffer, so a run
// leaves a file behind only when keepRecording is called for it.
Recorded playRecorded(std::uint16_t seed, Display display, long ticks) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    if (out == nullptr) {
        // The function returns a value, so a fatal ASSERT cannot be used here. The failure is
        // recorded and an empty run goes back to the caller.
        ADD_FAILURE() << "open_memstream failed";
        return {};
    }
    Recorded run{playSoak(seed, display, ticks, out), ""};
    // The stream must be closed before text and size are read: open_memstream brings both up to
    // date only on a flush or a close. The buffer then belongs to this function, which copies it
    // and frees it.
    std::fclose(out);
    run.demo.assign(text, size);
    std::free(text);
    return run;
}

// Keeps a failing run's recording where it can be replayed (dunvik_soak --replay FILE).
std::string keepRecording(const Recorded& run, std::uint16_t seed, Display display) {
    const std::string path = ::testing::TempDir() + "soak-" + std::to_string(seed) + "-" +
                             displayName(display) + ".demo";
    if (std::FILE* file = std::fopen(path.c_str(), "w")) {
        std::fwrite(run.demo.data(), 1, run.demo.size(), file);
        std::fclose(file);
    }
    return path;
}

TEST(Soak, EveryTickOfManyGamesKeepsTheRulesOnEveryDisplay) {
    // Each seed is played for this many ticks on each display, so a display sees 68,000 ticks in
    // all over the two seeds.
    constexpr long kTicksPerRun = 34'000;
    const std::uint16_t seeds[] = {17, 40'503};
    Coverage all;
    for (const std::uint16_t seed : seeds) {
        for (const Display display : kDisplays) {
            const Recorded run = playRecorded(seed, display, kTicksPerRun);
            const RunResult& r = run.result;
            // A failed run is replayed from its own recording on the same display. The message
            // gives both outcomes side by side, so the reader can tell at once whether the
            // recording reproduces the failure at the same tick and poll.
            if (r.failed()) {
                const Result<DemoRecording> parsed = parseDemo(run.demo, "soak.demo");
                const RunResult again = replaySoak(parsed.value(), display);
                ADD_FAILURE() << "seed " << seed << ", " << displayName(display)
                              << " display: " << r.failure << " after tick " << r.failedTick
                              << " (poll " << r.failedPoll << "); recording "
                              << keepRecording(run, seed, display)
                              << "; its replay: " << (again.failed() ? again.failure : "no failure")
                              << " after tick " << again.failedTick << " (poll " << again.failedPoll
                              << ")";
                // A run that broke a rule is left out of the checks below and of the totals, so
                // one broken rule is not reported again as missing ticks or too few games.
                continue;
            }
            EXPECT_EQ(r.ticks, kTicksPerRun) << seed << " " << displayName(display);
            // The bot really plays: it finishes games and comes back through the prompts.
            EXPECT_GE(r.coverage.gamesOver, 3) << seed << " " << displayName(display);
            // The wide count must match the run exactly: every tick on the wide display, and none
            // on the others.
            EXPECT_EQ(r.coverage.wideTicks, display == Display::Wide ? r.ticks : 0);
            all.add(r.coverage);
        }
    }
    // These are asked of the sum over all seeds and displays, not of each run, because a single
    // run need not meet every one of these events.
    EXPECT_GT(all.powerTicks, 0);
    EXPECT_GE(all.highestLevel, 2) << "no level was ever completed";
    EXPECT_GT(all.stopKeys, 0);
    EXPECT_GT(all.promptKeysIgnored, 0);
}

TEST(Soak, ARecordedRunReplaysToTheSameBoardTickForTick) {
    for (const Display display : kDisplays) {
        const Recorded run = playRecorded(7, display, 10'000);
        // An ASSERT leaves the whole test, so the displays still to come are not tried. A run that
        // failed would give the replay nothing sound to be compared with.
        ASSERT_FALSE(run.result.failed()) << run.result.failure;
        const Result<DemoRecording> parsed = parseDemo(run.demo, "soak.demo");
        ASSERT_EQ(parsed.reason(), "");
        const RunResult again = replaySoak(parsed.value(), display);
        EXPECT_FALSE(again.failed()) << again.failure;
        EXPECT_EQ(again.ticks, run.result.ticks) << displayName(display);
        EXPECT_EQ(again.polls, run.result.polls) << displayName(display);
        // Equal tick and poll counts could still hide a different game, so the final boards are
        // compared as well.
        EXPECT_TRUE(again.board == run.result.board) << displayName(display);
    }
}

// The check finds each kind of broken rule in a world that otherwise keeps them all.
class WorldCheckTest : public testing::GameFixture {};

// Each case starts from a world that passes, breaks one thing and looks for a part of the
// resulting message. The borders stand at rows 2 and 23 and columns 1 and 40, so the position
// cases put a figure on a border line, just outside the field.
TEST_F(WorldCheckTest, FindsEachBrokenRule) {
    const struct {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. A new case must
        // reach the world through these two parameters.
        void (*breakIt)(GameState&, TextScreen&);
        const char* found;
    } cases[] = {
        {"enemy below the field", [](GameState& s, TextScreen&) { s.enemyRow[2] = 23; },
         "enemy 2 is at row 23"},
        {"enemy on the left border", [](GameState& s, TextScreen&) { s.enemyCol[3] = 1; },
         "enemy 3 is at row"},
        {"player on the right border", [](GameState& s, TextScreen&) { s.playerCol = 40; },
         "the player is at row 15, column 40"},
        {"player above the field", [](GameState& s, TextScreen&) { s.playerRow = 2; },
         "the player is at row 2"},
        {"power mode without time", [](GameState& s, TextScreen&) { s.powerMode = 1; },
         "powerMode is 1 with powerTimer 0"},
        {"time without power mode", [](GameState& s, TextScreen&) { s.powerTimer = 4; },
         "powerMode is 0 with powerTimer 4"},
        {"too many lives", [](GameState& s, TextScreen&) { s.lives = 7; }, "lives is 7"},
        {"negative lives", [](GameState& s, TextScreen&) { s.lives = -1; }, "lives is -1"},
        {"two enemies", [](GameState& s, TextScreen&) { s.enemyCount = 2; }, "enemyCount is 2"},
        {"long command", [](GameState& s, TextScreen&) { s.command = "HH"; }, "command is 2"},
        {"pending capture", [](GameState& s, TextScreen&) { s.captured = 1; }, "hand-off"},
        {"a gap in the top border",
         [](GameState&, TextScreen& screen) {
             // Printing a blank over one cell opens the gap. The blank is character 32, which is
             // the glyph the message must name.
             screen.setCursor(2, 17);
             screen.printText(" ", false);
         },
         "the border at row 2, column 17 shows glyph 32"},
        {"a soft brick in the right border",
         [](GameState&, TextScreen& screen) {
             // The colour is set before printing so that the cell takes attribute 9. The message
             // must name both the glyph, 0xdb or 219, and that attribute.
             screen.setColour(9);
             screen.setCursor(14, 40);
             screen.printText("\xdb", false);
         },
         "the border at row 14, column 40 shows glyph 219 in attribute 9"},
        {"the bottom-left corner",
         [](GameState&, TextScreen& screen) {
             screen.setCursor(23, 1);
             screen.printText("*", false);
         },
         "the border at row 23, column 1"},
        {"the colour scheme changed", [](GameState& s, TextScreen&) { s.solidColor = 10; },
         "display settings"},
    };
    for (const auto& c : cases) {
        // The board is set up anew for each case, so damage done by the case before cannot be what
        // the check finds.
        emptyBoard();
        s.enemyDir = 1;
        // The unbroken world must give an empty message first. Without this, a message found later
        // might not come from breakIt.
        ASSERT_EQ(WorldCheck(Display::Colour).check(s, screen), "") << "before: " << c.name;
        c.breakIt(s, screen);
        EXPECT_NE(WorldCheck(Display::Colour).check(s, screen).find(c.found), std::string::npos)
            << c.name << " gave: " << WorldCheck(Display::Colour).check(s, screen);
    }
}

TEST_F(WorldCheckTest, ReadsTheBorderOfTheWideScreenInBoardColumns) {
    // The 80-column screen shows the board 20 columns to the right.
    emptyBoard(10, 10, 20);
    s.enemyDir = 1;
    Board b = game.board();
    EXPECT_EQ(WorldCheck(Display::Wide).check(s, screen), "");
    // The unshifted columns are not the border: a brick gone from screen column 40 is caught.
    b.draw(12, 20, GLYPH_SPACE, false);  // board column 20 is screen column 40
    EXPECT_EQ(WorldCheck(Display::Wide).check(s, screen), "");
    // Board column 40 is screen column 60, where the right border stands on this display. The
    // message is expected to give the board column, 40, and not the screen column.
    b.draw(12, 40, GLYPH_SPACE, false);
    EXPECT_NE(WorldCheck(Display::Wide).check(s, screen).find("row 12, column 40"),
              std::string::npos);
    // The same world read as the narrow display is wrong from the start.
    EXPECT_NE(WorldCheck(Display::Narrow).check(s, screen).find("display settings"),
              std::string::npos);
}

TEST_F(WorldCheckTest, NothingMayStandBesideTheBoardOfTheWideScreen) {
    // The board fills screen columns 21 to 60, so these are the outer and inner edge columns of
    // the margins on its two sides. An error of one column in either limit would show at 20 or 61.
    for (const int column : {1, 20, 61, 80}) {
        emptyBoard(10, 10, 20);
        s.enemyDir = 1;
        ASSERT_EQ(WorldCheck(Display::Wide).check(s, screen), "");
        // The screen's own cursor counts screen columns, unlike Board::draw, so the column is used
        // here without the shift of 20.
        screen.setCursor(7, column);
        screen.printText("\x02", false);
        EXPECT_NE(WorldCheck(Display::Wide).check(s, screen).find("beside the board"),
                  std::string::npos)
            << "screen column " << column;
    }
}

}  // namespace
}  // namespace dunvik::soak

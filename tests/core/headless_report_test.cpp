// What a headless replay prints: the screen in Unicode, one character per cell, then the state.
#include <gtest/gtest.h>

#include <sstream>

#include "app/headless_report.h"

namespace dunvik {
namespace {

// Checks the text report of a headless replay by splitting it into lines and looking at fixed
// positions. The screen rows come first, then four lines of state and, if asked for, one row of
// hex attributes per screen row.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

TEST(HeadlessReport, ScreenInUnicodeThenScoreLevelLivesAndPolls) {
    TextScreen screen;
    screen.setColour(4);
    screen.setCursor(3, 1);
    screen.printText("\x02\xdb\xfa\x8c", false);
    screen.setColour(20);
    screen.setCursor(25, 40);
    screen.printText("\x05", false);
    GameState state;
    state.score = 12345;
    state.level = 3;
    state.lives = 2;
    const auto out = lines(headlessReport(screen, state, 987, true));
    ASSERT_EQ(out.size(), 25u + 4u + 25u);
    // substr counts UTF-8 bytes: these four characters take 3 + 3 + 2 + 2 = 10.
    EXPECT_EQ(out[2].substr(0, 10), "\u263b\u2588\u00b7\u00ee");
    EXPECT_EQ(out[0], std::string(40, ' '));
    EXPECT_EQ(out[24], std::string(39, ' ') + "\u2663");
    EXPECT_EQ(out[25], "score: 12345");
    EXPECT_EQ(out[26], "level: 3");
    EXPECT_EQ(out[27], "lives: 2");
    EXPECT_EQ(out[28], "polls: 987");
    EXPECT_EQ(out[29 + 2].substr(0, 10), "0404040407");
    // Two digits per cell put column 40 at offset 78. Colour 20 is 16 + 4, blinking red, stored as
    // 0x80 + 4.
    EXPECT_EQ(out[29 + 24].substr(78), "84");
}

TEST(HeadlessReport, EightyColumnScreenPrintsEightyCharactersARow) {
    TextScreen screen;
    screen.setWidth(80);
    const auto out = lines(headlessReport(screen, GameState{}, 0, false));
    ASSERT_EQ(out.size(), 29u);
    for (int row = 0; row < 25; ++row) EXPECT_EQ(out[row].size(), 80u);
}

}  // namespace
}  // namespace dunvik

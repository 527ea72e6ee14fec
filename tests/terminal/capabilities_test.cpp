// How many colours the game takes a terminal to draw, from what the terminal and its
// surroundings tell.
#include "console/terminal/capabilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dunvik {
namespace {

TEST(ColourDepth, TwentyFourBitsOnlyWhereTheTerminalItselfDrawsThem) {
    using enum ColourDepth;
    struct Case {
        const char* what;
        ColourFacts facts;
        ColourDepth depth;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"256, nothing more said", {"xterm-256color", "", false, false, 256, false}, k256},
        {"COLORTERM truecolor", {"xterm-256color", "truecolor", false, false, 256, false}, kTrueColour},
        {"COLORTERM 24bit", {"xterm-256color", "24bit", false, false, 256, false}, kTrueColour},
        {"COLORTERM of another meaning", {"xterm-256color", "yes", false, false, 256, false}, k256},
        {"COLORTERM on 8 colours", {"xterm", "truecolor", false, false, 8, false}, kTrueColour},
        {"the entry's RGB or Tc", {"xterm-kitty", "", false, false, 256, true}, kTrueColour},
        {"16 colours", {"rxvt", "", false, false, 16, false}, kUpTo16},
        {"8 colours", {"linux", "", false, false, 8, false}, kUpTo16},
        {"no colours", {"vt100", "", false, false, 0, false}, kNone},
        {"no colours, COLORTERM", {"vt100", "truecolor", false, false, 0, false}, kNone},
        {"too few to use", {"vt52", "truecolor", false, false, 2, true}, kNone},
        // GNU screen passes COLORTERM on and draws no 24-bit colours.
        {"screen, COLORTERM", {"screen-256color", "truecolor", true, false, 256, false}, k256},
        {"screen's type alone", {"screen-256color", "truecolor", false, false, 256, false}, k256},
        {"STY alone", {"xterm-256color", "truecolor", true, false, 256, false}, k256},
        {"screen, an entry of RGB", {"xterm-direct", "", true, false, 256, true}, k256},
        {"screen, 8 colours", {"screen", "truecolor", true, false, 8, false}, kUpTo16},
        // tmux draws them where its own entry says so, whatever COLORTERM says.
        {"tmux, COLORTERM", {"tmux-256color", "truecolor", false, true, 256, false}, k256},
        {"tmux, its RGB", {"tmux-direct", "", false, true, 256, true}, kTrueColour},
        {"tmux of screen's type, COLORTERM", {"screen-256color", "truecolor", false, true, 256, false}, k256},
        {"tmux of screen's type, Tc", {"screen-256color", "", false, true, 256, true}, kTrueColour},
        {"tmux, 8 colours", {"tmux", "24bit", false, true, 8, false}, kUpTo16},
        // TMUX left behind in a terminal started from tmux, which names itself.
        {"another terminal under TMUX", {"xterm-256color", "truecolor", false, true, 256, false}, kTrueColour},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(colourDepth(c.facts), c.depth) << c.what;
}

}  // namespace
}  // namespace dunvik

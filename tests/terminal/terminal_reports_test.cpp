// Which terminals get double-width lines, by what they answer about themselves.
#include "console/terminal/terminal_reports.h"

#include <gtest/gtest.h>

namespace dunvik {
namespace {

TEST(DoubleWidthLines, OnlyTheTerminalsSeenDrawingThemGetThem) {
    struct Case {
        const char* terminal;
        const char* version;     // its XTVERSION answer
        const char* attributes;  // its device attributes
        bool drawn;
    };
    // The answers as these terminals gave them.
    const Case cases[] = {
        {"xterm", "XTerm(379)", ">41;379;0", true},
        {"Konsole", "Konsole 22.12.3", ">1;115;0", true},
        {"mlterm", "", ">24;279;0", true},
        {"kitty", "kitty(0.26.5)", ">1;4000;26", false},
        {"Alacritty", "", ">0;1700;1", false},
        {"rxvt-unicode", "", ">85;95;0", false},
        {"VTE: GNOME Terminal, xfce4-terminal, tilix, lxterminal, terminator", "", ">65;7006;1",
         false},
        {"qterminal (draws them with its glyphs over one another)", "", ">0;115;0", false},
        {"st, which answers neither", "", "", false},
        {"tmux", "tmux 3.3a", ">84;0;0", false},
        {"GNU screen", "", ">83;40900;0", false},
        {"a terminal that gives only the primary attributes", "", "?62;22", false},
        // Claims of another kind by name, or a number that only starts like mlterm's.
        {"xterm's number under another name", "WezTerm 20230712", ">41;379;0", false},
        {"xterm in lower case", "xterm(379)", "", false},
        {"mlterm's number run on", "", ">241;0;0", false},
        {"mlterm's number alone", "", ">24", true},
        {"an answer cut short", "", ">", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(drawsDoubleWidthLines(c.version, c.attributes), c.drawn) << c.terminal;
    }
}

TEST(DoubleWidthLines, TmuxAndScreenAreToldByTheirVariablesOrTheirTerminalType) {
    struct Case {
        const char* tmux;
        const char* sty;
        const char* term;
        bool inside;
    };
    const Case cases[] = {
        {nullptr, nullptr, "xterm-256color", false},
        {nullptr, nullptr, nullptr, false},
        {"", "", "xterm", false},
        {"/tmp/tmux-0/default,123,0", nullptr, "xterm-256color", true},
        {nullptr, "123.pts-0.host", "xterm", true},
        {nullptr, nullptr, "screen-256color", true},
        {nullptr, nullptr, "screen", true},
        {nullptr, nullptr, "tmux-256color", true},
        {nullptr, nullptr, "rxvt-unicode", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(insideMultiplexer(c.tmux, c.sty, c.term), c.inside)
            << (c.tmux ? c.tmux : "-") << " " << (c.sty ? c.sty : "-") << " "
            << (c.term ? c.term : "-");
    }
}

}  // namespace
}  // namespace dunvik

// Which terminals get double-width lines, by what they answer about themselves.
#include "console/terminal/terminal_reports.h"

#include <gtest/gtest.h>

namespace dunvik {
namespace {

// A row passes only if name, attributes and colour count are weighed together. The number 41 is
// not enough when the version answer names another terminal, while mlterm, which gives no version,
// is known by its 24 alone.
TEST(DoubleWidthLines, OnlyTheTerminalsSeenDrawingThemGetThem) {
    struct Case {
        const char* terminal;
        // The match is case-sensitive: "XTerm(379)" is accepted and "xterm(379)" is not. An empty
        // string means that no answer came.
        const char* version;     // its XTVERSION answer
        // The first number has to be compared whole, up to the semicolon or the end of the string:
        // ">24;279;0" and ">24" both count as 24, but ">241;0;0" does not. A bare ">" holds no
        // number and must give false.
        const char* attributes;  // its device attributes
        // The count decides only for xterm, which passes at 16 and fails at 8 and at -1, the value
        // for no colours. Konsole and mlterm still pass at 8.
        int colours;             // of its terminal type
        bool drawn;
    };
    // The answers as these terminals gave them.
    const Case cases[] = {
        {"xterm", "XTerm(379)", ">41;379;0", 256, true},
        {"Konsole", "Konsole 22.12.3", ">1;115;0", 256, true},
        {"mlterm", "", ">24;279;0", 256, true},
        {"kitty", "kitty(0.26.5)", ">1;4000;26", 256, false},
        {"Alacritty", "", ">0;1700;1", 256, false},
        {"rxvt-unicode", "", ">85;95;0", 256, false},
        {"VTE: GNOME Terminal, xfce4-terminal, tilix, lxterminal, terminator", "", ">65;7006;1",
         256, false},
        {"qterminal (draws them with its glyphs over one another)", "", ">0;115;0", 256, false},
        {"st, which answers neither", "", "", 256, false},
        {"tmux", "tmux 3.3a", ">84;0;0", 256, false},
        {"GNU screen", "", ">83;40900;0", 256, false},
        {"a terminal that gives only the primary attributes", "", "?62;22", 256, false},
        // Claims of another kind by name, or a number that only starts like mlterm's.
        {"xterm's number under another name", "WezTerm 20230712", ">41;379;0", 256, false},
        {"xterm in lower case", "xterm(379)", "", 256, false},
        {"mlterm's number run on", "", ">241;0;0", 256, false},
        {"mlterm's number alone", "", ">24", 256, true},
        {"an answer cut short", "", ">", 256, false},
        // xterm's bold glyphs at double width, where bright colours are bold.
        {"xterm of 16 colours", "XTerm(379)", ">41;379;0", 16, true},
        {"xterm of 8 colours", "XTerm(379)", ">41;379;0", 8, false},
        {"xterm without colours", "XTerm(379)", ">41;379;0", -1, false},
        {"Konsole of 8 colours", "Konsole 22.12.3", ">1;115;0", 8, true},
        {"mlterm of 8 colours", "", ">24;279;0", 8, true},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong row, each
        // by its terminal.
        EXPECT_EQ(drawsDoubleWidthLines(c.version, c.attributes, c.colours), c.drawn) << c.terminal;
    }
}

TEST(DoubleWidthLines, TmuxAndScreenAreToldByTheirVariablesOrTheirTerminalType) {
    struct Case {
        // Null stands for a variable that is not set, and an empty string must count the same.
        const char* tmux;
        const char* sty;
        const char* term;
        bool inside;
    };
    // Each row that expects true sets off just one of the three signs, so none can lean on
    // another: a tmux value is enough even where term is "xterm-256color".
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
        // A null is printed as "-", which keeps it apart from an empty string in the failure
        // message.
        EXPECT_EQ(insideMultiplexer(c.tmux, c.sty, c.term), c.inside)
            << (c.tmux ? c.tmux : "-") << " " << (c.sty ? c.sty : "-") << " "
            << (c.term ? c.term : "-");
    }
}

}  // namespace
}  // namespace dunvik

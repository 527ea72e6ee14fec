// The capability strings of the terminal in force, as the painter sends them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/terminal/looks.h"

namespace dunvik {

// How many colours a terminal shows, as far as it tells.
enum class ColourDepth { kNone, kUpTo16, k256, kTrueColour };

// What tells it: the terminal type (TERM), the colours of its terminfo entry and whether that
// says it takes 24-bit colours (RGB, or tmux's Tc), COLORTERM, and whether the game runs in
// GNU screen (STY is set) or tmux (TMUX is set).
struct ColourFacts {
    std::string_view type;
    std::string_view colourTerm;
    bool screenSet = false;
    bool tmuxSet = false;
    int colours = 0;  // 0 without colours
    bool trueColourEntry = false;
};
// 24 bits where the terminal's entry says so, or COLORTERM does outside GNU screen and tmux
// (screen passes COLORTERM on without drawing 24-bit colours, and tmux draws them only where its
// own entry says so); else as many as the entry has.
ColourDepth colourDepth(const ColourFacts& facts);

// A capability string with its padding worked out, as the terminal is to get it.
std::string expand(const char* text);
// The terminal's string of that name; null when it has none.
const char* capability(const char* name);
// One parameter (or two for cup); empty when the terminal lacks the capability.
std::string withParameters(const char* text, int first, int second = 0);

// Whether the terminal type TERM names can put the cursor on any cell, as every frame needs:
// asked of its terminfo entry alone, which is loaded for the question and let go again, so that
// nothing is sent to the terminal on `fd`. Empty when there is no such entry.
std::optional<bool> placesTheCursor(int fd);

// Read from the terminfo entry in force (newterm or setupterm has loaded it).
struct Capabilities {
    const char* cup = nullptr;
    const char* hpa = nullptr;
    const char* vpa = nullptr;
    const char* cuf = nullptr;
    const char* cub = nullptr;
    const char* cud = nullptr;
    const char* cuu = nullptr;
    std::string cuf1;
    std::string cub1;
    std::string cud1;
    std::string cuu1;
    std::string cr;
    std::string nel;
    std::string home;
    std::string clear;
    std::string clearLine;  // from the cursor to the end of its line
    std::string sgr0;
    std::string op;
    std::string bold;
    std::string dim;
    std::string underline;
    std::string reverse;
    std::string hide;
    std::string show;
    std::string veryVisible;
    bool autoMargins = false;
    bool wrapPending = false;
    int colours = 0;
    ColourDepth depth = ColourDepth::kNone;
    // How the colour screen's 16 colours are drawn.
    PcInks inks = PcInks::kTheme;
    // The colour the PC's black background is drawn in. A terminal that clears in the current
    // background (bce) gets it as black, which a clear then fills in for nothing; on the others
    // (tmux and screen among them) only the terminal's own background comes for free.
    std::int16_t black = -1;

    // With `themeColours` the colour screen keeps the theme's 16 colours wherever there are
    // more.
    explicit Capabilities(bool themeColours = false);

    // The strings that set the ink and the paper, by colour: the palette's 256, then the 16 PC
    // colours exactly (see exactColour). Only those of the colours the PC's attributes take in
    // some display (lookOf) and of `black` are kept; the others are empty.
    std::string_view foreground(std::int16_t colour) const { return colourText(colour, 0); }
    std::string_view background(std::int16_t colour) const {
        return colourText(colour, kColourSlots);
    }

private:
    static constexpr std::size_t kColourSlots = kExactColours + 16;
    std::string_view colourText(std::int16_t colour, std::size_t layer) const {
        const std::size_t at = layer + static_cast<std::size_t>(colour);
        return std::string_view(colourTexts_)
            .substr(colourAt_[at], colourAt_[at + 1] - colourAt_[at]);
    }
    // The inks' strings, then the papers', one after another in colourTexts_: the one of slot
    // i runs from colourAt_[i] to colourAt_[i + 1].
    std::string colourTexts_;
    std::array<std::uint16_t, 2 * kColourSlots + 1> colourAt_{};
};

}  // namespace dunvik

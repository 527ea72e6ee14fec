// The text a headless replay ends with.
#include "app/headless_report.h"

#include <cstdio>

#include "console/terminal/cp437.h"

namespace dunvik {

// Renders a finished replay as text. headlessReport walks the cells from row 1 and column 1,
// passes each glyph through cp437ToUnicode and then utf8, and so gets one character, though often
// several bytes, per cell. The state lines follow, and the attribute dump comes last so that the
// text before it is the same with or without it.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // The lead byte carries the top four bits and each later byte six more: U+2588 becomes E2
        // 96 88.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string headlessReport(const TextScreen& screen, const GameState& state, long polls,
                           bool attributes) {
    std::string out;
    for (int row = 1; row <= TextScreen::kRows; ++row) {
        for (int column = 1; column <= screen.width(); ++column) {
            const Glyph g = screen.cell(row, column).glyph;
            // Blank cells print as spaces so every line is as wide as the screen.
            out += (g == 0 || g == 255) ? std::string(" ") : utf8(cp437ToUnicode(g));
        }
        out += '\n';
    }
    // One buffer serves both uses below; snprintf cuts a longer text short instead of writing past
    // it.
    char line[96];
    std::snprintf(line, sizeof line, "score: %.0f\nlevel: %.0f\nlives: %d\npolls: %ld\n",
                  static_cast<double>(state.score), static_cast<double>(state.level),
                  static_cast<int>(state.lives), polls);
    out += line;
    if (attributes) {
        for (int row = 1; row <= TextScreen::kRows; ++row) {
            for (int column = 1; column <= screen.width(); ++column) {
                // Zero padding keeps two digits for small values, so 7 prints as 07 and the
                // columns line up.
                std::snprintf(line, sizeof line, "%02x", screen.cell(row, column).attribute);
                out += line;
            }
            out += '\n';
        }
    }
    return out;
}

}  // namespace dunvik

// What a headless replay prints at its end: the screen as text, then the game's state.
#pragma once

#include <string>

#include "console/text_screen.h"
#include "game/game_state.h"

namespace dunvik {

// 25 lines of the screen's glyphs in their Unicode forms (one character per cell), then the
// score:, level:, lives: and polls: lines; with attributes, 25 more lines of attribute bytes in
// hex.
std::string headlessReport(const TextScreen& screen, const GameState& state, long polls,
                           bool attributes);

// One code point as UTF-8.
std::string utf8(char32_t c);

}  // namespace dunvik

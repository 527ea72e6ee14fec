// Turns what ncurses reads from the terminal into the PC key strings the game polls.
#pragma once

#include <string>

namespace dunvik {

// status is get_wch's result (OK or KEY_CODE_YES), value the character or key code read.
// Returns "" for input that is no key of the PC keyboard.
std::string pcKeyFromCurses(int status, unsigned int value);

}  // namespace dunvik

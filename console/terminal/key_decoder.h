// Turns what ncurses reads from the terminal into the PC key strings the game polls.
#pragma once

#include <string>

namespace dunvik {

// status is get_wch's result (OK or KEY_CODE_YES), value the character or key code read.
// Returns "" for input that is no key of the PC keyboard.
std::string pcKeyFromCurses(int status, unsigned int value);

// Sets the current curses screen up to read keys the way the game does: no echo, Enter as 13,
// keypad codes, both forms of the cursor keys, and a short wait for the rest of an escape.
void setUpKeyInput();

}  // namespace dunvik

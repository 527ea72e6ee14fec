// What a browser's key events give, as the key strings a PC keyboard would have reported.
#pragma once

#include <string>
#include <string_view>

namespace dunvik {

// The parts of a keydown event that decide the key: KeyboardEvent.key, .code and the modifiers.
struct BrowserKey {
    std::string_view key;   // "a", "A", "ArrowUp", "F1", "Enter", ...
    std::string_view code;  // the physical key: "KeyA", "Digit1", "Numpad8", ...
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
};

// The PC key string: one character, or code 0 and the scan code; "" for keys a PC keyboard does
// not report on their own (Shift, Ctrl, Alt, the lock keys) and for characters code page 437
// lacks.
std::string pcKeyFromBrowser(const BrowserKey& event);

}  // namespace dunvik

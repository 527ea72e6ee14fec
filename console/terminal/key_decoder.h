// Turns what ncurses reads from the terminal into the PC key strings the game polls.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace dunvik {

// One result of get_wch: its status (OK or KEY_CODE_YES) and the character or key code.
struct CursesInput {
    int status;
    unsigned int value;
};

// What the terminal said: a key for the game, or something the console keeps for itself.
struct TerminalInput {
    enum Kind { kKey, kPause, kFocusLost, kFocusGained, kResize };
    Kind kind = kKey;
    std::string key;  // for kKey: one character, or code 0 and a scan code
    bool operator==(const TerminalInput&) const = default;
};

class KeyDecoder {
public:
    // Sets the current curses screen up to read keys the way the game does (no echo, Enter as
    // 13, keypad codes, a short wait for the rest of an escape sequence) and teaches it the
    // sequences terminals send for keys with Shift, Ctrl and Alt, for the focus and for Pause.
    void setUp();

    // What one read of everything waiting gave, in order. An Esc with another key right behind
    // it in the same read is that key with Alt, as terminals send Alt; an Esc alone stays 27.
    std::vector<TerminalInput> decode(const std::vector<CursesInput>& read) const;

private:
    struct Modified {
        const char* name;  // the key's name in the scan-code table, or a single character
        bool shift, ctrl, alt;
    };
    std::string pcKey(const CursesInput& input, bool alt) const;
    std::string modifiedKey(const Modified& key, bool alt) const;

    std::unordered_map<unsigned int, Modified> modified_;  // key codes of keys with modifiers
    unsigned int focusLost_ = 0;
    unsigned int focusGained_ = 0;
    unsigned int pause_ = 0;
};

}  // namespace dunvik

// The keyboard as the game polls it.
#pragma once

#include <chrono>
#include <string>

namespace dunvik {

// Scan codes of the extended keys, the second character of their key strings.
namespace scan {
inline constexpr char kUp = 72;     // "H"
inline constexpr char kDown = 80;   // "P"
inline constexpr char kRight = 77;  // "M"
inline constexpr char kLeft = 75;   // "K"
}  // namespace scan

// An extended key: code 0 followed by the scan code.
inline std::string extendedKey(char scanCode) {
    return std::string{'\0', scanCode};
}

inline constexpr char kEnter = 13;

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // Never waits for a key: "" when none waits, one character, or code 0 + scan code.
    virtual std::string pollKey() = 0;
    // A prompt found no key: idle until a key or the next thing to show (a blink, a frame).
    virtual void idle() = 0;
};

// How long an idle lasts where nobody types (virtual time, replays): one blink phase, the
// longest a prompt that blinks sleeps in a terminal.
inline constexpr std::chrono::milliseconds kIdleStep{250};

}  // namespace dunvik

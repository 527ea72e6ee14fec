// The keyboard as the game polls it.
#pragma once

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
};

}  // namespace dunvik

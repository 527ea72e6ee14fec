// What a browser's key events give, as the key strings a PC keyboard would have reported.
#pragma once

#include <deque>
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
// not report on their own (Shift, Ctrl, Alt, the lock keys) and for unknown key names.
std::string pcKeyFromBrowser(const BrowserKey& event);

// The keys typed and not yet polled, in order, as many as a PC keyboard buffer holds. A held
// direction key repeats faster than the game takes keys; a repeat that lands right behind the
// same key changes nothing in the game, so it is dropped and a turn made after it comes at once.
class KeyBuffer {
public:
    static constexpr std::size_t kCapacity = 32;

    void push(std::string key);
    // The oldest key, or "" when none waits.
    std::string pop();
    bool empty() const { return keys_.empty(); }
    void clear() { keys_.clear(); }

private:
    std::deque<std::string> keys_;
};

// Whether a key only keeps the player going the way it goes (a direction, or "/" to hold still).
bool isSteeringKey(const std::string& key);

}  // namespace dunvik

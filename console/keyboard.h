// The keyboard as the game polls it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "console/scan_codes.h"

namespace dunvik {

// Scan codes of the arrows, the second character of their key strings.
namespace scan {
inline constexpr char kUp = static_cast<char>(pc::scanCode("ArrowUp"));        // "H"
inline constexpr char kDown = static_cast<char>(pc::scanCode("ArrowDown"));    // "P"
inline constexpr char kRight = static_cast<char>(pc::scanCode("ArrowRight"));  // "M"
inline constexpr char kLeft = static_cast<char>(pc::scanCode("ArrowLeft"));    // "K"
static_assert(kUp == 'H' && kDown == 'P' && kRight == 'M' && kLeft == 'K');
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

// The keys typed and not yet polled, as a PC keyboard's buffer holds them.
class KeyQueue {
public:
    static constexpr std::size_t kCapacity = 32;
    // Closer together than this, two presses of one key are the terminal repeating a held key
    // (about 30 a second); a person pressing a key again takes longer.
    static constexpr std::chrono::milliseconds kAutoRepeatGap{60};

    // A key that arrived at some moment from `from` to `by` (a read learns only that it came
    // since the terminal was last watched). A full queue drops the key, as a PC keyboard buffer
    // does. So does the terminal's repeat of a steering key (or "/") right behind itself: a held
    // key repeats faster than the game takes keys, and such a repeat would change nothing but
    // make a later turn come late. A press that may have come as soon as a repeat counts as one.
    void push(std::string key, std::chrono::nanoseconds from, std::chrono::nanoseconds by) {
        const bool repeat = !keys_.empty() && keys_.back() == key && key == lastKey_ &&
                            from - lastBy_ < kAutoRepeatGap;
        lastBy_ = by;
        if (lastKey_ != key) lastKey_ = key;
        if (keys_.size() >= kCapacity) return;
        if (repeat && !key.empty() &&
            std::string_view("2468HPMK/").find(key.back()) != std::string_view::npos) {
            return;
        }
        keys_.push_back(std::move(key));
    }
    void push(std::string key, std::chrono::nanoseconds at) { push(std::move(key), at, at); }
    // The oldest key, or "" when none waits.
    std::string pop() {
        if (keys_.empty()) return "";
        std::string key = std::move(keys_.front());
        keys_.pop_front();
        return key;
    }
    bool empty() const { return keys_.empty(); }
    void clear() { keys_.clear(); }

private:
    std::deque<std::string> keys_;
    // The key typed last, queued or not, and the latest moment it can have come.
    std::string lastKey_;
    std::chrono::nanoseconds lastBy_{0};
};

// How long an idle lasts where nobody types (virtual time, replays): one blink phase, the
// longest a prompt that blinks sleeps in a terminal.
inline constexpr std::chrono::milliseconds kIdleStep{250};

}  // namespace dunvik

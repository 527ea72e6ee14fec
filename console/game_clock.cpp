// The game clock: time of day until the first reset, then the game's elapsed time.
#include <cstdio>

#include "console/clock.h"

namespace dunvik {

std::string GameClock::clockText() {
    long long seconds = 0;
    if (reset_) {
        const auto elapsed = clock_.now() - resetAt_;
        // Nearest second, a half rounding up.
        seconds = (elapsed.count() + 500'000'000) / 1'000'000'000;
    } else {
        seconds = clock_.timeOfDaySeconds();
    }
    char text[16];
    if (seconds < 0) {
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", (seconds / 3600) % 100,
                      (seconds / 60) % 60, seconds % 60);
        return text;
    }
    // Asked every tick: the digits are put down directly.
    const auto twoDigits = [](long long n, char* at) {
        at[0] = static_cast<char>('0' + n / 10);
        at[1] = static_cast<char>('0' + n % 10);
    };
    twoDigits((seconds / 3600) % 100, text);
    text[2] = ':';
    twoDigits((seconds / 60) % 60, text + 3);
    text[5] = ':';
    twoDigits(seconds % 60, text + 6);
    return std::string(text, 8);
}

void GameClock::resetClock() {
    reset_ = true;
    resetAt_ = clock_.now();
}

}  // namespace dunvik

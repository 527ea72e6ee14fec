// Virtual time and scripted keys for tests and headless runs.
#include "console/virtual_platform.h"

#include <algorithm>

#include "console/console_errors.h"

namespace dunvik {

void VirtualPlatform::typeKeys(const std::vector<std::string>& keys) {
    for (const auto& key : keys) keys_.push_back({now_, key});
}

void VirtualPlatform::typeText(std::string_view text) {
    for (const char c : text) keys_.push_back({now_, std::string(1, c)});
}

void VirtualPlatform::typeKeyAt(Nanoseconds at, std::string key) {
    // The search finds the first key due later than this one, so keys given for the same instant
    // keep the order they were added in.
    const auto later = std::upper_bound(keys_.begin(), keys_.end(), at,
                                        [](Nanoseconds t, const TimedKey& k) { return t < k.at; });
    keys_.insert(later, TimedKey{at, std::move(key)});
}

std::string VirtualPlatform::pollKey() {
    ++polls_;
    std::string key;
    // Only the front key is looked at. While it is due later than now, the key source is asked
    // instead.
    if (!keys_.empty() && keys_.front().at <= now_) {
        key = std::move(keys_.front().key);
        keys_.pop_front();
    } else if (source_) {
        key = source_();
    }
    // With a limit of 3, three empty polls in a row return "" and the fourth throws. Any key
    // starts the count again.
    if (!key.empty()) {
        idlePolls_ = 0;
    } else if (idlePollLimit_ > 0 && ++idlePolls_ > idlePollLimit_) {
        throw InputExhausted{};
    }
    return key;
}

void VirtualPlatform::waitUntil(Nanoseconds when) {
    if (waitObserver_) waitObserver_(when);
    // A time already past leaves the clock where it is.
    now_ = std::max(now_, when);
}

}  // namespace dunvik

// The submissions each address may make.
#include "server/rate_limit.h"

#include <algorithm>
#include <cmath>

namespace dunvik::scores {

long RateLimiter::secondsToWait(const std::string& address, Clock::time_point now) {
    if (perMinute_ <= 0) return 0;
    const double perSecond = perMinute_ / 60.0;
    std::lock_guard lock(mutex_);
    if (now - lastSweep_ > std::chrono::minutes(1)) {
        // A bucket untouched for a minute is full again: the same as no bucket.
        std::erase_if(buckets_, [&](const auto& entry) {
            return now - entry.second.filled > std::chrono::minutes(1);
        });
        lastSweep_ = now;
    }
    auto [it, added] = buckets_.try_emplace(address, Bucket{double(perMinute_), now});
    Bucket& b = it->second;
    const double elapsed = std::chrono::duration<double>(now - b.filled).count();
    b.tokens = std::min<double>(perMinute_, b.tokens + elapsed * perSecond);
    b.filled = now;
    if (b.tokens >= 1) {
        b.tokens -= 1;
        return 0;
    }
    return std::max(1L, static_cast<long>(std::ceil((1 - b.tokens) / perSecond)));
}

}  // namespace dunvik::scores

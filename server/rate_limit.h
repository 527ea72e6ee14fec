// Submissions an address may make: a few a minute, each address on its own.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace dunvik::scores {

// A bucket of `perMinute` submissions for each address, filled again at that rate. Addresses
// that have not submitted for a while are forgotten, so the table stays small.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    explicit RateLimiter(int perMinute) : perMinute_(perMinute) {}
    // Zero when the address may submit now (and the submission is counted); otherwise the
    // seconds until it may.
    long secondsToWait(const std::string& address, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point filled;
    };
    int perMinute_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
    Clock::time_point lastSweep_{};
};

}  // namespace dunvik::scores

// How far behind a live run its watcher may show it: a bound in the game's own time, the same at
// every skill and score, for the page and the terminal alike.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <utility>

#include "console/clock.h"

namespace dunvik {

// A watcher shows the run at most this much of the game's time behind the last poll its stream
// has told of; further behind, the replay skips its waits until it is back within it. A batch
// comes four times a second, so a watcher following at the game's pace stays within it.
inline constexpr Nanoseconds kWatchLag = std::chrono::milliseconds(300);

class WatchLag {
public:
    // The stream has told of the run up to poll `reached`, at `now` of a clock that runs on.
    void told(long reached, Nanoseconds now) {
        if (told_.empty() || reached > told_.back().first) told_.emplace_back(reached, now);
    }
    // What the stream has told so far is the past (its first event brings all the run's lines
    // at once): the replay goes through it without waiting, to its present.
    void pastUpTo(long reached) { past_ = std::max(past_, reached); }
    // The replay asks for its next poll at `now` of the game's clock.
    void asking(Nanoseconds now) {
        if (answered_) {
            gaps_[next_] = now - lastAnswer_;
            next_ = (next_ + 1) % gaps_.size();
            filled_ = std::min(filled_ + 1, gaps_.size());
        }
    }
    // ...and has it answered as poll `polls`, at `now` (after waiting for the stream, which is
    // no part of a poll).
    void answered(long polls, Nanoseconds now) {
        lastAnswer_ = now;
        answered_ = true;
        while (!told_.empty() && told_.front().first <= polls) told_.pop_front();
    }
    // True while the replay, at poll `polls` of the `reached` told of, is more than the bound
    // behind: in the past, or with more polls to go than the bound holds at the pace of the last
    // few, or with the next of them told of longer ago than the bound (the polls to go may hold
    // a long wait, a capture or a new board, that the pace of a poll does not show).
    bool behind(long polls, long reached, Nanoseconds now) const {
        const long ahead = reached - polls;
        if (ahead <= 0) return false;
        if (polls < past_ || ahead * pollTime() > kWatchLag) return true;
        return !told_.empty() && now - told_.front().second > kWatchLag;
    }
    // What a poll takes in play: the shortest of the last few (a gap that held a capture, a
    // blast's stars or a board being built is no measure of the pace); never less than the
    // shortest step of the game, a picture standing for a frame.
    Nanoseconds pollTime() const {
        Nanoseconds shortest = kShortestPoll;
        if (filled_ > 0) {
            shortest = *std::min_element(gaps_.begin(), gaps_.begin() + filled_);
        }
        return std::max(shortest, kShortestPoll);
    }

private:
    static constexpr Nanoseconds kShortestPoll = std::chrono::milliseconds(20);
    std::array<Nanoseconds, 4> gaps_{};
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
    bool answered_ = false;
    Nanoseconds lastAnswer_{0};
    long past_ = 0;
    std::deque<std::pair<long, Nanoseconds>> told_;  // (reached, when told), oldest first
};

}  // namespace dunvik

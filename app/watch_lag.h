// How far behind a live run its watcher may show it: a bound in the game's own time, the same at
// every skill and score, for the page and the terminal alike.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>

#include "console/clock.h"

namespace dunvik {

// A watcher shows the run at most this much of the game's time behind the last poll its stream
// has told of; further behind, the replay skips its waits until it is back within it. A batch
// comes four times a second, so a watcher following at the game's pace stays within it.
inline constexpr Nanoseconds kWatchLag = std::chrono::milliseconds(300);

class WatchLag {
public:
    // The replay asks for its next poll at `now` of the game's clock.
    void asking(Nanoseconds now) {
        if (answered_) {
            gaps_[next_] = now - lastAnswer_;
            next_ = (next_ + 1) % gaps_.size();
            filled_ = std::min(filled_ + 1, gaps_.size());
        }
    }
    // ...and has it answered at `now` (after waiting for the stream, which is no part of a poll).
    void answered(Nanoseconds now) {
        lastAnswer_ = now;
        answered_ = true;
    }
    // True while the polls told of beyond `polls`, up to `reached`, take longer than the bound
    // to play.
    bool behind(long polls, long reached) const {
        const long ahead = reached - polls;
        return ahead > 0 && ahead * pollTime() > kWatchLag;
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
};

}  // namespace dunvik

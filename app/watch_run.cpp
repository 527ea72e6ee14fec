// Watching a live run: the lines from the stream, the keys poll by poll, and a clock that skips
// the waits while the replay is behind the present.
#include "app/watch_run.h"

#include "console/console_errors.h"

namespace dunvik {

std::string watchNote(const std::string& name, bool reconnecting) {
    return "WATCHING " + name + (reconnecting ? " - RECONNECTING" : " - Q TO LEAVE");
}

bool WatchedRun::pull(std::chrono::milliseconds wait) {
    std::vector<std::string> lines;
    if (open_) open_ = stream_.take(lines, lines_, wait);
    lines_ += lines.size();
    for (const std::string& line : lines) {
        const Result<DemoLine> taken = reader_.take(line);
        if (!taken) {
            failure_ = taken.reason();
            open_ = false;
            return false;
        }
    }
    const long reached = reader_.recording().reached;
    lag_.told(reached, terminal_.now());
    if (const std::size_t past = stream_.pastLines(); past > pastSeen_ && past <= lines_) {
        pastSeen_ = past;
        lag_.pastUpTo(reached);
    }
    return open_;
}

bool WatchedRun::readHeader() {
    while (reader_.recording().keys.empty() && reader_.recording().reached == 0 &&
           !reader_.ended()) {
        if (!pull(std::chrono::milliseconds(200)) && reader_.lines() == 0) return false;
        if (!open_) break;
    }
    return reader_.lines() > 0;
}

bool WatchedRun::behind() {
    pull(std::chrono::milliseconds(0));
    return lag_.behind(polls_, reader_.recording().reached, terminal_.now());
}

std::string WatchedRun::pollKey() {
    // The watcher's own keys: Q leaves, the rest is ignored (the terminal still pauses).
    const std::string typed = terminal_.pollKey();
    if (typed == "q" || typed == "Q") throw QuitAsked{};
    lag_.asking(now());
    // Waiting here for the stream is no time of the game: its clock stands still meanwhile, as
    // the player's game never waited for it.
    const Nanoseconds waitFrom = terminal_.now();
    while (polls_ >= reader_.recording().reached) {
        if (reader_.ended() || (!open_ && polls_ >= reader_.recording().reached)) {
            throw InputExhausted{};
        }
        pull(std::chrono::milliseconds(50));
        if (const bool cut = stream_.reconnecting(); cut != shownCut_) {
            shownCut_ = cut;
            terminal_.setStandingNote(watchNote(stream_.name(), cut));
            terminal_.waitUntil(terminal_.now());  // the terminal shows it now
        }
        const std::string more = terminal_.pollKey();
        if (more == "q" || more == "Q") throw QuitAsked{};
    }
    skipped_ -= terminal_.now() - waitFrom;
    ++polls_;
    lag_.answered(polls_, now());
    const std::vector<DemoKey>& keys = reader_.recording().keys;
    if (nextKey_ < keys.size() && keys[nextKey_].poll == polls_) return keys[nextKey_++].key;
    return "";
}

void WatchedRun::idle() {
    if (behind()) return;
    terminal_.idle();
}

void WatchedRun::waitUntil(Nanoseconds when) {
    if (behind()) {
        skipped_ = std::max(skipped_, when - terminal_.now());
        return;
    }
    terminal_.waitUntil(when - skipped_);
}

void WatchedRun::waitShowing(Nanoseconds when) {
    if (behind()) {
        skipped_ = std::max(skipped_, when - terminal_.now());
        return;
    }
    terminal_.waitShowing(when - skipped_);
}

}  // namespace dunvik

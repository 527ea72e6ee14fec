// A live run replayed on the terminal as its lines come: at once up to the present, then at
// the game's pace; Q leaves.
#pragma once

#include <string>
#include <vector>

#include "app/online.h"
#include "app/watch_lag.h"
#include "console/clock.h"
#include "console/demo.h"
#include "console/keyboard.h"
#include "console/terminal/terminal_platform.h"

namespace dunvik {

// The line over the top row while a run is watched: whose it is, and the way out or that its
// stream is being asked for again.
std::string watchNote(const std::string& name, bool reconnecting = false);

class WatchedRun : public Keyboard, public Clock {
public:
    WatchedRun(RunStream& stream, TerminalPlatform& terminal)
        : stream_(stream), terminal_(terminal) {}
    // Waits for the run's first lines; false when the stream ended before its header.
    bool readHeader();
    const DemoRecording& recording() const { return reader_.recording(); }
    std::string failure() const { return failure_; }

    std::string pollKey() override;
    void idle() override;
    Nanoseconds now() override { return terminal_.now() + skipped_; }
    void waitUntil(Nanoseconds when) override;
    void waitShowing(Nanoseconds when) override;
    int timeOfDaySeconds() override { return terminal_.timeOfDaySeconds(); }

private:
    // Takes what the stream has (waiting at most `wait`); false once it has ended.
    bool pull(std::chrono::milliseconds wait);
    // Behind the present by more than the bound (app/watch_lag.h): the replay runs without
    // waiting.
    bool behind();

    RunStream& stream_;
    TerminalPlatform& terminal_;
    DemoLineReader reader_{"run"};
    std::size_t lines_ = 0;
    std::size_t pastSeen_ = 0;  // the stream's past lines the replay has been told of
    std::size_t nextKey_ = 0;
    long polls_ = 0;
    bool open_ = true;
    bool shownCut_ = false;   // the note says the stream is being asked for again
    Nanoseconds skipped_{0};  // the waits skipped while behind, less those for the stream
    WatchLag lag_;
    std::string failure_;
};

}  // namespace dunvik

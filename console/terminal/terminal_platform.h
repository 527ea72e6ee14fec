// The terminal back-end: shows the text screen with ncursesw, reads keys, keeps real time.
#pragma once

#include <time.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/clock.h"
#include "console/keyboard.h"
#include "console/pause_note.h"
#include "console/result.h"
#include "console/text_screen.h"

namespace dunvik {

// Whether a terminal of this type (TERM) sends Alt with a key as an 8-bit character unless asked
// to send an Esc before the key: xterm, the terminals that take its name (those that send the Esc
// anyway ignore the request), and mlterm. kitty and ghostty, named after xterm too, have keyboard
// reports of their own instead.
bool altAsEscOnRequest(std::string_view terminalType);

class TerminalPlatform : public Keyboard, public Clock {
public:
    // With `themeColours` the colour screen keeps the terminal theme's 16 colours wherever the
    // terminal has more.
    explicit TerminalPlatform(TextScreen& screen, bool themeColours = false);
    ~TerminalPlatform() override;  // restores the terminal
    TerminalPlatform(const TerminalPlatform&) = delete;
    TerminalPlatform& operator=(const TerminalPlatform&) = delete;

    // Takes over the terminal; fails when standard input or output is no terminal, or when
    // checkTerminalType fails.
    Status start();
    // Fails when the terminal type (TERM) is unknown or cannot show the game, as one that
    // cannot move the cursor; sends the terminal nothing, so it can be asked before any file
    // is opened.
    static Status checkTerminalType();
    // Gives the terminal back exactly as it was found; safe to call twice.
    void stop();

    // Keys typed so far, one per call; never waits and never paints. Throws Interrupted when
    // SIGINT, SIGTERM or SIGHUP arrived or the terminal went away.
    std::string pollKey() override;
    // Presents, then sleeps until a key, a signal, or the next frame or blink is due (with
    // nothing blinking, until a key or a signal); throws Interrupted like pollKey.
    void idle() override;
    // Shows a note over the picture until any key; throws Interrupted like pollKey.
    void waitForAnyKey(std::string note);
    // A line over the top row, shown whenever no other note is (the run being watched); ""
    // shows none.
    void setStandingNote(std::string line);
    // What the pause explains of the board when the game pauses in play (asked then, on the
    // game's own thread); without it, or when it gives none, the pause says how to go on only.
    void setLegendSource(std::function<std::optional<BoardLegend>()> source);
    // Makes an idle end after this long at the most: a replay's prompts, where nobody types.
    void setIdleLimit(std::optional<Nanoseconds> limit);
    // Called at Ctrl-Z once the clock stands still, just before the process stops: a live run
    // tells its server of the stop here.
    void setBeforeStop(std::function<void()> hook);
    Nanoseconds now() override;
    // Presents, keeps reading keys and blinking while it waits; throws Interrupted like pollKey.
    void waitUntil(Nanoseconds when) override;
    // Paints what changed at once, outside the pace of frames, then waits as waitUntil does.
    void waitShowing(Nanoseconds when) override;
    int timeOfDaySeconds() override;

    // The steady-clock moment that now() counts from, for the sound back-end.
    std::chrono::steady_clock::time_point origin() const { return time_.origin(); }
    // The clock now() reads, for the sound back-end to follow from its own thread: it stands
    // still while the game is stopped (Ctrl-Z), paused, or on a terminal too small to show it.
    const StoppableTime& time() const { return time_; }

private:
    StoppableTime time_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Seconds since local midnight (0..86399) at a moment of the real-time clock, rounded to the
// nearest second.
int timeOfDaySeconds(const timespec& realTime);

}  // namespace dunvik

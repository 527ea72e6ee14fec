// The browser back-end: the text screen on the page's canvas, keys from its key events, real
// time from the page's clock, and tones for Web Audio. The game stays synchronous: every wait
// hands control back to the page until the wait is over (through Asyncify, in web_host.cpp).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/clock.h"
#include "console/keyboard.h"
#include "console/pause_note.h"
#include "console/text_screen.h"
#include "console/tone_service.h"
#include "console/web/browser_keys.h"
#include "console/web/pixel_painter.h"

namespace dunvik {

// What the page does for the back-end.
class PageHost {
public:
    virtual ~PageHost() = default;
    // The page's monotonic clock.
    virtual Nanoseconds now() = 0;
    // Gives the page its turn until it wakes the game (a key, the pause) or the deadline has
    // come; with no deadline, until it wakes the game.
    virtual void sleep(std::optional<Nanoseconds> deadline) = 0;
    // Puts these rectangles of the picture on the canvas.
    virtual void show(const std::vector<Pixel>& pixels,
                      const std::vector<PixelPainter::Rect>& changes) = 0;
    // The game has paused or goes on (the sound stops and starts with it).
    virtual void paused(bool on) = 0;
    // A tone to sound, on the game's timeline, given at the game's time `now`.
    virtual void tone(const ScheduledTone& tone, Nanoseconds now) = 0;
};

class WebPlatform : public Keyboard, public Clock {
public:
    WebPlatform(const TextScreen& screen, const BitmapFont& font, PageHost& host);

    // Keys the page has passed on, one per call; never waits.
    std::string pollKey() override;
    // Shows the screen and gives the page its turn until a key arrives or the picture changes.
    void idle() override;
    // The game's time: real time less the time spent paused.
    Nanoseconds now() override;
    // Shows the screen and gives the page its turn until `when` (and for as long as it is paused).
    void waitUntil(Nanoseconds when) override;
    // Draws what changed at once, outside the pace of frames, then waits as waitUntil does.
    void waitShowing(Nanoseconds when) override {
        presentNow();
        waitUntil(when);
    }
    int timeOfDaySeconds() override;
    // A page's timers wake late by more than a terminal's poll when the browser is busy; the
    // sound is placed further ahead than this, so a late tone still joins the one before.
    Nanoseconds joinTolerance() const override { return std::chrono::milliseconds(30); }

    // From the page. A key while paused only ends the pause; L there hides or shows the legend,
    // and Q or Esc ends the game (the next wait throws QuitAsked).
    // Whether the game is to be woken for the key: when it ended the pause, or a prompt waits for
    // one. A key in play is read at the next tick's poll, and waking a timed wait for it would
    // only cost a turn.
    bool keyDown(const BrowserKey& key);
    void togglePause();
    void pause();
    bool paused() const { return paused_; }
    // The note over the picture, for tests.
    const Note& note() const { return painter_.note(); }

    // In a replay the keys come from the recording: a prompt waits this long for it instead of
    // waiting for a key.
    void setIdleStep(std::optional<Nanoseconds> step) { idleStep_ = step; }
    // What the pause explains of the board when the game pauses in play (asked then); without it,
    // or when it gives none, the pause says how to go on only.
    void setLegendSource(std::function<std::optional<BoardLegend>()> source) {
        legendSource_ = std::move(source);
    }
    // Run at every turn handed to the page, before it (to keep the high scores, say).
    void setBeforeYield(std::function<void()> hook) { beforeYield_ = std::move(hook); }

    // Shows the picture if it changed and a frame is due, then gives the page one turn.
    void yieldOnce();
    // Shows what changed now, whatever the frame pace.
    void presentNow();
    Nanoseconds realNow() const { return host_.now(); }

private:
    void present(bool force);
    // Gives the page its turn until an event from it or the deadline (none: no timeout).
    void sleepUntil(std::optional<Nanoseconds> deadline);
    std::optional<Nanoseconds> nextShowing(Nanoseconds t) const;
    void showPauseNote();
    void throwIfQuitAsked();

    PixelPainter painter_;
    PageHost& host_;
    KeyQueue keys_;
    bool paused_ = false;
    bool waitingForKey_ = false;
    // The game waits at a prompt (it idles) rather than plays: the pause has no board to explain.
    bool atPrompt_ = true;
    bool quitAsked_ = false;
    std::function<std::optional<BoardLegend>()> legendSource_;
    std::optional<BoardLegend> pauseLegend_;
    bool legendShown_ = true;
    Nanoseconds pausedTotal_{0};
    Nanoseconds pausedAt_{0};
    Nanoseconds nextFrameAt_{0};
    std::optional<Nanoseconds> idleStep_;
    std::function<void()> beforeYield_;
};

// Tones for the page's Web Audio player, on the game's timeline.
class WebToneSink : public ToneSink {
public:
    WebToneSink(Clock& clock, PageHost& host) : clock_(clock), host_(host) {}
    void schedule(const ScheduledTone& tone) override { host_.tone(tone, clock_.now()); }

private:
    Clock& clock_;
    PageHost& host_;
};

}  // namespace dunvik

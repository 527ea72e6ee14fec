// The browser back-end: what to show and when to hand the page its turn. The page's script
// (page.js) keeps the canvas, the key events and the sound.
#include "console/web/web_platform.h"

#include <algorithm>
#include <ctime>

#include "console/console_errors.h"

namespace dunvik {

namespace {

constexpr Nanoseconds kFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 60);

}  // namespace

WebPlatform::WebPlatform(const TextScreen& screen, const BitmapFont& font, PageHost& host)
    : painter_(screen, font), host_(host) {}

Nanoseconds WebPlatform::now() {
    const Nanoseconds real = realNow();
    return real - pausedTotal_ - (paused_ ? real - pausedAt_ : Nanoseconds{0});
}

int WebPlatform::timeOfDaySeconds() {
    const std::time_t seconds = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return 0;
    return local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
}

bool WebPlatform::keyDown(const BrowserKey& key) {
    std::string pc = pcKeyFromBrowser(key);
    if (pc.empty()) return false;
    if (paused_) {
        if (pauseLegend_ && isPauseLegendKey(pc)) {
            legendShown_ = !legendShown_;
            showPauseNote();
            return true;
        }
        quitAsked_ = isPauseQuitKey(pc);
        togglePause();  // the key that ends the pause is not the game's
        return true;
    }
    keys_.push(std::move(pc), realNow());
    return waitingForKey_;
}

void WebPlatform::pause() {
    if (!paused_) togglePause();
}

void WebPlatform::togglePause() {
    const Nanoseconds real = realNow();
    paused_ = !paused_;
    pauseLegend_.reset();
    if (paused_) {
        pausedAt_ = real;
        keys_.clear();
        if (!atPrompt_ && legendSource_) pauseLegend_ = legendSource_();
        showPauseNote();
    } else {
        pausedTotal_ += real - pausedAt_;
        painter_.setNote(Note{});
    }
    host_.paused(paused_);
}

void WebPlatform::showPauseNote() {
    painter_.setNote(pauseNote(pauseLegend_ ? &*pauseLegend_ : nullptr, legendShown_));
}

void WebPlatform::throwIfQuitAsked() {
    if (!quitAsked_) return;
    quitAsked_ = false;  // the way out (the farewell) waits too
    throw QuitAsked{};
}

void WebPlatform::present(bool force) {
    const Nanoseconds t = realNow();
    // Painting compares every cell and draws only those that changed, so it runs whenever the
    // screen may have changed: a screen written again as it stood then costs no frame and no wake.
    if (painter_.needsPaint(t)) painter_.paint(t);
    if (!painter_.hasChanges() || (!force && t < nextFrameAt_)) return;
    host_.show(painter_.pixels(), painter_.takeChanges());
    nextFrameAt_ = t + kFrameInterval;
}

void WebPlatform::presentNow() {
    present(true);
}

std::optional<Nanoseconds> WebPlatform::nextShowing(Nanoseconds t) const {
    std::optional<Nanoseconds> next;
    if (painter_.hasChanges() || painter_.needsPaint(t)) next = std::max(t, nextFrameAt_);
    const Nanoseconds change = painter_.nextChange(t);
    if (change != Nanoseconds::max()) next = next ? std::min(*next, change) : change;
    return next;
}

void WebPlatform::sleepUntil(std::optional<Nanoseconds> deadline) {
    if (beforeYield_) beforeYield_();
    host_.sleep(deadline);
}

void WebPlatform::yieldOnce() {
    present(false);
    sleepUntil(realNow());
    while (paused_) {
        present(false);
        sleepUntil(nextShowing(realNow()));
    }
    throwIfQuitAsked();
}

void WebPlatform::waitUntil(Nanoseconds when) {
    atPrompt_ = false;
    for (;;) {
        throwIfQuitAsked();
        present(false);
        const Nanoseconds t = now();
        if (t >= when && !paused_) return;
        std::optional<Nanoseconds> deadline = nextShowing(realNow());
        if (!paused_) {
            const Nanoseconds end = realNow() + (when - t);
            deadline = deadline ? std::min(*deadline, end) : end;
        }
        sleepUntil(deadline);
    }
}

void WebPlatform::idle() {
    atPrompt_ = true;
    // Live, the prompt polls again after anything happened; in a replay, after the step.
    const std::optional<Nanoseconds> until =
        idleStep_ ? std::optional<Nanoseconds>(now() + *idleStep_) : std::nullopt;
    do {
        present(false);
        std::optional<Nanoseconds> deadline = nextShowing(realNow());
        if (until && !paused_) {
            const Nanoseconds end = realNow() + (*until - now());
            deadline = deadline ? std::min(*deadline, end) : end;
        }
        waitingForKey_ = true;
        sleepUntil(deadline);
        waitingForKey_ = false;
        throwIfQuitAsked();
        present(false);
    } while (paused_ || (until && now() < *until));
}

std::string WebPlatform::pollKey() {
    throwIfQuitAsked();
    return keys_.pop();
}

}  // namespace dunvik

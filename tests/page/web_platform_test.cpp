// The browser back-end on a page of its own: when it hands the page its turn, what it shows, and
// the pause.
#include "console/web/web_platform.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>

namespace dunvik {
namespace {

using std::chrono::milliseconds;

// A page whose clock moves only while the game sleeps, and on which things happen at set times.
class FakePage : public PageHost {
public:
    Nanoseconds now() override { return now_; }
    void sleep(std::optional<Nanoseconds> deadline) override {
        sleeps.push_back(deadline);
        if (!events_.empty() && (!deadline || events_.begin()->first <= *deadline)) {
            const auto event = events_.begin();
            now_ = std::max(now_, event->first);
            auto what = std::move(event->second);
            events_.erase(event);
            what();
            return;
        }
        // Nothing would ever wake a sleep without a deadline: the game would hang.
        if (!deadline) throw std::runtime_error("slept for good");
        now_ = std::max(now_, *deadline);
    }
    void show(const std::vector<Pixel>&, int top, int bottom) override {
        shown.push_back({now_, top, bottom});
    }
    void paused(bool on) override { pauses.push_back(on); }
    void tone(const ScheduledTone&, Nanoseconds) override {}

    void at(Nanoseconds when, std::function<void()> what) {
        events_.emplace(when, std::move(what));
    }

    struct Shown {
        Nanoseconds at;
        int top;
        int bottom;
    };
    std::vector<Shown> shown;
    std::vector<std::optional<Nanoseconds>> sleeps;
    std::vector<bool> pauses;

private:
    Nanoseconds now_{milliseconds(1000)};
    std::multimap<Nanoseconds, std::function<void()>> events_;
};

const BrowserKey kX{"x", "KeyX"};

class WebPlatformTest : public ::testing::Test {
protected:
    WebPlatformTest() { screen.setCursorVisible(false); }
    Nanoseconds pageTime(int ms) { return milliseconds(1000 + ms); }

    BitmapFont font{};
    TextScreen screen;
    FakePage page;
    WebPlatform web{screen, font, page};
};

TEST_F(WebPlatformTest, APauseStopsTheGameClockAndTheKeyThatEndsItIsNotTheGames) {
    const Nanoseconds start = web.now();
    page.at(pageTime(300), [this] { web.togglePause(); });
    page.at(pageTime(2300), [this] { web.keyDown(kX); });
    web.waitUntil(start + milliseconds(1000));
    EXPECT_EQ(web.now(), start + milliseconds(1000));
    EXPECT_EQ(page.now(), pageTime(3000));  // two seconds paused
    EXPECT_EQ(page.pauses, (std::vector<bool>{true, false}));
    EXPECT_EQ(web.pollKey(), "");
}

TEST_F(WebPlatformTest, WhilePausedTheClockStandsStillAndKeysAreNotQueued) {
    web.togglePause();
    const Nanoseconds stood = web.now();
    Nanoseconds during{0};
    page.at(pageTime(3000), [&] { during = web.now(); });
    page.at(pageTime(5000), [this] { web.togglePause(); });
    web.waitUntil(stood + milliseconds(1));
    EXPECT_EQ(during, stood);
    EXPECT_EQ(page.now(), pageTime(5000) + milliseconds(1));
    web.pause();
    web.keyDown(kX);  // ends the pause
    web.keyDown(kX);
    EXPECT_EQ(web.pollKey(), "x");
    EXPECT_EQ(web.pollKey(), "");
}

TEST_F(WebPlatformTest, APromptShowsItsScreenOnceAndSleepsUntilAKey) {
    screen.printText("DO YOU WANT COLOR ? (Y/N)", false);
    page.at(pageTime(60'000), [this] { web.keyDown(kX); });
    web.idle();
    ASSERT_EQ(page.shown.size(), 1u);
    EXPECT_EQ(page.shown[0].at, pageTime(0));  // at once, before the page's turn
    EXPECT_EQ(page.sleeps, (std::vector<std::optional<Nanoseconds>>{std::nullopt}));
    EXPECT_EQ(web.pollKey(), "x");
    page.at(pageTime(90'000), [this] { web.keyDown(kX); });
    web.idle();
    EXPECT_EQ(page.shown.size(), 1u);  // nothing changed: nothing drawn
}

TEST_F(WebPlatformTest, APromptThatBlinksWakesForTheBlinkOnly) {
    screen.setColour(16 + 15);
    screen.printText("PRESS A KEY", false);
    web.idle();
    ASSERT_EQ(page.sleeps.size(), 1u);
    ASSERT_TRUE(page.sleeps[0]);
    EXPECT_GT(*page.sleeps[0], pageTime(0));
    EXPECT_LE(*page.sleeps[0], pageTime(0) + PixelPainter::kBlinkPhase);
}

TEST_F(WebPlatformTest, AReplaysPromptWaitsItsWholeStepWhateverIsTyped) {
    web.setIdleStep(milliseconds(250));
    const Nanoseconds start = web.now();
    page.at(pageTime(100), [this] { web.keyDown(kX); });
    web.idle();
    EXPECT_EQ(web.now(), start + milliseconds(250));
}

TEST_F(WebPlatformTest, AWaitShowsTheScreenAsItStandsWhenTheWaitBegins) {
    web.waitUntil(web.now() + milliseconds(100));
    const std::size_t before = page.shown.size();
    screen.setCursor(10, 1);
    screen.printText("*", false);
    const Nanoseconds begin = page.now();
    web.waitUntil(web.now() + milliseconds(100));
    ASSERT_EQ(page.shown.size(), before + 1);
    EXPECT_EQ(page.shown.back().at, begin);
    EXPECT_EQ(page.shown.back().top, 9 * kGlyphRows);
    EXPECT_EQ(page.shown.back().bottom, 10 * kGlyphRows);
}

}  // namespace
}  // namespace dunvik

// The browser back-end on a page of its own: when it hands the page its turn, what it shows, and
// the pause.
#include "console/web/web_platform.h"

#include <gtest/gtest.h>

#include "console/console_errors.h"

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
    void show(const std::vector<Pixel>&, const std::vector<PixelPainter::Rect>& changes) override {
        shown.push_back({now_, changes});
    }
    void paused(bool on) override { pauses.push_back(on); }
    void tone(const ScheduledTone&, Nanoseconds) override {}

    void at(Nanoseconds when, std::function<void()> what) {
        events_.emplace(when, std::move(what));
    }

    struct Shown {
        Nanoseconds at;
        std::vector<PixelPainter::Rect> changes;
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

TEST_F(WebPlatformTest, EveryPauseIsLeftOutOfTheGameClock) {
    const Nanoseconds start = web.now();
    // Paused 2 s, then 1 s, then 0.5 s (by hiding the tab, and ended by a key).
    page.at(pageTime(100), [this] { web.togglePause(); });
    page.at(pageTime(2100), [this] { web.togglePause(); });
    page.at(pageTime(2200), [this] { web.pause(); });
    page.at(pageTime(3200), [this] { web.keyDown(kX); });
    page.at(pageTime(3300), [this] { web.togglePause(); });
    page.at(pageTime(3800), [this] { web.togglePause(); });
    std::vector<std::pair<Nanoseconds, Nanoseconds>> clock;  // (page time, game time)
    for (const int ms : {50, 1000, 2150, 2700, 3250, 3500, 4000}) {
        page.at(pageTime(ms), [&] { clock.emplace_back(page.now(), web.now()); });
    }
    web.waitUntil(start + milliseconds(1000));
    const Nanoseconds g = start - pageTime(0);
    EXPECT_EQ(clock, (std::vector<std::pair<Nanoseconds, Nanoseconds>>{
                         {pageTime(50), pageTime(50) + g},
                         {pageTime(1000), pageTime(100) + g},
                         {pageTime(2150), pageTime(150) + g},
                         {pageTime(2700), pageTime(200) + g},
                         {pageTime(3250), pageTime(250) + g},
                         {pageTime(3500), pageTime(300) + g},
                         {pageTime(4000), pageTime(500) + g}}));
    EXPECT_EQ(page.now(), pageTime(4500));  // 3.5 s paused in all
}

std::string textOf(const Note& note) {
    std::string text;
    for (const NoteLine& line : note.lines) {
        for (const NoteCell& cell : line) text += static_cast<char>(cell.glyph);
        text += '\n';
    }
    return text;
}

// In play the pause explains the board as the terminal's does; L hides the legend and shows it
// again, and Q ends the game from the wait it stood in.
TEST_F(WebPlatformTest, ThePauseInPlayExplainsTheBoardAndTakesTheLegendAndQuitKeys) {
    web.setLegendSource([] {
        BoardLegend legend;
        legend.pieces = {LegendPiece{22, 14, "BAR", 100}};
        legend.level = 2;
        legend.charges = 4;
        return std::optional<BoardLegend>(legend);
    });
    std::vector<std::string> notes;
    const auto look = [&] { notes.push_back(textOf(web.note())); };
    page.at(pageTime(100), [this] { web.togglePause(); });
    page.at(pageTime(200), look);
    page.at(pageTime(300), [this] { web.keyDown(BrowserKey{"l", "KeyL"}); });
    page.at(pageTime(400), look);
    page.at(pageTime(500), [this] { web.keyDown(BrowserKey{"L", "KeyL", true}); });
    page.at(pageTime(600), look);
    page.at(pageTime(700), [this] { web.keyDown(BrowserKey{"q", "KeyQ"}); });
    EXPECT_THROW(web.waitUntil(web.now() + milliseconds(5000)), QuitAsked);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_NE(notes[0].find("L TO HIDE THIS LEGEND"), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find("BAR"), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find("200"), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find("BLASTS LEFT: 4"), std::string::npos) << notes[0];
    EXPECT_EQ(notes[1],
              "PAUSED - PRESS ANY KEY TO GO ON, Q OR ESC TO QUIT, L TO SHOW THE LEGEND\n");
    EXPECT_EQ(notes[2], notes[0]);
    EXPECT_FALSE(web.paused());
    EXPECT_TRUE(web.note().empty());
}

// At a prompt there is no board to explain: the note says how to go on or leave.
TEST_F(WebPlatformTest, APromptsPauseSaysHowToGoOnOrLeave) {
    web.setLegendSource([] { return std::optional<BoardLegend>(BoardLegend{}); });
    std::string note;
    page.at(pageTime(100), [this] { web.togglePause(); });
    page.at(pageTime(200), [&] { note = textOf(web.note()); });
    page.at(pageTime(300), [this] { web.keyDown(kX); });
    page.at(pageTime(400), [this] { web.keyDown(kX); });
    std::string key;
    while ((key = web.pollKey()).empty()) web.idle();  // the prompt
    EXPECT_EQ(note, "PAUSED\n\nPRESS ANY KEY TO GO ON,\nQ OR ESC TO QUIT\n");
    EXPECT_EQ(key, "x");
    EXPECT_EQ(page.now(), pageTime(400));  // the first x only went on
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

TEST_F(WebPlatformTest, AKeyWakesTheGameOnlyWhereTheGameWaitsForIt) {
    std::vector<bool> woken;
    const auto press = [&] { woken.push_back(web.keyDown(kX)); };
    page.at(pageTime(50), press);  // in a timed wait: the key waits for the next poll
    page.at(pageTime(100), [this] { web.togglePause(); });
    page.at(pageTime(200), press);  // ends the pause
    web.waitUntil(web.now() + milliseconds(300));
    page.at(pageTime(1000), press);  // at a prompt
    web.idle();
    EXPECT_EQ(woken, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(web.pollKey(), "x");  // the prompt's: the pause dropped the one before it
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

TEST_F(WebPlatformTest, APromptWrittenAgainBeforeEachWaitWakesForItsBlinkAlone) {
    // As the game-over prompt does: its text written again over itself before every wait.
    constexpr int kPasses = 6;
    for (int pass = 0; pass < kPasses; ++pass) {
        screen.setColour(15);
        screen.setCursor(17, 12);
        screen.printText("GAME OVER - PRESS", false);
        screen.setColour(16 + 12);
        screen.setCursor(19, 10);
        screen.printText("ENTER", false);
        web.idle();
    }
    // The first wait ends at the first blink, each later one a blink phase later.
    EXPECT_GE(page.now() - pageTime(0), (kPasses - 1) * PixelPainter::kBlinkPhase);
    ASSERT_EQ(page.shown.size(), static_cast<std::size_t>(kPasses + 1));
    for (std::size_t i = 1; i < page.shown.size(); ++i) {
        EXPECT_EQ(page.shown[i].changes,
                  (std::vector<PixelPainter::Rect>{{9 * 16, 18 * kGlyphRows, 5 * 16, kGlyphRows}}))
            << "frame " << i;
    }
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
    EXPECT_EQ(page.shown.back().changes,
              (std::vector<PixelPainter::Rect>{{0, 9 * kGlyphRows, 16, kGlyphRows}}));
}

}  // namespace
}  // namespace dunvik

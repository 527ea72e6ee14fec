// The game in a web page: the same game on the browser back-end. The page's script hands over
// its address's settings as command-line options and its files in the in-memory file system:
// the font, the high-score file image, and the demo to replay.
#include <emscripten.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/headless_report.h"
#include "app/options.h"
#include "app/watch_lag.h"
#include "console/console.h"
#include "console/console_errors.h"
#include "console/daily.h"
#include "console/demo.h"
#include "console/sound/square_wave.h"
#include "console/text_screen.h"
#include "console/virtual_platform.h"
#include "console/web/web_host.h"
#include "console/web/web_platform.h"
#include "game/game.h"
#include "game/high_score_file.h"

EM_JS(void, jsSetLevel, (double level), { Module.page.setLevel(level); });
EM_JS(void, jsFinished, (), { Module.page.finished(); });
EM_JS(void, jsFailed, (const char* message), { Module.page.failed(UTF8ToString(message)); });
EM_JS(void, jsSetting, (const char* message), { Module.page.setting(UTF8ToString(message)); });
EM_JS(void, jsStoreRecordRun, (int skill, const char* demo),
      { Module.page.storeRecordRun(skill, UTF8ToString(demo)); });
EM_JS(void, jsStoreScores, (const void* bytes, int length),
      { Module.page.storeScores(HEAPU8.slice(bytes, bytes + length)); });

using namespace dunvik;

EM_JS(void, jsReady, (), { Module.page.ready(); });
// A game of the player's reached game over (the page may offer it to a score server).
EM_JS(void, jsGameOver, (int skill, double score, double level),
      { Module.page.gameOver(skill, score, level); });

namespace {

constexpr const char* kFontPath = "/font.bin";
// The page keeps the score file under the game's own name, at the root of its file system.
const std::string kScoresPath = std::string("/") + kHighScoreFileName;
// A replay in virtual time hands the page a turn this often, so that it stays responsive.
constexpr Nanoseconds kFastTurn = std::chrono::milliseconds(15);

std::vector<std::uint8_t> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

HighScoreHeader headerFromBytes(const std::vector<std::uint8_t>& bytes) {
    HighScoreHeader header{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), header.size()), header.begin());
    return header;
}

// A replay in virtual time: the clock and keys of the headless replay, with a turn for the
// page now and then. It changes nothing the game sees.
class FastReplay : public Keyboard, public Clock {
public:
    FastReplay(Keyboard& keys, VirtualPlatform& clock, WebPlatform& page)
        : keys_(keys), clock_(clock), page_(page), lastTurn_(page.realNow()) {}
    std::string pollKey() override {
        turn();
        return keys_.pollKey();
    }
    void idle() override {
        turn();
        keys_.idle();
    }
    Nanoseconds now() override { return clock_.now(); }
    void waitUntil(Nanoseconds when) override {
        turn();
        clock_.waitUntil(when);
    }
    int timeOfDaySeconds() override { return clock_.timeOfDaySeconds(); }

private:
    void turn() {
        if (page_.realNow() - lastTurn_ < kFastTurn) return;
        page_.yieldOnce();
        lastTurn_ = page_.realNow();
    }
    Keyboard& keys_;
    VirtualPlatform& clock_;
    WebPlatform& page_;
    Nanoseconds lastTurn_;
};

// A live run's lines as the page's event stream hands them over, read line by line.
struct LiveFeed {
    DemoLineReader reader{"run"};
    std::string partial;  // a line not yet whole
    bool closed = false;  // the stream ended: no more lines come
    std::string failure;  // why the lines cannot be replayed
    WatchLag lag;         // how far behind them the replay may be
};
LiveFeed gFeed;
bool gLeftRun = false;  // the watcher left the run (Q)

// A live run replayed in the page: the keys poll by poll as the stream brings them, waiting
// (the page's turn) at the last poll known; while further behind the present than the watch's
// bound in time (app/watch_lag.h), the game's waits are skipped, so that a watcher joining late
// sees the present at once, and then its pace.
class WatchedPage : public Keyboard, public Clock {
public:
    WatchedPage(LiveFeed& feed, WebPlatform& page)
        : feed_(feed), page_(page), lastTurn_(page.realNow()) {}
    // Waits for the run's first lines; false when the stream ended before them.
    bool waitForHeader() {
        const DemoRecording& r = feed_.reader.recording();
        while (r.keys.empty() && r.reached == 0 && !feed_.reader.ended()) {
            throwIfFailed();
            if (feed_.closed) return feed_.reader.lines() > 0;
            page_.waitUntil(page_.now() + std::chrono::milliseconds(50));
        }
        return true;
    }
    std::string pollKey() override {
        // The watcher's own keys: Q leaves, the rest is ignored (the page still pauses).
        const std::string typed = page_.pollKey();
        if (typed == "q" || typed == "Q") throw QuitAsked{};
        feed_.lag.asking(now());
        // Waiting here for the stream is no time of the game: its clock stands still meanwhile,
        // as the player's game never waited for it.
        const Nanoseconds waitFrom = page_.now();
        while (polls_ >= feed_.reader.recording().reached) {
            throwIfFailed();
            if (feed_.reader.ended() || feed_.closed) throw InputExhausted{};
            page_.waitUntil(page_.now() + std::chrono::milliseconds(50));
            const std::string more = page_.pollKey();
            if (more == "q" || more == "Q") throw QuitAsked{};
        }
        skipped_ -= page_.now() - waitFrom;
        ++polls_;
        feed_.lag.answered(polls_, now());
        const std::vector<DemoKey>& keys = feed_.reader.recording().keys;
        if (nextKey_ < keys.size() && keys[nextKey_].poll == polls_) return keys[nextKey_++].key;
        return "";
    }
    void idle() override {
        if (behind()) return turn();
        page_.idle();
    }
    Nanoseconds now() override { return page_.now() + skipped_; }
    void waitUntil(Nanoseconds when) override {
        if (behind()) {
            skipped_ = std::max(skipped_, when - page_.now());
            return turn();
        }
        page_.waitUntil(when - skipped_);
    }
    void waitShowing(Nanoseconds when) override {
        if (behind()) {
            skipped_ = std::max(skipped_, when - page_.now());
            return turn();
        }
        page_.waitShowing(when - skipped_);
    }
    int timeOfDaySeconds() override { return page_.timeOfDaySeconds(); }
    // Behind the present by more than the bound: the replay runs without waiting, and makes no
    // sound.
    bool behind() const {
        return feed_.lag.behind(polls_, feed_.reader.recording().reached, page_.realNow());
    }
    long polls() const { return polls_; }

private:
    void throwIfFailed() const {
        if (!feed_.failure.empty()) throw FatalError(feed_.failure);
    }
    // A turn for the page now and then while catching up, so that it shows the picture and
    // takes the stream's lines; a pause holds the replay there.
    void turn() {
        if (page_.paused()) {
            page_.waitUntil(page_.now());
            return;
        }
        if (page_.realNow() - lastTurn_ < kFastTurn) return;
        page_.yieldOnce();
        lastTurn_ = page_.realNow();
    }
    LiveFeed& feed_;
    WebPlatform& page_;
    Nanoseconds lastTurn_;
    std::size_t nextKey_ = 0;
    long polls_ = 0;
    Nanoseconds skipped_{0};  // the waits skipped while behind, less those for the stream
};

// Tones of a watched run, none while it catches up.
class WatchedTones : public ToneSink {
public:
    WatchedTones(const WatchedPage& watched, ToneSink& sink) : watched_(watched), sink_(sink) {}
    void schedule(const ScheduledTone& tone) override {
        if (!watched_.behind()) sink_.schedule(tone);
    }

private:
    const WatchedPage& watched_;
    ToneSink& sink_;
};

// What the page's hook reads while the game runs.
struct Run {
    BrowserHost host;
    TextScreen screen;
    std::unique_ptr<WebPlatform> page;
    Game* game = nullptr;
    std::function<long()> polls;
    std::function<bool()> watchBehind;  // a watched run's replay skips its waits
    std::function<std::string()> recording;
    std::function<std::string()> recorded;
    std::string text;  // keeps the last answer alive for the page to read
};
Run gRun;

}  // namespace

extern "C" {

// 1 when the game is to be woken for the key.
EMSCRIPTEN_KEEPALIVE int dunvik_key(const char* key, const char* code, int modifiers) {
    if (!gRun.page) return 0;
    return gRun.page->keyDown(BrowserKey{key, code, (modifiers & 1) != 0, (modifiers & 2) != 0,
                                         (modifiers & 4) != 0})
               ? 1
               : 0;
}
EMSCRIPTEN_KEEPALIVE void dunvik_toggle_pause() {
    if (gRun.page) gRun.page->togglePause();
}
EMSCRIPTEN_KEEPALIVE void dunvik_pause() {
    if (gRun.page) gRun.page->pause();
}
EMSCRIPTEN_KEEPALIVE void dunvik_touch(int on) {
    if (gRun.page) gRun.page->setTouch(on != 0);
}
// The text of the note over the picture, its lines parted by '\n' (the board's pieces in it as
// blanks), for the tests.
EMSCRIPTEN_KEEPALIVE const char* dunvik_note() {
    static std::string text;
    text.clear();
    if (gRun.page) {
        for (const NoteLine& line : gRun.page->note().lines) {
            for (const NoteCell& cell : line) {
                text += cell.glyph < 128 && !cell.asOnBoard ? static_cast<char>(cell.glyph) : ' ';
            }
            text += '\n';
        }
    }
    return text.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* dunvik_report() {
    if (gRun.game == nullptr) return "";
    gRun.text = headlessReport(gRun.screen, gRun.game->s, gRun.polls(), true);
    return gRun.text.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* dunvik_clock_text() {
    if (gRun.game == nullptr) return "";
    gRun.text = gRun.game->con.clockText();
    return gRun.text.c_str();
}
EMSCRIPTEN_KEEPALIVE double dunvik_now_ms() {
    return gRun.game == nullptr ? 0.0 : static_cast<double>(gRun.game->con.now().count()) / 1e6;
}
EMSCRIPTEN_KEEPALIVE double dunvik_polls() {
    return gRun.polls ? static_cast<double>(gRun.polls()) : 0.0;
}
EMSCRIPTEN_KEEPALIVE const char* dunvik_recording() {
    gRun.text = gRun.recording ? gRun.recording() : "";
    return gRun.text.c_str();
}

// The lines of a watched run as they come (whole lines or parts of them); 0 when they are
// taken, else 1 (the page reads why from the game's failure).
EMSCRIPTEN_KEEPALIVE int dunvik_live_lines(const char* text) {
    if (!gFeed.failure.empty()) return 1;
    gFeed.partial += text;
    std::size_t at = 0;
    for (std::size_t end; (end = gFeed.partial.find('\n', at)) != std::string::npos; at = end + 1) {
        const Result<DemoLine> taken =
            gFeed.reader.take(std::string_view(gFeed.partial).substr(at, end - at));
        if (!taken) {
            gFeed.failure = taken.reason();
            return 1;
        }
    }
    gFeed.partial.erase(0, at);
    gFeed.lag.told(gFeed.reader.recording().reached, gRun.host.now());
    return 0;
}
// The lines so far are the run's past (a stream's first event brings them all at once): the
// replay goes through them without waiting, to the present.
EMSCRIPTEN_KEEPALIVE void dunvik_live_past() {
    gFeed.lag.pastUpTo(gFeed.reader.recording().reached);
}
// The watched run's stream has ended: no more lines come.
EMSCRIPTEN_KEEPALIVE void dunvik_live_closed() {
    gFeed.closed = true;
}
// The furthest poll a watched run's lines so far reach, for the tests.
EMSCRIPTEN_KEEPALIVE double dunvik_live_reached() {
    return static_cast<double>(gFeed.reader.recording().reached);
}
// 1 while a watched run's replay is further behind its stream than the watch's bound, and skips
// its waits to catch up.
EMSCRIPTEN_KEEPALIVE int dunvik_live_behind() {
    return gRun.watchBehind && gRun.watchBehind() ? 1 : 0;
}
// 1 when the watcher left the run before its end.
EMSCRIPTEN_KEEPALIVE int dunvik_live_left() {
    return gLeftRun ? 1 : 0;
}
// The recording as the recorder has written it so far, for a live run's lines.
EMSCRIPTEN_KEEPALIVE const char* dunvik_recorded() {
    gRun.text = gRun.recorded ? gRun.recorded() : "";
    return gRun.text.c_str();
}
// 1 while the game's clock stands still (the pause, the focus lost).
EMSCRIPTEN_KEEPALIVE int dunvik_standing_still() {
    return gRun.page && gRun.page->paused() ? 1 : 0;
}

// The prompt on the screen, for the touch controls to offer its keys: 1 the display questions
// (Y or N), 2 the skill prompt (1, 2, 3 or X), 3 the game-over prompt (Enter or X), 0 none.
EMSCRIPTEN_KEEPALIVE int dunvik_prompt() {
    if (gRun.game == nullptr) return 0;
    const auto shows = [](int row, std::string_view text) {
        return gRun.screen.rowText(row).find(text) != std::string::npos;
    };
    if (shows(25, "? (Y/N)")) return 1;
    if (shows(23, "ENTER SKILL LEVEL")) return 2;
    if (shows(17, "GAME OVER - PRESS")) return 3;
    return 0;
}

// The best scores of a score file (its first `length` <= 128 bytes, of `fileSize`), as "+S1 S2
// S3"; with `asWritten`, only if the game could have written it, else "-" and why not.
EMSCRIPTEN_KEEPALIVE const char* dunvik_score_file(const std::uint8_t* bytes, int length,
                                                   double fileSize, int asWritten) {
    HighScoreHeader header{};
    std::copy_n(bytes, std::clamp(length, 0, kHighScoreHeaderBytes), header.begin());
    std::array<float, 3> scores{};
    if (asWritten != 0) {
        const Result<std::array<float, 3>> read =
            scoresAsWritten(header, static_cast<std::size_t>(fileSize));
        if (!read) {
            gRun.text = "-" + read.reason();
            return gRun.text.c_str();
        }
        scores = read.value();
    } else {
        for (std::size_t i = 0; i < 3; ++i) scores[i] = decodeMbf(recordedScores(header)[i]);
    }
    gRun.text = "+";
    for (const float score : scores) {
        if (gRun.text.size() > 1) gRun.text += ' ';
        const std::string shown = formatNumber(score);  // " 1000 ", as the screen shows it
        gRun.text += shown.substr(1, shown.size() - 2);
    }
    return gRun.text.c_str();
}
}

namespace {

int fail(const std::string& message) {
    jsFailed(message.c_str());
    return 1;
}

// The settings of the page's address come as options: one the game cannot take is told in the
// page's words and left out, so that the game plays with its own.
std::vector<std::string> withoutBadSettings(const std::vector<std::string>& args) {
    static constexpr struct {
        std::string_view option;
        const char* instead;
    } kSettings[] = {{"--seed", "the game takes its seed from the clock"},
                     {"--speed", "the game plays at its usual speed, 100"},
                     {"--volume", "the sound plays at its usual volume"}};
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto* setting = std::find_if(std::begin(kSettings), std::end(kSettings),
                                           [&](const auto& s) { return s.option == args[i]; });
        if (setting == std::end(kSettings) || i + 1 >= args.size()) {
            kept.push_back(args[i]);
            continue;
        }
        const std::string& value = args[++i];
        const Result<Options> alone = parseOptions({args[i - 1], value});
        if (alone) {
            kept.insert(kept.end(), {args[i - 1], value});
            continue;
        }
        // "--speed: '0' is not ..." becomes "speed=0 in the address is not ...".
        const std::string& reason = alone.reason();
        const std::string quoted = "'" + value + "'";
        const std::size_t at = reason.find(quoted);
        const std::string why =
            at == std::string::npos ? reason : reason.substr(at + quoted.size() + 1);
        const std::string message = std::string(setting->option.substr(2)) + "=" + value +
                                    " in the address " + why + ", so " + setting->instead + ".";
        jsSetting(message.c_str());
    }
    return kept;
}

// Runs the game to its end, or until a replay runs out of keys; false when it failed.
// A template, not a std::function, so that the calls on the way to a wait stay few and named.
template <typename Run>
bool play(WebPlatform& page, const Run& run) {
    try {
        try {
            run();
        } catch (const QuitAsked&) {
            // Left from the pause: the farewell, as when leaving at the skill prompt.
            if (gRun.game != nullptr) gRun.game->exitScreen();
        }
    } catch (const QuitAsked&) {
        // Left from a pause during the farewell: it ends anyway.
    } catch (const InputExhausted&) {
        // The replayed run ended here.
    } catch (const FatalError& error) {
        page.presentNow();
        fail(error.what());
        return false;
    }
    page.presentNow();
    jsFinished();
    return true;
}

// The page stays as the run left it, and the hook can still read the game.
[[noreturn]] void stayOnPage(WebPlatform& page) {
    page.setIdleStep(std::nullopt);
    for (;;) page.idle();
}

// Replays a recording on these keys and this clock until its keys run out; the page then stays.
[[noreturn]] void replay(WebPlatform& page, const DemoPlayer& player, Keyboard& keys, Clock& clock,
                         std::vector<ToneSink*> sinks, HighScoreFile& scores, PaceSettings pace,
                         std::uint16_t seed) {
    Console console(gRun.screen, keys, clock, std::move(sinks));
    Game game(console, scores, pace);
    game.setSeed(seed);
    gRun.game = &game;
    page.setLegendSource([&game] { return game.legend(); });
    gRun.polls = [&player] { return player.polls(); };
    jsReady();
    play(page, [&game] { game.run(); });
    stayOnPage(page);
}

}  // namespace

int main(int argc, char** argv) {
    const Result<Options> parsed =
        parseOptions(withoutBadSettings(std::vector<std::string>(argv + 1, argv + argc)));
    if (!parsed) return fail(parsed.reason());
    const Options& options = parsed.value();

    const std::vector<std::uint8_t> fontFile = readFile(kFontPath);
    static BitmapFont font{};
    if (fontFile.size() != font.size()) return fail("the font did not load");
    std::copy(fontFile.begin(), fontFile.end(), font.begin());

    gRun.page = std::make_unique<WebPlatform>(gRun.screen, font, gRun.host);
    WebPlatform& page = *gRun.page;
    // The square's amplitude at the chosen volume, as the native renderer makes it.
    jsSetLevel(sound::amplitudeForVolume(options.volumePercent) / 32768.0);

    if (!options.replayPath.empty()) {
        Result<DemoRecording> loaded = loadDemo(options.replayPath);
        if (!loaded) return fail(loaded.reason());
        const std::uint16_t seed = loaded.value().seed;
        // The replay keeps the recorded run's clock.
        const int speedPercent = loaded.value().speedPercent;
        HighScoreFile scores(headerOf(loaded.value().highScores));
        if (options.headless) {
            // As the headless replay runs it, so that it ends on the same screen and state.
            VirtualPlatform clock;
            clock.setIdlePollLimit(0);
            DemoPlayer player(std::move(loaded.value()), &clock);
            FastReplay fast(player, clock, page);
            replay(page, player, fast, fast, {}, scores, PaceSettings::forSpeed(speedPercent),
                   seed);
        }
        page.setIdleStep(kIdleStep);  // nobody types the replay's answers
        DemoPlayer player(std::move(loaded.value()), &page);
        WebToneSink sink(page, gRun.host);
        replay(page, player, player, page, {&sink}, scores, PaceSettings::forSpeed(speedPercent),
               seed);
    }

    if (!options.watchTarget.empty()) {
        // A live run from the page's event stream, as it is played.
        page.setIdleStep(kIdleStep);  // nobody types the run's answers
        WatchedPage watched(gFeed, page);
        WebToneSink sink(watched, gRun.host);
        WatchedTones tones(watched, sink);
        gRun.polls = [&watched] { return watched.polls(); };
        gRun.watchBehind = [&watched] { return watched.behind(); };
        bool started = false;
        try {
            started = watched.waitForHeader();
        } catch (const FatalError& error) {
            return fail(error.what());
        }
        if (!started) return fail("the run ended before its first line");
        const DemoRecording& header = gFeed.reader.recording();
        HighScoreFile scores(headerOf(header.highScores));
        Console console(gRun.screen, watched, watched, {&tones});
        Game game(console, scores, PaceSettings::forSpeed(header.speedPercent));
        game.setSeed(header.seed);
        gRun.game = &game;
        page.setLegendSource([&game] { return game.legend(); });
        jsReady();
        play(page, [&game] {
            try {
                game.run();
            } catch (const QuitAsked&) {
                // Left while watching: no farewell, the screen stays as it was.
                gLeftRun = true;
            }
        });
        stayOnPage(page);
    }

    // A game: its recording is kept as it goes, for the page to download.
    HighScoreFile scores(headerFromBytes(readFile(kScoresPath.c_str())));
    HighScoreHeader kept = scores.readHeader().value();
    page.setBeforeYield([&scores, &kept] {
        const Result<HighScoreHeader> now = scores.readHeader();
        if (!now || now.value() == kept) return;
        kept = now.value();
        jsStoreScores(kept.data(), static_cast<int>(kept.size()));
    });

    DemoRecorder recorder(page);
    gRun.polls = [&recorder] { return recorder.polls(); };
    gRun.recording = [&recorder] {
        std::string text = recorder.text();
        // A recording taken before the run ended says how far it went, with no reason.
        if (text.find("\nend ") == std::string::npos) {
            text.append("end ").append(std::to_string(recorder.polls())).append("\n");
        }
        return text;
    };
    gRun.recorded = [&recorder] { return recorder.text(); };

    WebToneSink sink(page, gRun.host);
    Console console(gRun.screen, recorder, page, {&sink});
    Game game(console, scores, PaceSettings::forSpeed(options.speedPercent));
    if (options.seed) game.setSeed(*options.seed);
    std::optional<std::string> daily;
    if (options.daily) {
        daily = utcDate(std::time(nullptr));
        game.setSeed(dailySeed(*daily));
    }
    game.setGameOverObserver([&recorder](const GameSummary& finished) {
        // The run up to a game that beat its skill's best score, for the page to keep.
        if (finished.newBest) {
            jsStoreRecordRun(finished.skill, recorder.endedHere("gameover").c_str());
        }
        jsGameOver(finished.skill, finished.score, finished.level);
    });
    gRun.game = &game;
    page.setLegendSource([&game] { return game.legend(); });
    jsReady();
    const bool ended = play(page, [&] {
        game.startUp();
        recorder.writeHeader(game.seed(), recordedScores(kept), options.speedPercent, daily);
        game.playGames();
    });
    recorder.finish(ended ? "exit" : "error");
    stayOnPage(page);
}

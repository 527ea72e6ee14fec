// Demos: what a recording keeps, what its reader refuses, and that a replay is the same game.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "console/console_errors.h"
#include "console/demo.h"
#include "console/virtual_platform.h"
#include "game/game.h"
#include "tests/core/game_fixture.h"

namespace dunvik {
namespace {

using testing::StopAfter;

// Tests the text format that stores a run as a seed, high scores and the polls at which keys came,
// and checks that it brings the run back. The first tests feed parseDemo good, shortened and
// broken texts, and others make the reading or writing of a file fail. The last test drives a game
// with random keys through a DemoRecorder, parses what was recorded, plays it through a DemoPlayer
// and compares how the two runs end. Replay depends on both sides counting polls alike, because a
// key is stored by poll number and not by time.
TEST(DemoReader, ReadsTheDocumentedFormat) {
    const auto parsed = parseDemo(
        "DUNVIK-DEMO 1\nseed 42\nhiscore 00000000 00007a8a 00000000\nk 3 59\nk 9 0048\n"
        "end 12 signal 2\n",
        "d.demo");
    ASSERT_EQ(parsed.reason(), "");
    const DemoRecording& r = parsed.value();
    EXPECT_EQ(r.seed, 42);
    // The hex digits fill the bytes from left to right: 00007a8a puts 0x7a in byte 2 and 0x8a in
    // byte 3.
    EXPECT_EQ(r.highScores[1][2], 0x7a);
    EXPECT_EQ(r.highScores[1][3], 0x8a);
    ASSERT_EQ(r.keys.size(), 2u);
    EXPECT_EQ(r.keys[0], (DemoKey{3, "Y"}));
    // The length is given because the string starts with a zero byte and would otherwise come out
    // empty.
    EXPECT_EQ(r.keys[1], (DemoKey{9, std::string("\0H", 2)}));
    EXPECT_EQ(r.totalPolls, 12);
    EXPECT_EQ(r.ending, "signal 2");
}

TEST(DemoReader, ARecordingCutShortByACrashStillReplaysUpToItsLastKey) {
    const auto parsed = parseDemo("DUNVIK-DEMO 1\nseed 1\nk 5 31\n", "d.demo");
    ASSERT_EQ(parsed.reason(), "");
    EXPECT_FALSE(parsed.value().totalPolls.has_value());
    DemoPlayer player(parsed.value());
    // Polls count from 1, so the key stored at poll 5 comes after four empty answers. With no end
    // line, the poll after the last key has nothing left to give and throws.
    for (int poll = 1; poll <= 4; ++poll) EXPECT_EQ(player.pollKey(), "");
    EXPECT_EQ(player.pollKey(), "1");
    EXPECT_THROW(player.pollKey(), InputExhausted);
}

TEST(DemoReader, RefusesBadRecordingsNamingTheFileAndLine) {
    // Poll numbers have to rise strictly, so a second 5 is refused just like a 2 after a 5. The
    // seed 70000 is over the 65535 that 16 bits can hold.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "d.demo:0: the recording is empty"},
        {"hello\n", "d.demo:1: not a DUNVIK demo"},
        {"DUNVIK-DEMO 7\nseed 1\n", "d.demo:1: unknown demo version 7"},
        {"DUNVIK-DEMO 1\n", "d.demo:1: the recording has no seed"},
        {"DUNVIK-DEMO 1\nseed 70000\n", "d.demo:2: a seed is a whole number"},
        {"DUNVIK-DEMO 1\nk 1 59\n", "d.demo:2: a key before the seed"},
        {"DUNVIK-DEMO 1\nseed 1\nk 5 59\nk 5 59\n", "d.demo:4: poll number 5 does not come"},
        {"DUNVIK-DEMO 1\nseed 1\nk 5 59\nk 2 59\n", "d.demo:4: poll number 2 does not come"},
        {"DUNVIK-DEMO 1\nseed 1\nk 5 00\n", "d.demo:3: no keyboard gives the key 00"},
        {"DUNVIK-DEMO 1\nseed 1\nk 5 0002\n", "d.demo:3: no keyboard gives the key 0002"},
        {"DUNVIK-DEMO 1\nseed 1\nk 5 002a\n", "d.demo:3: no keyboard gives the key 002a"},
        {"DUNVIK-DEMO 1\nseed 1\nk 5 414243\n", "d.demo:3: no keyboard gives the key 414243"},
        {"DUNVIK-DEMO 1\nseed 1\nk 5 zz\n", "d.demo:3: no keyboard gives the key zz"},
        {"DUNVIK-DEMO 1\nseed 1\nk 5 59\nend 4 exit\n", "d.demo:4: the run ends before"},
        {"DUNVIK-DEMO 1\nseed 1\nend 4 exit\nk 5 59\n", "d.demo:4: nothing may follow"},
        {"DUNVIK-DEMO 1\nseed 1\nk 5", "d.demo:3: the recording is cut off"},
        {"DUNVIK-DEMO 1\nseed 1\nwhat 5\n", "d.demo:3: unknown line"},
        {"DUNVIK-DEMO 1\nseed 1\nk -3 59\n", "d.demo:3: a poll number"},
        {"DUNVIK-DEMO 1\nseed 1\nhiscore 00 00 00\n", "d.demo:3: a score is 4 bytes"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseDemo(c.text, "d.demo");
        // rfind from position 0 can match only at the start, so the table holds the beginning of
        // each message and its tail may be longer.
        EXPECT_EQ(parsed.reason().rfind(c.error, 0), 0u) << c.text << " gave: " << parsed.reason();
    }
}

// A file that cannot be read is refused with the system's reason, not the read's failure alone.
TEST(DemoReader, AFileThatCannotBeReadIsRefusedWithTheReason) {
    // The folder itself serves as the second case: on Linux it can be opened like a file and fails
    // only when it is read, unlike a missing file, which fails at the opening.
    const std::string folder = ::testing::TempDir();
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {folder + "/no-such.demo",
         folder + "/no-such.demo: cannot be read: No such file or directory"},
        {folder, folder + ": cannot be read: Is a directory"},
    };
    for (const auto& c : cases) {
        const Result<DemoRecording> loaded = loadDemo(c.path);
        ASSERT_FALSE(loaded) << c.path;
        EXPECT_EQ(loaded.reason(), c.error);
    }
}

TEST(DemoRecorder, AFileThatStopsTakingTheRecordingIsToldWhyAndTheTextKeepsItAll) {
    // On Linux /dev/full opens normally and refuses what is written with the no-space error, as a
    // full disk would.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    VirtualPlatform keys;
    DemoRecorder recorder(keys, full);
    EXPECT_EQ(recorder.writeError(), "");
    recorder.writeHeader(7, {});
    recorder.finish("exit");
    std::fclose(full);
    // The stream is closed by now, so the reason has to have been kept by the recorder itself.
    EXPECT_EQ(recorder.writeError(), "No space left on device");
    const Result<DemoRecording> kept = parseDemo(recorder.text(), "kept.demo");
    ASSERT_TRUE(kept) << kept.reason();
    EXPECT_EQ(kept.value().seed, 7);
}

struct RunResult {
    std::string screen;
    GameState state;
};

std::string wholeScreen(const TextScreen& screen) {
    std::string all;
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= screen.width(); ++column) {
            // Glyph and attribute go in as a pair, so screens that differ only in colour compare
            // unequal.
            all += static_cast<char>(screen.cell(row, column).glyph);
            all += static_cast<char>(screen.cell(row, column).attribute);
        }
    }
    return all;
}

// Plays one game on a new screen, console and score file, so that nothing carries over from a
// recorded run to its replay. InputExhausted is an ordinary way for the run to end; the screen and
// state are then copied out before the locals go.
RunResult play(Keyboard& keyboard, VirtualPlatform& clock, std::uint16_t seed) {
    TextScreen screen;
    Console console(screen, keyboard, clock);
    HighScoreFile scores;
    Game game(console, scores);
    game.setSeed(seed);
    try {
        game.run();
    } catch (const InputExhausted&) {
    }
    return {wholeScreen(screen), game.s};
}

TEST(DemoReplay, AReplayEndsOnTheSameScreenAndStateAsTheRecordedRun) {
    for (int run = 0; run < 24; ++run) {
        const auto seed = static_cast<std::uint16_t>(run * 2731);
        // The bot has its own generator, so choosing keys takes no draws from the game's sequence.
        Random bot;
        bot.seedRandom(static_cast<std::uint16_t>(run));
        // Key mixes: mostly directions, some blasts, stops, holds, junk and prompt answers.
        const char* answers[] = {"y", "n"};
        const std::string monitor = run % 4 == 1 ? "y" : "n";
        const char mix[] = {'H', 'P', 'M', 'K', '8', '2', '6', '4', ' ', '*', '/', 'a', '\r', '3'};
        VirtualPlatform recordClock;
        recordClock.setIdlePollLimit(0);
        recordClock.typeKeys({answers[run % 2], monitor, std::to_string(1 + run % 3)});
        recordClock.setKeySource([&]() -> std::string {
            if (bot.randomUnit() < 0.8f) return "";
            // The index runs from 0 to 13, the last of the 14 entries in mix. Picks 0 to 3 go out
            // half of the time as a two-byte extended key and otherwise as the plain letter.
            const int pick = roundToInt(bot.randomUnit() * 13);
            if (pick < 4 && bot.randomUnit() < 0.5f) {
                return std::string{'\0', "HPMK"[pick]};
            }
            return std::string(1, mix[pick]);
        });
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&text, &size);
        ASSERT_NE(out, nullptr);
        DemoRecorder recorder(recordClock, out);
        recorder.writeHeader(seed, {});
        StopAfter stop(recorder, 3000 + 500 * run);
        const RunResult recorded = play(stop, recordClock, seed);
        recorder.finish("signal 2");
        // open_memstream settles text and size only on a flush or close, so the stream is closed
        // before they are read. The buffer belongs to the caller and is freed once copied.
        std::fclose(out);
        const std::string demoText(text, size);
        std::free(text);

        const Result<DemoRecording> parsed = parseDemo(demoText, "run.demo");
        ASSERT_EQ(parsed.reason(), "");
        ASSERT_EQ(parsed.value().totalPolls, recorder.polls());
        VirtualPlatform replayClock;
        replayClock.setIdlePollLimit(0);
        DemoPlayer player(parsed.value(), &replayClock);
        // The seed comes from the parsed text and not from the local variable, so it too has to
        // survive the round trip.
        const RunResult replayed = play(player, replayClock, parsed.value().seed);
        EXPECT_EQ(player.polls(), recorder.polls());
        // Time moved at the prompts as it did in the run.
        EXPECT_EQ(replayClock.now(), recordClock.now()) << "run " << run;
        EXPECT_EQ(replayed.screen, recorded.screen) << "run " << run;
        EXPECT_EQ(replayed.state.score, recorded.state.score);
        EXPECT_EQ(replayed.state.level, recorded.state.level);
        EXPECT_EQ(replayed.state.lives, recorded.state.lives);
        EXPECT_EQ(replayed.state.playerRow, recorded.state.playerRow);
        EXPECT_EQ(replayed.state.playerCol, recorded.state.playerCol);
        EXPECT_EQ(replayed.state.enemyCol, recorded.state.enemyCol);
    }
}

}  // namespace
}  // namespace dunvik

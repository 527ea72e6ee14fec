// Demos: a recording of the seed and of every poll that returned a key, and its replay.
//
// The format is line-based text:
//   DUNVIK-DEMO 1                     version line
//   seed 42                           the random seed of the run
//   speed 200                         the play speed in percent (optional; 100 when missing)
//   daily 2026-12-21                  a game of that UTC day's board (optional)
//   hiscore 00000000 00007a8a 0       the three stored best scores as MBF bytes in hex (optional)
//   k 17 59                           poll number 17 returned the key "Y" (its bytes in hex)
//   k 230 0048                        poll 230 returned code 0 + scan code 72 (arrow up)
//   at 1200                           the run had polled 1200 times (a live run's sign of life)
//   stop 1210 pause                   the game's clock stood still after poll 1210 (a pause,
//                                     Ctrl-Z, a terminal too small, the focus lost)
//   end 1234 exit                     the run polled 1234 times and ended normally
// The end line may also say "signal N" or "error". Lines are written as the game goes, so a
// recording cut short by a crash keeps everything before it. "at" and "stop" lines change nothing
// of the play; a replay only goes on to the furthest poll they name.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/keyboard.h"
#include "console/result.h"

namespace dunvik {

inline constexpr const char* kDemoVersionLine = "DUNVIK-DEMO 1";

struct DemoKey {
    long poll = 0;
    std::string key;
    bool operator==(const DemoKey&) const = default;
};

struct DemoRecording {
    std::uint16_t seed = 0;
    int speedPercent = 100;
    std::optional<std::string> daily;  // the UTC date of the day's board it played
    std::array<std::array<std::uint8_t, 4>, 3> highScores{};
    std::vector<DemoKey> keys;
    std::optional<long> totalPolls;  // missing when the recording was cut short
    std::string ending;              // "exit", "signal N", "error" or empty
    long reached = 0;                // the furthest poll a key, "at" or "stop" line names
    std::vector<long> stops;         // the polls after which the clock stood still
};

// What one line of a recording is, once read.
enum class DemoLine { Header, Key, Progress, Stop, End };

// Reads a recording line by line, as a live run's lines come: each line is checked against
// those before it, and what it says is added to the recording.
class DemoLineReader {
public:
    explicit DemoLineReader(std::string file = "demo") : file_(std::move(file)) {}
    // One line without its newline; the reason names the file and line ("FILE:LINE: what").
    Result<DemoLine> take(std::string_view line);
    // Whether the lines so far make a recording: one with a seed.
    Status finish() const;
    const DemoRecording& recording() const { return r_; }
    DemoRecording& recording() { return r_; }
    long lines() const { return lineNumber_; }
    bool ended() const { return sawEnd_; }

private:
    std::string file_;
    DemoRecording r_;
    std::vector<std::string_view> words_;
    long lineNumber_ = 0;
    bool sawSeed_ = false;
    bool sawEnd_ = false;
    bool sawHighScores_ = false;
    bool sawSpeed_ = false;
};

// Whether a key string is one that a keyboard gives: one non-zero code, or 0 + a scan code.
bool isKeyboardKey(const std::string& key);

// Reads a recording from text; file names the source in the reason ("FILE:LINE: what is wrong").
Result<DemoRecording> parseDemo(const std::string& text, const std::string& file);
// Reads a whole file (refusing sizes no recording reaches) and parses it.
Result<DemoRecording> loadDemo(const std::string& path);

// Passes keys through from another keyboard and writes every poll that returned one, to a file
// when given one, and always to the text it keeps (the record run of a new best score).
class DemoRecorder : public Keyboard {
public:
    explicit DemoRecorder(Keyboard& inner, std::FILE* out = nullptr) : inner_(inner), out_(out) {}
    // The lines before the keys: the seed, the speed, the day's board, the stored best scores.
    void writeHeader(std::uint16_t seed, const std::array<std::array<std::uint8_t, 4>, 3>& scores,
                     int speedPercent = 100, const std::optional<std::string>& daily = {});
    std::string pollKey() override;
    void idle() override { inner_.idle(); }
    // Writes the end line: the number of polls and how the run ended.
    void finish(const std::string& ending);
    long polls() const { return polls_; }
    // The recording so far, its end line included once it has one.
    const std::string& text() const { return text_; }
    // The recording so far as a whole demo that ends here for the given reason.
    std::string endedHere(const std::string& ending) const;
    // Why the file stopped taking the recording (a full disk, say); empty while it takes it.
    const std::string& writeError() const { return writeError_; }

private:
    void write(const std::string& lines);

    Keyboard& inner_;
    std::FILE* out_;
    std::string text_;
    std::string writeError_;
    long polls_ = 0;
    bool finished_ = false;
};

// Writes a demo so that the file holds either its old text or the new one, never a mix, and is
// on the disk when this returns.
Status saveDemoWhole(const std::string& path, const std::string& text);

// Gives the recorded keys back poll by poll. A live keyboard, when given, is still polled (so
// Ctrl-C still ends the replay) but its keys are ignored; it idles where the run idled (a
// terminal shows the screen, a virtual platform moves its clock). Throws InputExhausted once the
// recorded run's polls are used up.
class DemoPlayer : public Keyboard {
public:
    explicit DemoPlayer(DemoRecording recording, Keyboard* live = nullptr)
        : recording_(std::move(recording)), live_(live) {}
    std::string pollKey() override;
    void idle() override {
        if (live_ != nullptr) live_->idle();
    }
    long polls() const { return polls_; }

private:
    DemoRecording recording_;
    Keyboard* live_;
    std::size_t next_ = 0;
    long polls_ = 0;
};

}  // namespace dunvik

// Writing, reading and replaying demo recordings.
#include "console/demo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "console/clock.h"
#include "console/console_errors.h"
#include "console/daily.h"
#include "console/scan_codes.h"
#include "console/whole_number.h"

namespace dunvik {

namespace {

// Turns a run's keys into lines of text and back again, with the count of keyboard polls as the
// time line. The recorder wraps another keyboard, counts its polls and writes a line for each poll
// that gave a key. The reader checks such lines one by one against those before them and fills a
// recording, from which the player gives each key back at the same poll number. A file comes in
// through loadDemo, parseDemo, take for each line and finish last, while saveDemoWhole puts a
// finished text on the disk.
constexpr std::size_t kMaxDemoBytes = 256u * 1024u * 1024u;
// Far beyond any run; 2^50 where long has 64 bits, as much as it holds where it has 32.
constexpr long kMaxPolls = sizeof(long) >= 8 ? std::numeric_limits<long>::max() >> 13
                                             : std::numeric_limits<long>::max();

// Writes the high half of each byte first, so the two-byte key 00 48 becomes "0048". The loop
// variable is unsigned because a negative char would give an index outside the digits.
std::string toHex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        // from_chars stops without an error at the first character that is no hex digit: "4g"
        // gives 4 with the end one short, which only the second test catches.
        if (error != std::errc{} || end != hex.data() + i + 2) return std::nullopt;
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// Splits a line at white space as the stream's >> does, keeping the vector's room from line to
// line: a replay reads tens of thousands of lines.
void splitWords(std::string_view line, std::vector<std::string_view>& out) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    // The words are views into the line, so they are good only as long as its text is; whatever
    // must last is copied out.
    out.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !space(line[i])) ++i;
        // White space at the end of the line leaves an empty stretch here, which must not count as
        // a word.
        if (i > start) out.emplace_back(line.substr(start, i - start));
    }
}

// A word of a line as a message quotes it: printable ASCII as it is, any other byte as \xNN, and
// no more than a few dozen characters of it, so that a refusal stays one short line whatever the
// line held.
std::string quoted(std::string_view word) {
    constexpr std::size_t kShown = 32;  // characters of the message
    std::string out;
    std::size_t i = 0;
    // The limit is tested before each byte and an escape adds four characters, so 31 plain ones
    // and an escape make 35, the longest text before the tail.
    for (; i < word.size() && out.size() < kShown; ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        // The backslash is escaped too, as \x5c, so that a \x in the message always stands for an
        // escaped byte.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            static constexpr char kDigits[] = "0123456789abcdef";
            out.append("\\x").append(1, kDigits[c >> 4]).append(1, kDigits[c & 15]);
        }
    }
    if (i < word.size()) out += "... (" + std::to_string(word.size()) + " bytes)";
    return out;
}

}  // namespace

// A key is one byte other than zero, or a zero byte followed by a scan code. The empty string,
// which a poll gives when no key is waiting, is not a key.
bool isKeyboardKey(const std::string& key) {
    if (key.size() == 1) return key[0] != '\0';
    return key.size() == 2 && key[0] == '\0' &&
           pc::isScanCode(static_cast<std::uint8_t>(static_cast<unsigned char>(key[1])));
}

// Takes one line without its newline. The line is counted before anything is checked, so a failure
// names the line at fault, and every rule about order rests on the flags and on the highest poll
// reached so far.
Result<DemoLine> DemoLineReader::take(std::string_view line) {
    DemoRecording& r = r_;
    std::vector<std::string_view>& w = words_;
    ++lineNumber_;
    const auto fail = [&](const std::string& what) -> Result<DemoLine> {
        return Failure{file_ + ":" + std::to_string(lineNumber_) + ": " + what};
    };
    splitWords(line, w);
    if (lineNumber_ == 1) {
        if (line == kDemoVersionLine) return DemoLine::Header;
        if (w.size() == 2 && w[0] == "DUNVIK-DEMO") {
            return fail("unknown demo version " + quoted(w[1]) + " (this game reads version 1)");
        }
        return fail("not a DUNVIK demo (the first line should be \"" +
                    std::string(kDemoVersionLine) + "\")");
    }
    if (w.empty()) return fail("empty line");
    if (sawEnd_) return fail("nothing may follow the end line");
    if (w[0] == "seed") {
        // The header lines after the first may come in any order: each checks only that its own
        // kind has not been seen and that no key has been read.
        if (sawSeed_ || !r.keys.empty()) return fail("the seed must come once, before the keys");
        const auto seed = w.size() == 2 ? wholeNumber(w[1], 0, 65535) : std::nullopt;
        if (!seed) return fail("a seed is a whole number from 0 to 65535");
        r.seed = static_cast<std::uint16_t>(*seed);
        sawSeed_ = true;
        return DemoLine::Header;
    }
    if (w[0] == "speed") {
        if (sawSpeed_ || !r.keys.empty()) return fail("the speed must come once, before the keys");
        const auto speed = w.size() == 2 ? wholeNumber(w[1], 0, kMaxSpeedPercent) : std::nullopt;
        if (!speed || *speed < kMinSpeedPercent) {
            return fail("a speed is a whole number from " + std::to_string(kMinSpeedPercent) +
                        " to " + std::to_string(kMaxSpeedPercent));
        }
        r.speedPercent = static_cast<int>(*speed);
        sawSpeed_ = true;
        return DemoLine::Header;
    }
    if (w[0] == "daily") {
        // The date itself serves as the mark that this line was seen, so no flag is needed.
        if (r.daily || !r.keys.empty()) return fail("the day must come once, before the keys");
        if (w.size() != 2 || !dayNumber(w[1])) return fail("a day is a date as YYYY-MM-DD");
        r.daily = std::string(w[1]);
        return DemoLine::Header;
    }
    if (w[0] == "hiscore") {
        if (sawHighScores_ || !r.keys.empty()) {
            return fail("the best scores must come once, before the keys");
        }
        if (w.size() != 4) return fail("hiscore needs three scores");
        // Each score is eight hex digits kept in the order written: "0a0b0c0d" gives the bytes 0a,
        // 0b, 0c, 0d.
        for (std::size_t i = 0; i < 3; ++i) {
            const auto bytes = fromHex(w[i + 1]);
            if (!bytes || bytes->size() != 4) return fail("a score is 4 bytes in hex");
            for (std::size_t b = 0; b < 4; ++b) {
                r.highScores[i][b] = static_cast<std::uint8_t>((*bytes)[b]);
            }
        }
        sawHighScores_ = true;
        return DemoLine::Header;
    }
    if (w[0] == "k") {
        if (!sawSeed_) return fail("a key before the seed");
        if (w.size() != 3) return fail("a key line is \"k POLL HEX\"");
        const auto poll = wholeNumber(w[1], 0, kMaxPolls);
        if (!poll || *poll < 1) return fail("a poll number is a whole number from 1");
        // A key comes after the keys before it, and after any poll the run said it had made.
        if (!r.keys.empty() && *poll <= r.keys.back().poll) {
            // The poll reached is never below the last key's, so the next check would refuse this
            // line as well; this one comes first to name the key it clashes with.
            return fail("poll number " + quoted(w[1]) + " does not come after " +
                        std::to_string(r.keys.back().poll));
        }
        // An equal number is refused too: after "at 8" poll 8 has been made, so the next key can
        // come at poll 9 at the earliest.
        if (*poll <= r.reached) {
            return fail("poll " + std::string(w[1]) + " was passed already (the run is at poll " +
                        std::to_string(r.reached) + ")");
        }
        const auto key = fromHex(w[2]);
        if (!key || !isKeyboardKey(*key)) return fail("no keyboard gives the key " + quoted(w[2]));
        r.keys.push_back({*poll, std::move(*key)});
        r.reached = *poll;
        return DemoLine::Key;
    }
    if (w[0] == "at" || w[0] == "stop") {
        const bool stop = w[0] == "stop";
        if (!sawSeed_) return fail("a poll before the seed");
        // A stop line may go on with words after its poll; they are allowed but not kept.
        if (stop ? w.size() < 2 : w.size() != 2) {
            return fail(stop ? "a stop line is \"stop POLL [WHY]\"" : "an at line is \"at POLL\"");
        }
        const auto poll = wholeNumber(w[1], 0, kMaxPolls);
        if (!poll) return fail("a poll number is a whole number");
        // Unlike a key, these lines may repeat the poll reached: after a key at poll 12, "at 12"
        // is taken and "at 11" refused.
        if (*poll < r.reached) {
            return fail("poll " + std::string(w[1]) + " was passed already (the run is at poll " +
                        std::to_string(r.reached) + ")");
        }
        r.reached = *poll;
        if (stop) r.stops.push_back(*poll);
        return stop ? DemoLine::Stop : DemoLine::Progress;
    }
    if (w[0] == "end") {
        if (!sawSeed_) return fail("the end before the seed");
        if (w.size() < 2) return fail("the end line needs the number of polls");
        const auto polls = wholeNumber(w[1], 0, kMaxPolls);
        if (!polls) return fail("the number of polls is a whole number");
        if (!r.keys.empty() && *polls < r.keys.back().poll) {
            return fail("the run ends before its last key");
        }
        if (*polls < r.reached) return fail("the run ends before a poll it said it had made");
        // Set by the end line alone, so a recording without a total is one whose end was not
        // written.
        r.totalPolls = *polls;
        r.reached = *polls;
        // The words are joined again by single spaces, so a wider gap in the ending does not
        // survive.
        for (std::size_t i = 2; i < w.size(); ++i) r.ending.append(i > 2 ? " " : "").append(w[i]);
        sawEnd_ = true;
        return DemoLine::End;
    }
    return fail("unknown line \"" + quoted(w[0]) + "\"");
}

// Meant for after the last line. A missing end line is no failure: a run that broke off can still
// be replayed as far as it got.
Status DemoLineReader::finish() const {
    const auto fail = [&](const std::string& what) -> Status {
        return Failure{file_ + ":" + std::to_string(lineNumber_) + ": " + what};
    };
    if (lineNumber_ == 0) return fail("the recording is empty");
    if (!sawSeed_) return fail("the recording has no seed");
    return {};
}

Result<DemoRecording> parseDemo(const std::string& text, const std::string& file) {
    DemoLineReader reader(file);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t newline = text.find('\n', at);
        // Even the last line needs its newline, since without one a number or key cut short could
        // pass for a whole one.
        if (newline == std::string::npos) {
            return Failure{file + ":" + std::to_string(reader.lines() + 1) +
                           ": the recording is cut off in the middle of a line"};
        }
        const Result<DemoLine> line = reader.take(std::string_view(text.data() + at, newline - at));
        if (!line) return Failure{line.reason()};
        at = newline + 1;
    }
    if (const Status whole = reader.finish(); !whole) return Failure{whole.reason()};
    return std::move(reader.recording());
}

Result<DemoRecording> loadDemo(const std::string& path) {
    // Reads errno when called, so it must come straight after the call that failed.
    const auto cannotRead = [&path] {
        return Failure{path + ": cannot be read: " + std::strerror(errno)};
    };
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
    if (!in) return cannotRead();
    std::string text;
    char buffer[65536];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) {
        text.append(buffer, count);
        // Tested after each piece, so the text outgrows the limit by one buffer at most before it
        // is given up.
        if (text.size() > kMaxDemoBytes) return Failure{path + ": too large for a recording"};
    }
    // A folder opens, and only the read says what it is.
    if (std::ferror(in.get()) != 0) return cannotRead();
    return parseDemo(text, path);
}

// The text in memory takes every line, even once the file has failed, so endedHere can still give
// the whole recording.
void DemoRecorder::write(const std::string& lines) {
    text_ += lines;
    if (out_ == nullptr) return;
    // Flushing after each write hands the lines to the system at once, so they are not lost with
    // the stream's buffer if the program dies.
    if (std::fputs(lines.c_str(), out_) < 0 || std::fflush(out_) != 0) {
        // The file keeps what it took; a later line after a lost one would only mislead.
        writeError_ = std::strerror(errno);
        out_ = nullptr;
    }
}

// Must be called before the first poll that gives a key, because the reader refuses header lines
// after a key.
void DemoRecorder::writeHeader(std::uint16_t seed,
                               const std::array<std::array<std::uint8_t, 4>, 3>& scores,
                               int speedPercent, const std::optional<std::string>& daily) {
    std::string lines = kDemoVersionLine;
    lines.append("\nseed ").append(std::to_string(seed));
    lines.append("\nspeed ").append(std::to_string(speedPercent)).append("\n");
    if (daily) lines.append("daily ").append(*daily).append("\n");
    lines.append("hiscore");
    for (const auto& score : scores) {
        lines.append(" ").append(toHex(std::string(score.begin(), score.end())));
    }
    write(lines + "\n");
}

std::string DemoRecorder::pollKey() {
    std::string key = inner_.pollKey();
    // Empty polls count as well: two of them and then the key "a" write "k 3 61". A poll that
    // throws is not counted.
    ++polls_;
    if (!key.empty()) {
        std::string line = "k ";
        line.append(std::to_string(polls_)).append(" ").append(toHex(key)).append("\n");
        write(line);
    }
    return key;
}

// Works on a copy, so the recording can go on afterwards without an end line in its midst.
std::string DemoRecorder::endedHere(const std::string& ending) const {
    std::string demo = text_;
    demo.append("end ").append(std::to_string(polls_)).append(" ").append(ending).append("\n");
    return demo;
}

void DemoRecorder::finish(const std::string& ending) {
    if (finished_) return;
    finished_ = true;
    // endedHere starts with the text so far, so cutting that length off leaves just the end line,
    // which write then adds to memory and file.
    write(endedHere(ending).substr(text_.size()));
}

// Writes a temporary file beside the target and renames it over the target, so that the path holds
// either the old contents or the whole new ones. The same folder keeps both names on one file
// system, which rename needs.
Status saveDemoWhole(const std::string& path, const std::string& text) {
    const std::size_t slash = path.rfind('/');
    // The slash is kept so that a file in the root folder gives "/" and not an empty name.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return Failure{std::strerror(errno)};
    // The error comes in as an argument because close and unlink may change errno before the
    // message is made.
    const auto fail = [&](int error) -> Status {
        ::close(fd);
        ::unlink(temporary.c_str());
        return Failure{std::strerror(error)};
    };
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes sets no errno, so EIO stands in for it; giving up here also keeps
        // the loop from running forever.
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    // Readable as any file the player makes, not only by its owner as mkstemp leaves it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A mask of 022 gives mode 0644. The sync comes before the rename, so the new name cannot
    // reach the disk ahead of its contents.
    if (::fchmod(fd, 0666 & ~mask) != 0 || ::fsync(fd) != 0) return fail(errno);
    // Does not go through fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        ::unlink(temporary.c_str());
        return Failure{std::strerror(errno)};
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return Failure{std::strerror(error)};
    }
    // The new name is kept only once the folder itself is on the disk.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return Status{};
}

std::string DemoPlayer::pollKey() {
    // A live keyboard is polled along with the replay but its key is dropped, so nothing typed
    // gets into the run.
    if (live_ != nullptr) live_->pollKey();
    // Without an end line the run lasts up to the furthest poll that a line named.
    const long lastPoll = recording_.totalPolls.value_or(
        std::max(recording_.reached, recording_.keys.empty() ? 0 : recording_.keys.back().poll));
    // With a last poll of 5, five calls are answered and the sixth throws.
    if (polls_ >= lastPoll) throw InputExhausted{};
    ++polls_;
    // The count is raised first because recorded polls start from 1. Poll numbers rise strictly
    // from key to key, so one index is enough; a key whose poll had gone by would hold back all
    // those after it.
    if (next_ < recording_.keys.size() && recording_.keys[next_].poll == polls_) {
        return recording_.keys[next_++].key;
    }
    return "";
}

}  // namespace dunvik

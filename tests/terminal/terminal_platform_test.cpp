// The terminal platform in a real pseudo-terminal: keys, waits, signals, hang-up and clean-up.
#include "console/terminal/terminal_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "console/console_errors.h"
#include "console/pause_note.h"

namespace dunvik {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

int gReportFd = -1;  // the child's end of the report pipe
int gAckFd = -1;     // where the child hears that the parent has taken note

void sendToParent(char tag) {
    if (write(gReportFd, &tag, 1) != 1) _exit(3);
}
// Sends a tag and waits until the parent has seen it and everything sent to the screen before.
void tellParent(char tag) {
    sendToParent(tag);
    char ack = 0;
    if (read(gAckFd, &ack, 1) != 1) _exit(3);
}
// Tells the parent that the platform has started and it may act.
void ready() {
    tellParent('R');
}
// Asks the parent to note how much the terminal has been sent so far.
void mark() {
    tellParent('M');
}

long milliseconds(Nanoseconds d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Times the process slept and was woken since it started.
long wakes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// Runs a body in a child process whose standard input and output are a new 80 x 25
// pseudo-terminal, as a player's terminal would be, while this process plays the terminal:
// it reads everything sent to the screen and types, signals or hangs up when asked.
class TerminalChild {
public:
    explicit TerminalChild(const std::function<std::string()>& body) {
        int reportPipe[2];
        int ackPipe[2];
        if (pipe(reportPipe) != 0 || pipe(ackPipe) != 0) throw std::runtime_error("pipe");
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ < 0) throw std::runtime_error("forkpty");
        if (pid_ == 0) {
            close(reportPipe[0]);
            close(ackPipe[1]);
            gReportFd = reportPipe[1];
            gAckFd = ackPipe[0];
            setenv("TERM", "xterm-256color", 1);
            setenv("LC_ALL", "C.UTF-8", 1);
            std::string report;
            try {
                report = body();
            } catch (const Interrupted& interrupted) {
                report = "uncaught Interrupted " + std::to_string(interrupted.signalNumber);
            } catch (const std::exception& error) {
                report = std::string("uncaught ") + error.what();
            }
            sendToParent('\n');
            if (write(gReportFd, report.data(), report.size()) < 0) _exit(3);
            _exit(0);
        }
        close(reportPipe[1]);
        close(ackPipe[0]);
        report_ = reportPipe[0];
        ack_ = ackPipe[1];
    }

    ~TerminalChild() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        if (report_ >= 0) close(report_);
        if (ack_ >= 0) close(ack_);
    }

    // Waits for the child's next ready() or mark(); false when it never came.
    bool waitFor(char tag) {
        const std::size_t seen = tags_.size();
        pumpUntil([&] { return tags_.size() > seen; });
        if (tags_.size() == seen || tags_.back() != tag) return false;
        // The child drained its output before the tag, so all it sent before is here now; it
        // sends nothing more until it hears back.
        drainAvailable();
        marks_.push_back(output_.size());
        const char ack = 'A';
        if (write(ack_, &ack, 1) != 1) ADD_FAILURE() << "cannot answer the child";
        return true;
    }

    void type(std::string_view bytes) const {
        if (write(master_, bytes.data(), bytes.size()) < 0) ADD_FAILURE() << "typing failed";
    }
    void sendSignal(int signalNumber) const { kill(pid_, signalNumber); }
    // Waits until the screen has been sent the text since the last tag; false if it never was.
    bool waitForOutput(const std::string& text) {
        const std::size_t from = marks_.empty() ? 0 : marks_.back();
        pumpUntil([&] { return output_.find(text, from) != std::string::npos; });
        return output_.find(text, from) != std::string::npos;
    }
    // Waits until the screen has been sent the text after the first `from` bytes of it.
    bool waitForOutputFrom(std::size_t from, const std::string& text) {
        pumpUntil([&] { return output_.find(text, from) != std::string::npos; });
        return output_.find(text, from) != std::string::npos;
    }
    // The terminal takes a new size, as a player's window does.
    void resize(int rows, int columns) const {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(master_, TIOCSWINSZ, &size);
    }
    void hangUp() {
        close(master_);
        master_ = -1;
    }
    // The terminal reads nothing more of what it is sent (its window frozen), until told again.
    void stopReading() { reading_ = false; }
    // Whether the child ends within the time, the terminal reading nothing meanwhile.
    bool endsWithin(std::chrono::milliseconds limit) {
        const auto deadline = SteadyClock::now() + limit;
        while (!exited_ && SteadyClock::now() < deadline) pumpOnce(10);
        reading_ = true;
        return exited_;
    }

    // Waits for the child to end and returns its report.
    std::string finish() {
        pumpUntil([&] { return exited_; });
        if (!exited_) {
            ADD_FAILURE() << "the child did not end; its screen so far:\n" << output_;
            return "";
        }
        return reportText_;
    }

    const std::string& output() const { return output_; }
    // What the terminal was sent between the i-th and the j-th tag.
    std::string sentBetween(std::size_t i, std::size_t j) const {
        return output_.substr(marks_[i], marks_[j] - marks_[i]);
    }

private:
    void pumpUntil(const std::function<bool()>& done) {
        const auto deadline = SteadyClock::now() + 15s;
        while (!done() && SteadyClock::now() < deadline) pumpOnce(50);
    }

    void drainAvailable() {
        for (int i = 0; i < 1000 && pumpOnce(0); ++i) {
        }
    }

    // Tags come one byte each until a line feed; the report follows it.
    bool readReport() {
        char buffer[4096];
        const ssize_t n = read(report_, buffer, sizeof buffer);
        for (ssize_t k = 0; k < n; ++k) {
            if (inReport_) {
                reportText_ += buffer[k];
            } else if (buffer[k] == '\n') {
                inReport_ = true;
            } else {
                tags_.push_back(buffer[k]);
            }
        }
        return n > 0;
    }

    // One round of reading the screen and the reports; true when something came.
    bool pumpOnce(int timeoutMs) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {report_, POLLIN, 0}};
        const bool screen = master_ >= 0 && reading_;
        const int count = screen ? 2 : 1;
        pollfd* first = screen ? fds : fds + 1;
        bool got = false;
        if (poll(first, static_cast<nfds_t>(count), timeoutMs) > 0) {
            char buffer[4096];
            if (screen && (fds[0].revents & POLLIN) != 0) {
                const ssize_t n = read(master_, buffer, sizeof buffer);
                if (n > 0) {
                    output_.append(buffer, static_cast<std::size_t>(n));
                    got = true;
                }
            }
            if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) got = readReport() || got;
        }
        if (!exited_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                while (readReport()) {  // the rest of the report
                }
            }
        }
        return got;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int report_ = -1;
    int ack_ = -1;
    bool exited_ = false;
    bool reading_ = true;
    bool inReport_ = false;
    std::string output_;
    std::string reportText_;
    std::vector<char> tags_;
    std::vector<std::size_t> marks_;
};

std::string hexKeys(const std::vector<std::string>& keys) {
    std::ostringstream text;
    for (const auto& key : keys) {
        for (const unsigned char c : key) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", c);
            text << hex;
        }
        text << ' ';
    }
    return text.str();
}

std::vector<std::string> pollAll(TerminalPlatform& terminal) {
    std::vector<std::string> keys;
    for (std::string key = terminal.pollKey(); !key.empty(); key = terminal.pollKey()) {
        keys.push_back(key);
    }
    return keys;
}

// Takes over the pseudo-terminal; a failure reaches the parent as the child's report.
void start(TerminalPlatform& terminal) {
    if (const Status started = terminal.start(); !started) {
        throw std::runtime_error(started.reason());
    }
}

std::string ext(char scanCode) {
    return std::string{'\0', scanCode};
}

// Starts, says ready, waits while the parent types, then reports every key polled.
std::string keysTypedDuringAWait() {
    TextScreen screen;
    TerminalPlatform terminal(screen);
    start(terminal);
    ready();
    terminal.waitUntil(terminal.now() + 500ms);
    const auto keys = pollAll(terminal);
    terminal.stop();
    return hexKeys(keys);
}

TEST(TerminalKeys, KeysTypedDuringAWaitComeOutInOrder) {
    TerminalChild child(keysTypedDuringAWait);
    ASSERT_TRUE(child.waitFor('R'));
    // xterm in keypad mode: arrows, F1, F10, PgUp; then Backspace, e acute in UTF-8, Esc.
    child.type("ab\rc\x1bOA\x1bOB\x1bOC\x1bOD\x1bOP\x1b[21~\x1b[5~\x7f\xc3\xa9");
    child.type("\x1b");
    const std::string expected = hexKeys({"a", "b", "\r", "c", ext(72), ext(80), ext(77), ext(75),
                                          ext(59), ext(68), ext(73), "\b", "\x82", "\x1b"});
    EXPECT_EQ(child.finish(), expected);
}

TEST(TerminalKeys, TheKeyBufferHoldsThirtyTwoAndDropsTheRest) {
    TerminalChild child(keysTypedDuringAWait);
    ASSERT_TRUE(child.waitFor('R'));
    const std::string typed = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";  // 40 keys
    child.type(typed);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < 32; ++i) expected.emplace_back(1, typed[i]);
    EXPECT_EQ(child.finish(), hexKeys(expected));
}

// Starts, says ready, waits as a tick does, and reports the keys polled after it and how often
// the wait woke: "keys [61 62 ] woke 2".
std::string aTicksWait(Nanoseconds wait) {
    TextScreen screen;
    TerminalPlatform terminal(screen);
    start(terminal);
    terminal.waitUntil(terminal.now());  // the first frame is out of the way
    ready();
    const long wakesBefore = wakes();
    terminal.waitUntil(terminal.now() + wait);
    const long woken = wakes() - wakesBefore;
    const auto keys = pollAll(terminal);
    terminal.stop();
    return "keys [" + hexKeys(keys) + "] woke " + std::to_string(woken);
}

std::string keysOf(const std::string& report) {
    return report.substr(0, report.find(" woke"));
}

// A tick's wait wakes once for keys however many come during it (to read the first as it
// comes) and sleeps through the rest; they are the game's at its end, in order.
TEST(TerminalKeys, AShortWaitWakesOnceForKeysAndGivesThemAtItsEnd) {
    TerminalChild child([] { return aTicksWait(300ms); });
    ASSERT_TRUE(child.waitFor('R'));
    std::this_thread::sleep_for(50ms);  // the wait has begun
    for (const char* key : {"a", "\x1b[A", "b", "c"}) {
        child.type(key);
        std::this_thread::sleep_for(30ms);
    }
    const std::string report = child.finish();
    EXPECT_EQ(keysOf(report), "keys [61 " + hexKeys({ext(72)}) + "62 63 ]");
    // Its end and the first key; a wake for each key would be five. A loaded machine may add one.
    EXPECT_LE(std::stol(report.substr(report.rfind(' '))), 3) << report;
}

struct Typing {
    const char* name;
    std::vector<std::string> bytes;  // written one after another, a gap apart
    std::string keys;                // the keys polled, in hex
};

void PrintTo(const Typing& typing, std::ostream* out) {
    *out << typing.name;
}

class TerminalTyping : public ::testing::TestWithParam<std::tuple<Typing, int>> {};

// Esc and the key after it, typed during a tick's wait, are two keys; Alt with a key (both sent
// at once) is one. Which they are follows from when the bytes came, not from which read they
// fell in, at any pause between them that a person leaves.
TEST_P(TerminalTyping, EscAndTheNextKeyAreToldApartByWhenTheyCame) {
    const auto& [typing, gapMs] = GetParam();
    TerminalChild child([] { return aTicksWait(250ms); });
    ASSERT_TRUE(child.waitFor('R'));
    std::this_thread::sleep_for(50ms);  // the wait has begun
    for (std::size_t i = 0; i < typing.bytes.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        child.type(typing.bytes[i]);
    }
    EXPECT_EQ(keysOf(child.finish()), "keys [" + typing.keys + "]");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalTyping,
    ::testing::Combine(::testing::Values(Typing{"EscThenM", {"\x1b", "M"}, "1b 4d "},
                                         Typing{"EscThenBlast", {"\x1b", "d"}, "1b 64 "},
                                         Typing{"EscThenUp", {"\x1b", "\x1b[A"}, "1b 0048 "},
                                         Typing{"EscEsc", {"\x1b", "\x1b"}, "1b 1b "},
                                         Typing{"AltMThenM", {"\x1bM", "M"}, "0032 4d "},
                                         Typing{"AltDThenEsc",
                                                {"\x1b"
                                                 "d",
                                                 "\x1b"},
                                                "0020 1b "}),
                       ::testing::Values(60, 120)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "After" +
               std::to_string(std::get<1>(info.param)) + "ms";
    });

struct Ending {
    const char* name;
    int signalNumber;
    bool typeCtrlC;
    bool inPromptLoop;
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

class TerminalSignals : public ::testing::TestWithParam<Ending> {};

TEST_P(TerminalSignals, EndTheWaitAtOnceAndGiveTheTerminalBack) {
    const Ending ending = GetParam();
    TerminalChild child([&] {
        termios before{};
        termios after{};
        tcgetattr(STDIN_FILENO, &before);
        TextScreen screen;
        TerminalPlatform terminal(screen);
        start(terminal);
        ready();
        const Nanoseconds started = terminal.now();
        int caught = 0;
        try {
            if (ending.inPromptLoop) {
                while (terminal.now() - started < 20s) {
                    if (terminal.pollKey().empty()) terminal.idle();
                }
            } else {
                terminal.waitUntil(started + 20s);
            }
        } catch (const Interrupted& interrupted) {
            caught = interrupted.signalNumber;
        }
        const long elapsed = milliseconds(terminal.now() - started);
        terminal.stop();
        tcgetattr(STDIN_FILENO, &after);
        const bool same = std::memcmp(&before, &after, sizeof before) == 0;
        return "signal " + std::to_string(caught) + (elapsed < 1000 ? " promptly" : " late") +
               (same ? " modes restored" : " modes changed");
    });
    ASSERT_TRUE(child.waitFor('R'));
    if (ending.typeCtrlC) {
        child.type("\x03");
    } else {
        child.sendSignal(ending.signalNumber);
    }
    EXPECT_EQ(child.finish(),
              "signal " + std::to_string(ending.signalNumber) + " promptly modes restored");
}

INSTANTIATE_TEST_SUITE_P(Endings, TerminalSignals,
                         ::testing::Values(Ending{"CtrlCInAWait", SIGINT, true, false},
                                           Ending{"CtrlCAtAPrompt", SIGINT, true, true},
                                           Ending{"TermInAWait", SIGTERM, false, false},
                                           Ending{"TermAtAPrompt", SIGTERM, false, true},
                                           Ending{"HangUpSignalInAWait", SIGHUP, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A terminal that reads nothing (its window frozen): the frames fill the pseudo-terminal and
// wait for it, yet SIGTERM still ends the game within a second, giving the terminal its modes
// back.
TEST(TerminalSignals, EndTheGameWhenTheTerminalTakesNoOutput) {
    TerminalChild child([] {
        termios before{};
        tcgetattr(STDIN_FILENO, &before);
        TextScreen screen;
        TerminalPlatform terminal(screen);
        start(terminal);
        ready();
        std::string report;
        try {
            // A new whole screen every frame, far more than the terminal holds.
            for (int frame = 0;; ++frame) {
                screen.setColour(frame % 15 + 1, 0);
                for (int row = 1; row <= 25; ++row) {
                    screen.setCursor(row, 1);
                    screen.printText(std::string(40, static_cast<char>('A' + frame % 26)), false);
                }
                terminal.waitUntil(terminal.now() + 20ms);
            }
        } catch (const Interrupted& interrupted) {
            terminal.stop();
            report = "ended by " + std::to_string(interrupted.signalNumber);
        }
        termios after{};
        tcgetattr(STDIN_FILENO, &after);
        return report + (std::memcmp(&before, &after, sizeof before) == 0 ? ", modes restored"
                                                                          : ", modes changed");
    });
    ASSERT_TRUE(child.waitFor('R'));
    child.stopReading();
    std::this_thread::sleep_for(1500ms);  // long enough to fill the terminal many times over
    child.sendSignal(SIGTERM);
    EXPECT_TRUE(child.endsWithin(1000ms));
    EXPECT_EQ(child.finish(), "ended by 15, modes restored");
}

class TerminalHangUp : public ::testing::TestWithParam<bool> {};

// Closing the terminal ends the game as a hang-up, even when the signal itself is held back.
TEST_P(TerminalHangUp, AClosedTerminalEndsTheWaitWithoutSpinning) {
    const bool blockHangUpSignal = GetParam();
    TerminalChild child([&] {
        if (blockHangUpSignal) {
            sigset_t hangUp;
            sigemptyset(&hangUp);
            sigaddset(&hangUp, SIGHUP);
            sigprocmask(SIG_BLOCK, &hangUp, nullptr);
        }
        TextScreen screen;
        TerminalPlatform terminal(screen);
        start(terminal);
        ready();
        const Nanoseconds started = terminal.now();
        const long wakesBefore = wakes();
        int caught = 0;
        try {
            terminal.waitUntil(started + 20s);
        } catch (const Interrupted& interrupted) {
            caught = interrupted.signalNumber;
        }
        const long elapsed = milliseconds(terminal.now() - started);
        const long woken = wakes() - wakesBefore;
        terminal.stop();
        return "signal " + std::to_string(caught) + (elapsed < 2000 ? " promptly" : " late") +
               (woken < 20 ? " idle" : " busy") + " stopped";
    });
    ASSERT_TRUE(child.waitFor('R'));
    child.hangUp();
    EXPECT_EQ(child.finish(), "signal 1 promptly idle stopped");
}

INSTANTIATE_TEST_SUITE_P(Hangs, TerminalHangUp, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "SignalHeldBack" : "SignalDelivered");
});

// On time and asleep, however loaded the machine: each wait's best lateness over a few rounds is
// held to the worst of a plain sleep's in the same rounds, and a wait sleeps a handful of times
// at most (a spinning or oversleeping wait is caught whatever the load).
TEST(TerminalClock, WaitsEndOnTimeWithoutSpinning) {
    TerminalChild child([] {
        TextScreen screen;
        screen.setColour(20, 0);  // a blinking cell keeps the frames coming
        screen.printText("\x02", false);
        TerminalPlatform terminal(screen);
        start(terminal);
        int early = 0;
        int late = 0;
        long mostWakes = 0;
        for (const Nanoseconds wait : {Nanoseconds{0}, Nanoseconds{1ms}, Nanoseconds{7ms},
                                       Nanoseconds{40ms}, Nanoseconds{300ms}}) {
            Nanoseconds bestLateness = Nanoseconds::max();
            Nanoseconds worstPlainSleep{0};
            for (int round = 0; round < 3; ++round) {
                const auto plainStart = SteadyClock::now();
                std::this_thread::sleep_until(plainStart + wait);
                worstPlainSleep = std::max(worstPlainSleep, SteadyClock::now() - plainStart - wait);
                const long wakesBefore = wakes();
                const Nanoseconds start = terminal.now();
                terminal.waitUntil(start + wait);
                const Nanoseconds end = terminal.now();
                mostWakes = std::max(mostWakes, wakes() - wakesBefore);
                if (end < start + wait) ++early;
                bestLateness = std::min(bestLateness, end - start - wait);
            }
            if (bestLateness > worstPlainSleep + 5ms) ++late;
        }
        const long wakesBefore = wakes();
        terminal.waitUntil(terminal.now() - 1s);  // a moment already past
        const long pastWakes = wakes() - wakesBefore;
        terminal.stop();
        // A 300 ms wait: two blink phases and a frame each, and its end.
        return "early " + std::to_string(early) + ", late " + std::to_string(late) +
               (mostWakes <= 6 ? ", asleep" : ", woke " + std::to_string(mostWakes) + " times") +
               (pastWakes == 0 ? ", past at once" : ", slept for the past");
    });
    EXPECT_EQ(child.finish(), "early 0, late 0, asleep, past at once");
}

TEST(TerminalClock, TimeOfDayIsTheLocalClock) {
    TextScreen screen;
    TerminalPlatform terminal(screen);
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    const int expected = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    const int seconds = terminal.timeOfDaySeconds();
    EXPECT_GE(seconds, 0);
    EXPECT_LE(seconds, 86399);
    const int apart = std::abs(seconds - expected);
    EXPECT_LE(std::min(apart, 86400 - apart), 2);  // the test may straddle midnight
}

// Local time in a zone set for the test, given back as it was.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* was = std::getenv("TZ")) saved_ = was;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST(TerminalClock, TimeOfDayRoundsToTheNearestSecond) {
    const TimeZone utc("UTC");
    const std::time_t noon = 20000 * 86400 + 12 * 3600;  // a day long after 1970, at 12:00:00
    const struct {
        std::time_t seconds;
        long nanoseconds;
        int expected;
    } cases[] = {
        {noon, 0, 43200},
        {noon, 499'999'999, 43200},
        {noon, 500'000'000, 43201},  // a half rounds up
        {noon + 59, 999'999'999, 43260},
        {noon + 12 * 3600 - 1, 400'000'000, 86399},
        {noon + 12 * 3600 - 1, 600'000'000, 0},  // rounds up into the next day
    };
    for (const auto& c : cases) {
        EXPECT_EQ(timeOfDaySeconds(timespec{c.seconds, c.nanoseconds}), c.expected)
            << c.seconds % 86400 << " s and " << c.nanoseconds << " ns";
    }
}

// Waits through a stretch of the game's time and says how much real time it took, and which
// keys the game was given.
std::string stillTimeReport(Nanoseconds wait = 300ms) {
    TextScreen screen;
    screen.setWidth(80);
    screen.printText("PLAY", false);
    TerminalPlatform terminal(screen);
    start(terminal);
    terminal.waitUntil(terminal.now());
    ready();
    const Nanoseconds gameStart = terminal.now();
    const auto realStart = SteadyClock::now();
    terminal.waitUntil(gameStart + wait);
    const long game = milliseconds(terminal.now() - gameStart);
    const long wanted = milliseconds(wait);
    const long real = milliseconds(SteadyClock::now() - realStart);
    const long stood = milliseconds(terminal.time().stood());
    const auto keys = pollAll(terminal);
    terminal.stop();
    return "keys [" + hexKeys(keys) + "]" +
           (game >= wanted && game < wanted + 100 ? ", the game's time went on as usual"
                                                  : ", game time off") +
           (real - game >= 500 && stood >= 500 ? ", stood still" : ", never stood still");
}

struct Stillness {
    const char* name;
    std::string stop;   // what the player does to make the game stand still
    std::string shown;  // what the terminal then shows
};

void PrintTo(const Stillness& stillness, std::ostream* out) {
    *out << stillness.name;
}

class TerminalStill : public ::testing::TestWithParam<Stillness> {};

// Paused, the game's time stands still, the note says how to go on, and the next key goes on
// without being given to the game; the keys after it are the game's again.
TEST_P(TerminalStill, PauseStopsTheClockAndTheKeyThatGoesOnIsNotTheGames) {
    const Stillness& c = GetParam();
    TerminalChild child([] { return stillTimeReport(); });
    ASSERT_TRUE(child.waitFor('R'));
    child.type(c.stop);
    ASSERT_TRUE(child.waitForOutput(c.shown)) << "never paused";
    std::this_thread::sleep_for(600ms);
    child.type("x");
    child.type("k");
    EXPECT_EQ(child.finish(), "keys [6b ], the game's time went on as usual, stood still");
}

INSTANTIATE_TEST_SUITE_P(Pauses, TerminalStill,
                         ::testing::Values(Stillness{"CtrlS", "\x13", "PAUSED"},
                                           Stillness{"PauseKey", "\x1b[P", "PAUSED"},
                                           Stillness{"FocusLost", "\x1b[O", "PAUSED"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Q or Esc in the pause ends the program, Alt-Q or another key only goes on.
TEST(TerminalStillness, QOrEscInThePauseLeaves) {
    const struct {
        const char* typed;
        bool leaves;
    } cases[] = {{"q", true}, {"Q", true}, {"\x1b", true}, {"\x1bq", false}, {"w", false}};
    for (const auto& c : cases) {
        TerminalChild child([] { return stillTimeReport(); });
        ASSERT_TRUE(child.waitFor('R'));
        child.type("\x13");
        ASSERT_TRUE(child.waitForOutput("Q OR ESC TO QUIT"))
            << "the note does not say how to leave";
        child.type(c.typed);
        if (!c.leaves) child.type("k");
        EXPECT_EQ(child.finish(), c.leaves ? "uncaught the player chose to leave"
                                           : "keys [6b ], the game's time went on as usual, "
                                             "never stood still")
            << hexKeys({c.typed});
    }
}

// The end of a replay: the note stands until any key, which a lost focus is not.
TEST(TerminalStillness, ANoteStandsUntilAnyKey) {
    TerminalChild child([] {
        TextScreen screen;
        TerminalPlatform terminal(screen);
        start(terminal);
        ready();
        const auto shown = SteadyClock::now();
        terminal.waitForAnyKey("END OF DEMO");
        const long stood = milliseconds(SteadyClock::now() - shown);
        const auto keys = pollAll(terminal);
        terminal.stop();
        return std::string(stood >= 300 ? "stood" : "ended early") + ", keys [" + hexKeys(keys) +
               "]";
    });
    ASSERT_TRUE(child.waitFor('R'));
    ASSERT_TRUE(child.waitForOutput("END OF DEMO"));
    child.type("\x1b[O");  // the focus lost
    std::this_thread::sleep_for(400ms);
    child.type("z");
    EXPECT_EQ(child.finish(), "stood, keys []");
}

// A long wait (a tune, say) still wakes for a key, so that a pause begins at once, not at its
// end.
TEST(TerminalStillness, ALongWaitWakesForAPause) {
    constexpr auto kWait = 4s;
    TerminalChild child([&] { return stillTimeReport(kWait); });
    ASSERT_TRUE(child.waitFor('R'));
    const auto typed = SteadyClock::now();
    child.type("\x13");
    ASSERT_TRUE(child.waitForOutput("PAUSED")) << "never paused";
    EXPECT_LT(SteadyClock::now() - typed, kWait / 2) << "the pause waited for the wait's end";
    std::this_thread::sleep_for(600ms);
    child.type("x");
    child.type("k");
    EXPECT_EQ(child.finish(), "keys [6b ], the game's time went on as usual, stood still");
}

// Too small, the game's time stands still and keys typed blind are not the game's.
TEST(TerminalStillness, ATerminalTooSmallStopsTheClockAndTakesNoKeys) {
    TerminalChild child([] { return stillTimeReport(); });
    ASSERT_TRUE(child.waitFor('R'));
    child.resize(20, 60);
    ASSERT_TRUE(child.waitForOutput("60 x 20")) << "no size message";
    child.type("y");
    std::this_thread::sleep_for(600ms);
    child.resize(25, 80);
    ASSERT_TRUE(child.waitForOutput("PLAY")) << "the picture never came back";
    // Back paused: the first key only goes on.
    ASSERT_TRUE(child.waitForOutput("PAUSED")) << "not paused on coming back";
    child.type("x");
    child.type("k");
    EXPECT_EQ(child.finish(), "keys [6b ], the game's time went on as usual, stood still");
}

// Ctrl-L in the pause draws the whole picture anew, and the pause goes on: the next key only
// ends it.
TEST(TerminalStillness, CtrlLInThePauseRedrawsAndThePauseGoesOn) {
    TerminalChild child([] { return stillTimeReport(); });
    ASSERT_TRUE(child.waitFor('R'));
    child.type("\x13");
    ASSERT_TRUE(child.waitForOutput("PAUSED")) << "never paused";
    const std::size_t before = child.output().size();
    child.type("\x0c");
    ASSERT_TRUE(child.waitForOutputFrom(before, "\x1b[2J")) << "not drawn anew";
    ASSERT_TRUE(child.waitForOutputFrom(before, "PAUSED")) << "the note went";
    ASSERT_TRUE(child.waitForOutputFrom(before, "PLAY")) << "the picture was not drawn again";
    std::this_thread::sleep_for(600ms);
    child.type("x");
    child.type("k");
    EXPECT_EQ(child.finish(), "keys [6b ], the game's time went on as usual, stood still");
}

// A board to explain: two pieces, level 3.
BoardLegend smallLegend() {
    BoardLegend legend;
    legend.pieces = {LegendPiece{250, 14, "DOT", 1}, LegendPiece{219, 9, "SOFT BRICK", 10}};
    legend.level = 3;
    legend.lifeMark = LegendPiece{2, 14, ""};
    legend.levelMark = LegendPiece{5, 14, ""};
    legend.spareLives = 2;
    legend.charges = 7;
    return legend;
}

// Paused in play, the note explains the board; L hides the legend and shows it again, and the
// text screen's cells stay as the game wrote them all the while.
TEST(TerminalStillness, TheLegendKeyHidesAndShowsTheLegendOverAnUnchangedScreen) {
    TerminalChild child([] {
        TextScreen screen;
        screen.setWidth(80);
        screen.printText("PLAY", false);
        TerminalPlatform terminal(screen);
        terminal.setLegendSource([] { return std::optional<BoardLegend>(smallLegend()); });
        start(terminal);
        std::array<std::string, TextScreen::kRows> rows;
        for (int row = 1; row <= TextScreen::kRows; ++row) rows[row - 1] = screen.rowText(row);
        const std::uint64_t version = screen.version();
        terminal.waitUntil(terminal.now());
        ready();
        terminal.waitUntil(terminal.now() + 300ms);
        bool kept = screen.version() == version;
        for (int row = 1; row <= TextScreen::kRows; ++row) {
            kept = kept && screen.rowText(row) == rows[row - 1];
        }
        const auto keys = pollAll(terminal);
        terminal.stop();
        return std::string(kept ? "cells kept" : "cells changed") + ", keys [" + hexKeys(keys) +
               "]";
    });
    ASSERT_TRUE(child.waitFor('R'));
    child.type("\x13");
    ASSERT_TRUE(child.waitForOutput("L TO HIDE THIS LEGEND")) << "no legend";
    EXPECT_TRUE(child.waitForOutput("SOFT BRICK")) << "the pieces are not named";
    EXPECT_TRUE(child.waitForOutput("LEVEL 3")) << "no level";
    EXPECT_TRUE(child.waitForOutput("BLASTS LEFT: 7")) << "no blasts left";
    std::size_t before = child.output().size();
    child.type("l");
    ASSERT_TRUE(child.waitForOutputFrom(before, "L TO SHOW THE LEGEND")) << "not hidden";
    before = child.output().size();
    child.type("L");
    ASSERT_TRUE(child.waitForOutputFrom(before, "L TO HIDE THIS LEGEND")) << "not shown again";
    child.type("x");
    child.type("k");
    EXPECT_EQ(child.finish(), "cells kept, keys [6b ]");
}

// At a prompt there is no play to hold: a terminal made large enough again, or the focus lost,
// only shows the picture again, and the next key is the prompt's.
TEST(TerminalStillness, APromptIsNotPausedOnComingBack) {
    const struct {
        const char* what;
        bool resize;
    } cases[] = {{"too small and back", true}, {"the focus lost and back", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalChild child([] {
            TextScreen screen;
            screen.setWidth(80);
            screen.printText("PROMPT", false);
            TerminalPlatform terminal(screen);
            terminal.setLegendSource([] { return std::optional<BoardLegend>(smallLegend()); });
            start(terminal);
            ready();
            for (;;) {
                const std::string key = terminal.pollKey();
                if (key == "z") break;
                if (key.empty()) terminal.idle();
            }
            terminal.stop();
            return std::string("answered");
        });
        ASSERT_TRUE(child.waitFor('R'));
        ASSERT_TRUE(child.waitForOutput("PROMPT"));
        const std::size_t before = child.output().size();
        if (c.resize) {
            child.resize(20, 60);
            ASSERT_TRUE(child.waitForOutput("60 x 20")) << "no size message";
            child.resize(25, 80);
            ASSERT_TRUE(child.waitForOutputFrom(before, "PROMPT")) << "no picture again";
        } else {
            child.type("\x1b[O");
            std::this_thread::sleep_for(200ms);
            child.type("\x1b[I");
        }
        std::this_thread::sleep_for(400ms);
        child.type("z");
        EXPECT_EQ(child.finish(), "answered");
        EXPECT_EQ(child.output().find("PAUSED", before), std::string::npos);
    }
}

// The terminal made large again just after a key ended the pause that its last return brought
// (a terminal may pass on sizes late, as tmux does): the game goes on, not paused again.
TEST(TerminalStillness, ALateSizeAfterTheKeyThatWentOnDoesNotPauseAgain) {
    TerminalChild child([] { return stillTimeReport(3s); });
    ASSERT_TRUE(child.waitFor('R'));
    child.resize(20, 60);
    ASSERT_TRUE(child.waitForOutput("60 x 20")) << "no size message";
    std::size_t before = child.output().size();
    child.resize(25, 80);
    ASSERT_TRUE(child.waitForOutputFrom(before, "PAUSED")) << "not paused on coming back";
    child.type("x");
    std::this_thread::sleep_for(100ms);
    before = child.output().size();
    child.resize(20, 60);
    ASSERT_TRUE(child.waitForOutputFrom(before, "60 x 20")) << "no size message";
    before = child.output().size();
    child.resize(25, 80);
    ASSERT_TRUE(child.waitForOutputFrom(before, "PLAY")) << "the picture never came back";
    std::this_thread::sleep_for(300ms);
    child.type("k");
    EXPECT_EQ(child.finish().substr(0, 9), "keys [6b ") << "paused again";
    EXPECT_EQ(child.output().find("PAUSED", before), std::string::npos);
}

TEST(TerminalIdle, WithNothingBlinkingSleepsUntilAKeyAndWakesOnlyForIt) {
    TerminalChild child([] {
        TextScreen screen;
        TerminalPlatform terminal(screen);
        start(terminal);
        terminal.waitUntil(terminal.now());  // the first frame is out of the way
        // Timed from before the parent hears it may start its pause: on a loaded machine this
        // process may get the processor back long after the parent has begun counting.
        const Nanoseconds start = terminal.now();
        ready();
        const long wakesBefore = wakes();
        std::string key;
        // A prompt's loop: its text printed again, a poll, an idle when no key came.
        for (;;) {
            screen.setCursor(25, 1);
            screen.printText("PRESS A KEY", false);
            key = terminal.pollKey();
            if (!key.empty()) break;
            terminal.idle();
        }
        const long slept = milliseconds(terminal.now() - start);
        const long woken = wakes() - wakesBefore;
        terminal.stop();
        return key + (slept >= 250 ? " after the key" : " too soon") +
               (woken <= 2 ? ", slept" : ", woke " + std::to_string(woken) + " times");
    });
    ASSERT_TRUE(child.waitFor('R'));
    std::this_thread::sleep_for(300ms);
    child.type("k");
    EXPECT_EQ(child.finish(), "k after the key, slept");
}

// An idle ends when there is something new to show, or after its limit, without a key.
TEST(TerminalIdle, EndsForABlinkOrAtItsLimit) {
    TerminalChild child([] {
        TextScreen screen;
        TerminalPlatform terminal(screen);
        start(terminal);
        terminal.setIdleLimit(50ms);
        terminal.idle();
        terminal.setIdleLimit(std::nullopt);
        screen.setColour(20, 0);
        screen.printText("\x02", false);
        for (int phase = 0; phase < 3; ++phase) terminal.idle();
        const std::string key = terminal.pollKey();
        terminal.stop();
        return "idled, key [" + key + "]";
    });
    EXPECT_EQ(child.finish(), "idled, key []");
}

// A tick changes the screen, polls, changes it again and waits: no wait and no frame at the
// polls, one frame at the wait and one wake, at the wait's end.
TEST(TerminalOutput, OneFrameATickShownAtItsWait) {
    TerminalChild child([] {
        TextScreen screen;
        TerminalPlatform terminal(screen);
        start(terminal);
        terminal.waitUntil(terminal.now() + 50ms);  // the last frame is a while ago, as in play
        mark();
        long wakesBefore = wakes();
        screen.setCursor(5, 5);
        screen.printText("P", false);
        terminal.pollKey();
        screen.setCursor(6, 6);
        screen.printText("E", false);
        terminal.pollKey();
        const long pollWakes = wakes() - wakesBefore;
        mark();
        wakesBefore = wakes();
        terminal.waitUntil(terminal.now() + 200ms);
        const long waitWakes = wakes() - wakesBefore;
        mark();
        terminal.stop();
        return "polls woke " + std::to_string(pollWakes) + ", wait woke " +
               std::to_string(waitWakes);
    });
    ASSERT_TRUE(child.waitFor('M'));
    ASSERT_TRUE(child.waitFor('M'));
    ASSERT_TRUE(child.waitFor('M'));
    EXPECT_EQ(child.finish(), "polls woke 0, wait woke 1");
    EXPECT_EQ(child.sentBetween(0, 1), "") << "a poll painted";
    const std::string frame = child.sentBetween(1, 2);
    EXPECT_NE(frame.find('P'), std::string::npos);
    EXPECT_NE(frame.find('E'), std::string::npos);
}

TEST(TerminalOutput, AnUnchangedScreenSendsNothingAndABlinkSendsLittle) {
    TerminalChild child([] {
        TextScreen screen;
        screen.setCursorVisible(false);
        TerminalPlatform terminal(screen);
        start(terminal);
        terminal.waitUntil(terminal.now() + 200ms);
        mark();
        terminal.waitUntil(terminal.now() + 600ms);  // nothing changes
        mark();
        terminal.waitUntil(terminal.now() + 150ms);
        screen.setColour(20, 0);
        screen.setCursor(10, 10);
        screen.printText("\x02", false);
        terminal.waitUntil(terminal.now() + 1000ms);  // about four blink phases
        mark();
        terminal.stop();
        return std::string("done");
    });
    ASSERT_TRUE(child.waitFor('M'));
    ASSERT_TRUE(child.waitFor('M'));
    ASSERT_TRUE(child.waitFor('M'));
    EXPECT_EQ(child.finish(), "done");
    EXPECT_EQ(child.sentBetween(0, 1), "");
    const std::size_t blinkBytes = child.sentBetween(1, 2).size();
    EXPECT_GT(blinkBytes, 0U);
    EXPECT_LT(blinkBytes, 400U);  // a handful of one-cell frames, never the whole screen
}

bool containsAfter(const std::string& text, const std::string& first, const std::string& then) {
    const auto at = text.rfind(first);
    return at != std::string::npos && text.find(then, at) != std::string::npos;
}

TEST(TerminalOutput, StopGivesTheTerminalBackAndCanBeRepeated) {
    TerminalChild child([] {
        termios before{};
        termios after{};
        tcgetattr(STDIN_FILENO, &before);
        TextScreen screen;
        TerminalPlatform terminal(screen);
        start(terminal);
        terminal.waitUntil(terminal.now() + 50ms);
        terminal.stop();
        terminal.stop();
        start(terminal);  // a second run in the same process
        terminal.waitUntil(terminal.now() + 50ms);
        terminal.stop();
        tcgetattr(STDIN_FILENO, &after);
        return std::string(std::memcmp(&before, &after, sizeof before) == 0 ? "modes restored"
                                                                            : "modes changed");
    });
    EXPECT_EQ(child.finish(), "modes restored");
    const std::string& sent = child.output();
    EXPECT_TRUE(containsAfter(sent, "\x1b[?1049h", "\x1b[?1049l")) << "normal screen back";
    EXPECT_TRUE(containsAfter(sent, "\x1b[?25l", "\x1b[?25h")) << "cursor shown again";
    EXPECT_TRUE(containsAfter(sent, "\x1b[?1h", "\x1b[?1l")) << "keypad mode off";
}

// Keys as they were typed: xterm is asked to send Alt as an Esc before the key, and a terminal
// that answers the question of unambiguous key reports is asked for them; both are given back
// at Ctrl-Z (and taken again after it) and at the end, the reports before the game's screen is
// left, since the terminal keeps them for each screen. Reported, Esc and Alt-M are two keys
// and Ctrl-C still ends the game.
TEST(TerminalKeyModes, TakenForTheGameAndGivenBackAtEveryWayOut) {
    TerminalChild child([] {
        TextScreen screen;
        TerminalPlatform terminal(screen);
        start(terminal);
        ready();
        terminal.waitUntil(terminal.now() + 5s);  // until the parent is done with the questions
        return std::string("no signal");
    });
    ASSERT_TRUE(child.waitFor('R'));
    ASSERT_NE(child.output().find("\x1b[?u"), std::string::npos) << "the terminal was not asked";
    child.type("\x1b[?1u");
    ASSERT_TRUE(child.waitForOutput("\x1b[>1u")) << "the reports were not turned on";
    child.type("\x1b[122;5u");  // Ctrl-Z
    ASSERT_TRUE(child.waitForOutput("\x1b[<u")) << "the reports were kept at Ctrl-Z";
    ASSERT_TRUE(child.waitForOutput("\x1b[?1036r")) << "xterm's Alt was kept at Ctrl-Z";
    child.type("\x1b[99;5u");  // Ctrl-C
    EXPECT_EQ(child.finish(), "uncaught Interrupted 2");
    const std::string& sent = child.output();
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (auto at = sent.find(what); at != std::string::npos; at = sent.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("\x1b[?1036h"), 2U) << "asked at the start and after Ctrl-Z";
    EXPECT_EQ(count("\x1b[?1036s"), 2U);
    EXPECT_EQ(count("\x1b[?1036r"), 2U) << "given back at Ctrl-Z and at the end";
    EXPECT_EQ(count("\x1b[>1u"), 2U);
    EXPECT_EQ(count("\x1b[<u"), 2U);
    EXPECT_EQ(count("\x1b[?u"), 1U) << "asked once";
    EXPECT_LT(sent.rfind("\x1b[<u"), sent.rfind("\x1b[?1049l")) << "given back on another screen";
}

// The terminals asked to send Alt as an Esc before the key, and some that are not.
TEST(TerminalKeyModes, AltAsEscIsAskedOfXtermAndMlterm) {
    const std::pair<const char*, bool> cases[] = {
        {"xterm", true},           {"xterm-256color", true},         {"mlterm", true},
        {"mlterm-256color", true}, {"tmux-256color", false},         {"screen", false},
        {"linux", false},          {"rxvt-unicode-256color", false}, {"st-256color", false},
        {"xterm-kitty", false},    {"xterm-ghostty", false},
    };
    for (const auto& [type, asked] : cases) EXPECT_EQ(altAsEscOnRequest(type), asked) << type;
}

TEST(TerminalKeyModes, ReportedEscAndAltAreTwoKeys) {
    TerminalChild child(keysTypedDuringAWait);
    ASSERT_TRUE(child.waitFor('R'));
    ASSERT_NE(child.output().find("\x1b[?u"), std::string::npos);
    child.type("\x1b[?1u");
    ASSERT_TRUE(child.waitForOutput("\x1b[>1u"));
    child.type("\x1b[27u\x1b[109;3u\x1b[P");  // Esc, Alt-M and F1, all at once
    EXPECT_EQ(child.finish(), "1b 0032 003b ");
}

// The terminal is asked what it is; its answers, whenever they come, are no keys, and the
// 40-column screen is drawn on double-width lines where they name a terminal that draws them
// right. Inside tmux or screen nothing is asked and nothing drawn so.
struct Identity {
    const char* name;
    const char* tmux;  // TMUX, STY as set
    const char* sty;
    const char* term;  // TERM, when not xterm-256color
    const char* answers;
    bool asked;
    bool doubled;
};
class TerminalIdentity : public ::testing::TestWithParam<Identity> {};

TEST_P(TerminalIdentity, AnswersChooseTheLinesAndReachNoGame) {
    const Identity& c = GetParam();
    TerminalChild child([&c] {
        const auto set = [](const char* name, const char* value) {
            if (value != nullptr) {
                setenv(name, value, 1);
            } else {
                unsetenv(name);
            }
        };
        set("TMUX", c.tmux);
        set("STY", c.sty);
        if (c.term != nullptr) set("TERM", c.term);
        TextScreen screen;
        screen.setWidth(40);
        TerminalPlatform terminal(screen);
        start(terminal);
        screen.setCursor(5, 5);
        screen.printText("HELLO", false);
        terminal.waitUntil(terminal.now() + 100ms);
        ready();  // the first frame is out; the answers come now
        terminal.waitUntil(terminal.now() + 300ms);
        screen.setCursor(6, 5);
        screen.printText("AGAIN", false);
        const auto keys = pollAll(terminal);
        terminal.waitUntil(terminal.now() + 100ms);
        mark();
        terminal.stop();
        return hexKeys(keys);
    });
    ASSERT_TRUE(child.waitFor('R'));
    EXPECT_EQ(child.output().find("\x1b[>0q\x1b[>c") != std::string::npos, c.asked);
    // Nothing waited for an answer: the first frame is out without one.
    EXPECT_NE(child.output().find("H E L L O"), std::string::npos);
    EXPECT_EQ(child.output().find("\x1b#6"), std::string::npos);
    child.type(c.answers);
    child.type("a");
    ASSERT_TRUE(child.waitFor('M'));
    EXPECT_EQ(child.finish(), "61 ") << "answers are no keys";
    const std::string sent = child.sentBetween(0, 1);
    EXPECT_EQ(sent.find("\x1b#6") != std::string::npos, c.doubled) << sent;
    // Drawn anew either way: on double-width lines, or as before.
    EXPECT_NE(sent.find(c.doubled ? "HELLO" : "A G A I N"), std::string::npos) << sent;
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalIdentity,
    ::testing::Values(Identity{"xterm", nullptr, nullptr, nullptr,
                               "\x1bP>|XTerm(379)\x1b\\\x1b[>41;379;0c", true, true},
                      Identity{"konsole", nullptr, nullptr, nullptr,
                               "\x1bP>|Konsole 22.12.3\x1b\\\x1b[>1;115;0c", true, true},
                      Identity{"xterm_of_8_colours", nullptr, nullptr, "xterm",
                               "\x1bP>|XTerm(379)\x1b\\\x1b[>41;379;0c", true, false},
                      Identity{"mlterm", nullptr, nullptr, nullptr, "\x1b[>24;279;0c", true, true},
                      Identity{"kitty", nullptr, nullptr, nullptr,
                               "\x1bP>|kitty(0.26.5)\x1b\\\x1b[>1;4000;26c", true, false},
                      Identity{"vte", nullptr, nullptr, nullptr, "\x1b[>65;7006;1c", true, false},
                      Identity{"no_answer", nullptr, nullptr, nullptr, "", true, false},
                      Identity{"inside_tmux", "/tmp/tmux-0/default,1,0", nullptr, nullptr,
                               "\x1bP>|XTerm(379)\x1b\\\x1b[>41;379;0c", false, false},
                      Identity{"inside_screen", nullptr, "1.pts-0.host", nullptr, "\x1b[>24;279;0c",
                               false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// After a focus-in or Ctrl-L the whole picture is sent again from a cleared terminal, since
// another program may have written to it; Ctrl-L still reaches the game, a focus-in does not.
// An ordinary key redraws nothing.
struct Redraw {
    const char* name;
    const char* typed;
    const char* polled;
    bool redrawn;
};
class TerminalRedraw : public ::testing::TestWithParam<Redraw> {};

TEST_P(TerminalRedraw, DrawsEverythingAnewAfterAFocusInOrCtrlL) {
    const Redraw& c = GetParam();
    TerminalChild child([] {
        TextScreen screen;
        TerminalPlatform terminal(screen);
        start(terminal);
        screen.setCursor(5, 5);
        screen.printText("HELLO", false);
        terminal.waitUntil(terminal.now() + 100ms);
        mark();  // the typing comes now
        terminal.waitUntil(terminal.now() + 300ms);
        const auto keys = pollAll(terminal);
        terminal.waitUntil(terminal.now() + 100ms);  // the frame of the key's tick
        mark();
        terminal.stop();
        return hexKeys(keys);
    });
    ASSERT_TRUE(child.waitFor('M'));
    EXPECT_NE(child.output().find("H E L L O"), std::string::npos);
    child.type(c.typed);
    ASSERT_TRUE(child.waitFor('M'));
    EXPECT_EQ(child.finish(), c.polled);
    const std::string sent = child.sentBetween(0, 1);
    EXPECT_EQ(sent.find("\x1b[H\x1b[2J") != std::string::npos, c.redrawn) << sent;
    EXPECT_EQ(sent.find("H E L L O") != std::string::npos, c.redrawn) << sent;
}

INSTANTIATE_TEST_SUITE_P(Keys, TerminalRedraw,
                         ::testing::Values(Redraw{"focus_in", "\x1b[I", "", true},
                                           Redraw{"ctrl_l", "\x0c", "0c ", true},
                                           Redraw{"ordinary_key", "a", "61 ", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The scroll region, where one is set, is the whole terminal: a shorter one would scroll a part
// of it by itself.
TEST(TerminalStart, SetsNoScrollRegionShorterThanTheTerminal) {
    TerminalChild child([] {
        TextScreen screen;
        TerminalPlatform terminal(screen);
        start(terminal);
        terminal.waitUntil(terminal.now() + 100ms);
        terminal.stop();
        return std::string("done");
    });
    EXPECT_EQ(child.finish(), "done");
    const std::string& sent = child.output();
    for (std::size_t at = sent.find("\x1b["); at != std::string::npos;
         at = sent.find("\x1b[", at + 1)) {
        const std::size_t end = sent.find_first_not_of("0123456789;", at + 2);
        if (end == std::string::npos || sent[end] != 'r') continue;
        EXPECT_EQ(sent.substr(at, end + 1 - at), "\x1b[1;25r");
    }
}

// Swaps standard input for /dev/null for the life of the object.
class StandardInputFromNull {
public:
    StandardInputFromNull() : saved_(dup(STDIN_FILENO)) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        close(null);
    }
    ~StandardInputFromNull() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

TEST(TerminalStart, RefusesWhenStandardInputIsNoTerminal) {
    TextScreen screen;
    TerminalPlatform terminal(screen);
    StandardInputFromNull noTerminal;
    EXPECT_EQ(terminal.start().reason(), "standard input and output must be a terminal");
    terminal.stop();  // harmless when never started
    EXPECT_EQ(terminal.pollKey(), "");
}

}  // namespace
}  // namespace dunvik

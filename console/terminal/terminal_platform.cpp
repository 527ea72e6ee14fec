// The text screen in a real terminal through ncursesw, keys from it, and the real clock.
#include "console/terminal/terminal_platform.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "board/board.h"
#include "console/console_errors.h"
#include "console/terminal/cp437.h"
#include "console/terminal/key_decoder.h"
#include "console/terminal/screen_painter.h"

namespace dunvik {

// ---------------------------------------------------------------------------------------------
// Signals

namespace {

// Handlers can only reach plain globals. A handler records the signal and writes a byte to a
// pipe that every wait polls, so that the wait ends at once whichever thread took the signal.
volatile std::sig_atomic_t gEndSignal = 0;
volatile std::sig_atomic_t gResized = 0;
volatile std::sig_atomic_t gContinued = 0;
volatile std::sig_atomic_t gWakeFd = -1;
struct sigaction gCursesResize {};  // ncurses' own resize handler, still called first

void wake() {
    const int savedErrno = errno;
    const char byte = 0;
    if (gWakeFd >= 0 && write(gWakeFd, &byte, 1) < 0) {
        // A full pipe already holds a wake-up.
    }
    errno = savedErrno;
}

void onEndSignal(int signalNumber) {
    if (gEndSignal == 0) gEndSignal = signalNumber;
    wake();
}

void onResize(int signalNumber, siginfo_t* info, void* context) {
    if ((gCursesResize.sa_flags & SA_SIGINFO) != 0) {
        if (gCursesResize.sa_sigaction != nullptr) {
            gCursesResize.sa_sigaction(signalNumber, info, context);
        }
    } else if (gCursesResize.sa_handler != SIG_DFL && gCursesResize.sa_handler != SIG_IGN) {
        gCursesResize.sa_handler(signalNumber);
    }
    gResized = 1;
    wake();
}

// Back from a stop: the terminal has been someone else's, so the picture is drawn anew.
void onContinue(int) {
    gContinued = 1;
    wake();
}

constexpr std::array<int, 6> kHandledSignals = {SIGINT,   SIGTERM, SIGHUP,
                                                SIGWINCH, SIGTSTP, SIGCONT};

constexpr Nanoseconds kFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 60);
constexpr Nanoseconds kBlinkPhase = std::chrono::milliseconds(250);
constexpr Nanoseconds kNever = Nanoseconds::max();
constexpr int kEmptyReadsForHangUp = 3;

bool blinkOnAt(Nanoseconds t) {
    return (t / kBlinkPhase) % 2 == 0;
}
Nanoseconds nextBlinkToggle(Nanoseconds t) {
    return (t / kBlinkPhase + 1) * kBlinkPhase;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The platform

struct TerminalPlatform::Impl {
    TextScreen& screen;
    std::chrono::steady_clock::time_point origin;

    bool started = false;
    SCREEN* terminal = nullptr;
    std::unique_ptr<ScreenPainter> painter;
    termios savedModes{};
    bool haveSavedModes = false;
    std::array<struct sigaction, kHandledSignals.size()> savedActions{};
    int wakeRead = -1;
    int wakeWrite = -1;

    KeyDecoder decoder;
    KeyQueue keys;
    std::optional<Nanoseconds> idleLimit;
    Nanoseconds nextFrameAt{0};
    bool inputReady = false;
    int emptyReads = 0;
    bool terminalGone = false;

    Impl(TextScreen& s, std::chrono::steady_clock::time_point o) : screen(s), origin(o) {}

    Nanoseconds now() const { return std::chrono::steady_clock::now() - origin; }

    Status start() {
        if (started) return {};
        if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
            return Failure{"standard input and output must be a terminal"};
        }
        haveSavedModes = tcgetattr(STDIN_FILENO, &savedModes) == 0;
        std::setlocale(LC_ALL, "");
        std::setlocale(LC_NUMERIC, "C");  // numbers on screen never take a decimal comma
        const bool unicode = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

        for (std::size_t i = 0; i < kHandledSignals.size(); ++i) {
            sigaction(kHandledSignals[i], nullptr, &savedActions[i]);
        }
        std::array<int, 2> pipeEnds{};
        if (pipe2(pipeEnds.data(), O_NONBLOCK | O_CLOEXEC) != 0) {
            return Failure{std::string("cannot create a pipe: ") + std::strerror(errno)};
        }
        wakeRead = pipeEnds[0];
        wakeWrite = pipeEnds[1];

        terminal = newterm(nullptr, stdout, stdin);
        if (terminal == nullptr) {
            closeWakePipe();
            const char* type = std::getenv("TERM");
            return Failure{std::string("cannot use the terminal type ") +
                           (type != nullptr ? type : "(none)")};
        }
        set_term(terminal);
        decoder.setUp();
        nodelay(stdscr, TRUE);
        curs_set(0);
        leaveok(stdscr, TRUE);
        painter = makePainter(unicode);

        installHandlers();
        keys.clear();
        nextFrameAt = Nanoseconds{0};
        inputReady = false;
        emptyReads = 0;
        terminalGone = false;
        started = true;
        // No frame yet: the first one shows the game's first screen, not an empty one.
        return {};
    }

    // The painter writes the frames itself; ncurses keeps the keys and the terminal's modes.
    std::unique_ptr<ScreenPainter> makePainter(bool unicode) const {
        ScreenPainter::Setup setup;
        setup.unicode = unicode;
        setup.output = STDOUT_FILENO;
        setup.size = [] { return TerminalSize{LINES, COLS}; };
        setup.banner = kBanner;
        return std::make_unique<ScreenPainter>(screen, std::move(setup));
    }

    // After newterm, so that these replace the handlers ncurses put in.
    void installHandlers() {
        gEndSignal = 0;
        gResized = 0;
        gContinued = 0;
        gWakeFd = wakeWrite;
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        action.sa_handler = onEndSignal;
        for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
            sigaction(signalNumber, &action, nullptr);
        }
        struct sigaction resize {};
        sigemptyset(&resize.sa_mask);
        resize.sa_flags = SA_RESTART | SA_SIGINFO;
        resize.sa_sigaction = onResize;
        sigaction(SIGWINCH, &resize, &gCursesResize);
        struct sigaction resume {};
        sigemptyset(&resume.sa_mask);
        resume.sa_flags = SA_RESTART;
        resume.sa_handler = onContinue;
        sigaction(SIGCONT, &resume, nullptr);
    }

    void stop() {
        if (!started) return;
        started = false;
        // Ctrl-C, SIGTERM and SIGHUP keep their handlers, which only take note, until the
        // terminal is back: a second Ctrl-C on the way out must not kill the program while the
        // terminal is still in the game's modes.
        for (std::size_t i = 0; i < kHandledSignals.size(); ++i) {
            if (!isEndSignal(kHandledSignals[i])) {
                sigaction(kHandledSignals[i], &savedActions[i], nullptr);
            }
        }
        painter.reset();
        keypad(stdscr, FALSE);
        curs_set(1);
        endwin();
        delscreen(terminal);
        terminal = nullptr;
        if (haveSavedModes) tcsetattr(STDIN_FILENO, TCSADRAIN, &savedModes);
        std::fflush(stdout);
        for (std::size_t i = 0; i < kHandledSignals.size(); ++i) {
            if (isEndSignal(kHandledSignals[i])) {
                sigaction(kHandledSignals[i], &savedActions[i], nullptr);
            }
        }
        gWakeFd = -1;
        closeWakePipe();
    }

    static bool isEndSignal(int signalNumber) {
        return signalNumber == SIGINT || signalNumber == SIGTERM || signalNumber == SIGHUP;
    }

    void closeWakePipe() {
        if (wakeRead >= 0) close(wakeRead);
        if (wakeWrite >= 0) close(wakeWrite);
        wakeRead = wakeWrite = -1;
    }

    void throwIfInterrupted() const {
        if (gEndSignal != 0) throw Interrupted{gEndSignal};
        if (terminalGone) throw Interrupted{SIGHUP};
    }

    // At most one frame per interval; nothing at all when nothing visible changed.
    void present() {
        const Nanoseconds t = now();
        const bool blinkOn = blinkOnAt(t);
        if (!painter->needsPaint(blinkOn) || t < nextFrameAt) return;
        painter->paint(blinkOn);
        nextFrameAt = t + kFrameInterval;
    }

    // The moment the next wait must end by: `when`, the next frame due, or the next blink;
    // kNever when nothing is due at all.
    Nanoseconds nextDeadline(Nanoseconds t, Nanoseconds when) const {
        Nanoseconds deadline = when;
        if (painter->needsPaint(blinkOnAt(t))) deadline = std::min(deadline, nextFrameAt);
        if (painter->blinking()) deadline = std::min(deadline, nextBlinkToggle(t));
        return std::max(deadline, t);
    }

    // Sleeps until input, a signal or the deadline (kNever: no timeout at all).
    void waitForEvent(Nanoseconds t, Nanoseconds deadline) {
        std::array<pollfd, 2> fds = {pollfd{STDIN_FILENO, POLLIN, 0}, pollfd{wakeRead, POLLIN, 0}};
        const Nanoseconds timeout = deadline - t;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
        const timespec limit{static_cast<time_t>(seconds.count()),
                             static_cast<long>((timeout - seconds).count())};
        if (ppoll(fds.data(), fds.size(), deadline == kNever ? nullptr : &limit, nullptr) <= 0) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            std::array<char, 64> drain{};
            while (read(wakeRead, drain.data(), drain.size()) > 0) {
            }
        }
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            terminalGone = true;
        } else if ((fds[0].revents & POLLIN) != 0) {
            inputReady = true;
        }
    }

    // Everything the terminal has sent so far, into the key buffer.
    void readInput() {
        // Bounded so that a flood of input cannot hold up the frames.
        std::vector<CursesInput> read;
        for (int i = 0; i < 256; ++i) {
            wint_t value = 0;
            const int status = get_wch(&value);
            if (status == ERR) break;
            read.push_back({status, static_cast<unsigned int>(value)});
        }
        const int received = static_cast<int>(read.size());
        for (TerminalInput& input : decoder.decode(read)) {
            switch (input.kind) {
                case TerminalInput::kKey:
                    keys.push(std::move(input.key));
                    break;
                case TerminalInput::kResize:
                    painter->invalidate();
                    break;
                case TerminalInput::kPause:
                case TerminalInput::kFocusLost:
                case TerminalInput::kFocusGained:
                    break;
            }
        }
        if (inputReady) {
            // Readable yet nothing to read, again and again: the terminal has gone away.
            emptyReads = received == 0 ? emptyReads + 1 : 0;
            if (emptyReads >= kEmptyReadsForHangUp) terminalGone = true;
            inputReady = false;
        }
        if (gResized != 0) {
            gResized = 0;
            followTerminalSize();
        }
        if (gContinued != 0) {
            gContinued = 0;
            painter->invalidate();
        }
    }

    // For when ncurses did not catch the resize itself (its handler was not installed).
    void followTerminalSize() const {
        winsize size{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
            return;
        }
        if (size.ws_row != LINES || size.ws_col != COLS) {
            resize_term(size.ws_row, size.ws_col);
            painter->invalidate();
        }
    }

    // Presents and reads input until `when`.
    void pump(Nanoseconds when) {
        for (;;) {
            throwIfInterrupted();
            present();
            readInput();
            throwIfInterrupted();
            const Nanoseconds t = now();
            if (t >= when) return;
            waitForEvent(t, nextDeadline(t, when));
        }
    }

    // Never waits and never paints: the frame of a tick is shown at the tick's wait, so the
    // player and the enemies change on the terminal together.
    std::string pollKey() {
        if (!started) return "";
        throwIfInterrupted();
        readInput();
        throwIfInterrupted();
        return keys.pop();
    }

    // Shows the screen, then sleeps until a key, a signal, or the next frame or blink is due;
    // with nothing blinking that may be forever, which costs nothing.
    void idle() {
        if (!started) return;
        const Nanoseconds limit = idleLimit ? now() + *idleLimit : kNever;
        throwIfInterrupted();
        present();
        readInput();
        throwIfInterrupted();
        if (!keys.empty()) return;
        const Nanoseconds t = now();
        waitForEvent(t, nextDeadline(t, limit));
        // What came is shown by the next wait: prompts print their text again before it.
        readInput();
        throwIfInterrupted();
    }

    void waitUntil(Nanoseconds when) {
        if (!started) {
            std::this_thread::sleep_until(origin + when);
            return;
        }
        pump(when);
    }
};

TerminalPlatform::TerminalPlatform(TextScreen& screen) : origin_(std::chrono::steady_clock::now()) {
    impl_ = std::make_unique<Impl>(screen, origin_);
}

TerminalPlatform::~TerminalPlatform() {
    stop();
}

Status TerminalPlatform::start() {
    return impl_->start();
}
void TerminalPlatform::stop() {
    impl_->stop();
}
std::string TerminalPlatform::pollKey() {
    return impl_->pollKey();
}
void TerminalPlatform::idle() {
    impl_->idle();
}
void TerminalPlatform::setIdleLimit(std::optional<Nanoseconds> limit) {
    impl_->idleLimit = limit;
}
Nanoseconds TerminalPlatform::now() {
    return impl_->now();
}
void TerminalPlatform::waitUntil(Nanoseconds when) {
    impl_->waitUntil(when);
}

int TerminalPlatform::timeOfDaySeconds() {
    timespec realTime{};
    clock_gettime(CLOCK_REALTIME, &realTime);
    return dunvik::timeOfDaySeconds(realTime);
}

int timeOfDaySeconds(const timespec& realTime) {
    // Rounded to the nearest second, as the clock reads it; a half rounds up.
    const std::time_t seconds = realTime.tv_sec + (realTime.tv_nsec >= 500'000'000 ? 1 : 0);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return 0;
    return local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
}

}  // namespace dunvik

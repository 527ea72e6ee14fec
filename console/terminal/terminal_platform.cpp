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
#include "console/pause_note.h"
#include "console/terminal/capabilities.h"
#include "console/terminal/cp437.h"
#include "console/terminal/key_decoder.h"
#include "console/terminal/screen_painter.h"
#include "console/terminal/start_up_memory.h"
#include "console/terminal/terminal_reports.h"

namespace dunvik {

// ---------------------------------------------------------------------------------------------
// Signals

namespace {

// The terminal's size as the kernel knows it; ncurses keeps only one line of its own.
TerminalSize terminalSize() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        return TerminalSize{LINES, COLS};
    }
    return TerminalSize{size.ws_row, size.ws_col};
}

// ncurses reads the keys and keeps the terminal's modes; the painter writes every frame. Told the
// screen is one column wide, it keeps a column of each of its three screens instead of three
// full-size copies it would never draw. It is told the true number of lines: it sets the
// terminal's scroll region to its screen's, and a region shorter than the terminal would
// scroll that part of it by itself. The terminal's own capabilities are untouched.
SCREEN* newTerminalForKeys(TerminalSize size) {
    const char* names[] = {"LINES", "COLUMNS"};
    const std::array<std::string, 2> told = {std::to_string(std::max(size.lines, 1)), "1"};
    std::array<std::optional<std::string>, 2> saved;
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (const char* value = std::getenv(names[i])) saved[i] = value;
        setenv(names[i], told[i].c_str(), 1);
    }
    SCREEN* terminal = newterm(nullptr, stdout, stdin);
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i]) {
            setenv(names[i], saved[i]->c_str(), 1);
        } else {
            unsetenv(names[i]);
        }
    }
    return terminal;
}

// Handlers can only reach plain globals. A handler records the signal and writes a byte to a
// pipe that every wait polls, so that the wait ends at once whichever thread took the signal.
volatile std::sig_atomic_t gEndSignal = 0;
volatile std::sig_atomic_t gResized = 0;
volatile std::sig_atomic_t gContinued = 0;
volatile std::sig_atomic_t gStopAsked = 0;
volatile std::sig_atomic_t gWakeFd = -1;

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

// ncurses is not told: its screens stay one column (see newTerminalForKeys), and the painter
// reads the new size itself.
void onResize(int) {
    gResized = 1;
    wake();
}

// Ctrl-Z: the game stops itself at its next wait or poll, once the terminal is given back.
void onStopAsked(int) {
    gStopAsked = 1;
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
// The game takes keys only when it polls, at the end of its waits, so a wait no longer than this
// wakes for the first key only (to tell an Esc from Alt by when it came) and lets the rest wait
// for its end instead of waking for each: longer ones wake for every key, so that a pause is
// never kept waiting long.
constexpr Nanoseconds kKeysMayWait = std::chrono::milliseconds(250);
constexpr Nanoseconds kNever = Nanoseconds::max();
constexpr int kEmptyReadsForHangUp = 3;
// After a key has ended a pause, a terminal made large enough again does not pause the game
// again for this long: the player is at the keyboard, and the report of a size is late (a
// terminal may pass resizes on to the game well after they were made, tmux for one).
constexpr Nanoseconds kWentOnLately = std::chrono::milliseconds(1500);
// How long the rest of a sequence cut short is waited for, counted from when its start came.
constexpr Nanoseconds kRestWait = std::chrono::milliseconds(KeySplitter::kRestWaitMs);

// Terminals that tell when they gain and lose the focus once asked to (no terminfo entry of
// Debian's names the request yet).
bool reportsFocus() {
    const char* type = std::getenv("TERM");
    if (type == nullptr) return false;
    const std::string_view name(type);
    for (const std::string_view kin : {"xterm", "tmux", "rxvt", "alacritty", "foot", "kitty"}) {
        if (name.substr(0, kin.size()) == kin) return true;
    }
    return false;
}

bool xtermLike() {
    const char* type = std::getenv("TERM");
    return type != nullptr && altAsEscOnRequest(type);
}

// Terminals that may report keys unambiguously are asked whether they can; the Linux console
// cannot, and takes no questions.
bool mayReportKeys() {
    const char* type = std::getenv("TERM");
    return type != nullptr && std::string_view(type).substr(0, 5) != "linux";
}

// Terminals that take questions are asked what they are (the double-width lines follow from
// the answer), but not inside tmux or screen, which answer for themselves.
bool mayAskWhatTerminal() {
    return mayReportKeys() &&
           !insideMultiplexer(std::getenv("TMUX"), std::getenv("STY"), std::getenv("TERM"));
}

bool blinkOnAt(Nanoseconds t) {
    return (t / kBlinkPhase) % 2 == 0;
}
Nanoseconds nextBlinkToggle(Nanoseconds t) {
    return (t / kBlinkPhase + 1) * kBlinkPhase;
}

}  // namespace

namespace {

// Standard output goes to /dev/null for the life of the object, when asked.
class OutputDiscarded {
public:
    explicit OutputDiscarded(bool discard) {
        if (!discard) return;
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
        if (null >= 0) close(null);
    }
    ~OutputDiscarded() {
        if (saved_ < 0) return;
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    OutputDiscarded(const OutputDiscarded&) = delete;
    OutputDiscarded& operator=(const OutputDiscarded&) = delete;

private:
    int saved_ = -1;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The platform

struct TerminalPlatform::Impl {
    TextScreen& screen;
    // The game's time: it stands still while the game is stopped, paused or too small to play.
    StoppableTime& time;

    bool started = false;
    SCREEN* terminal = nullptr;
    std::unique_ptr<ScreenPainter> painter;
    termios savedModes{};
    bool haveSavedModes = false;
    std::array<struct sigaction, kHandledSignals.size()> savedActions{};
    int wakeRead = -1;
    int wakeWrite = -1;
    // The terminal again, opened apart for the frames so that they can be written without
    // blocking; standard output itself, shared with the shell, stays as it is.
    int frameOutput = -1;

    KeyDecoder decoder;
    KeySplitter splitter;
    // What a read gave, kept from read to read so that a key costs no allocation.
    std::vector<CursesInput> split;
    std::vector<TerminalInput> decoded;
    KeyQueue keys;
    std::optional<Nanoseconds> idleLimit;
    Nanoseconds nextFrameAt{0};
    bool inputReady = false;
    // The last read stopped at its bound with input still waiting in ncurses or the terminal.
    bool moreInput = false;
    // Since when the terminal has not been watched for input (a tick's wait sleeps through keys
    // after the first): what a read then finds may have come at any moment since.
    std::optional<Nanoseconds> unwatchedSince;
    // When the start of a sequence or an Esc kept back by the splitter came.
    Nanoseconds pendingSince{0};
    // A wait woke for keys since the game last polled: the rest wait for the poll.
    bool keysSincePoll = false;
    // Q or Esc in the pause: the program ends at the next check.
    bool quitAsked = false;
    // A note stands until any key (the end of a replay), which is then noted here.
    bool awaitingAnyKey = false;
    bool anyKeyCame = false;
    // Kept from the last resize, so that painting asks the kernel nothing.
    TerminalSize size{};
    int emptyReads = 0;
    bool terminalGone = false;
    bool paused = false;
    Note standingNote;  // shown whenever no other note is
    // What the pause explains of the board, asked as it begins; none at a prompt.
    std::function<std::optional<BoardLegend>()> legendSource;
    std::optional<BoardLegend> pauseLegend;
    bool legendShown = true;  // the player's choice, kept from pause to pause
    // The game waits at a prompt (it idles) rather than plays (it waits for a time): there is no
    // play to hold, so nothing pauses it but the player.
    bool atPrompt = true;
    // When a key last ended a pause (real time).
    std::optional<Nanoseconds> wentOnAt;
    bool focusReports = false;
    bool altAsEsc = false;       // xterm's Alt sends an Esc before the key while the game runs
    bool askKeyReports = false;  // the question of unambiguous key reports is yet to be asked
    bool keyReports = false;     // the terminal reports keys unambiguously while the game runs
    // The terminal has been asked what it is and has not answered yet; its name and version
    // come before its device attributes, which every terminal asked answers.
    bool askedWhatTerminal = false;
    std::string terminalVersion;

    bool themeColours = false;  // the colour screen in the theme's 16 colours

    Impl(TextScreen& s, StoppableTime& t, bool theme) : screen(s), time(t), themeColours(theme) {}
    std::function<void()> beforeStop;

    Nanoseconds now() const { return time.now(); }
    // Frames and blinking keep real time, still or not.
    Nanoseconds realNow() const { return time.sinceOrigin(); }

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

        if (Status usable = checkTerminalType(); !usable) {
            closeWakePipe();
            return usable;
        }
        terminal = newTerminalForKeys(terminalSize());
        if (terminal == nullptr) {
            closeWakePipe();
            const char* type = std::getenv("TERM");
            return Failure{std::string("cannot use the terminal type ") +
                           (type != nullptr ? type : "(none)")};
        }
        set_term(terminal);
        decoder.setUp();
        splitter.setUp();
        nodelay(stdscr, TRUE);
        const bool cursorHidden = curs_set(0) != ERR;
        leaveok(stdscr, TRUE);
        turnFlowControlOff();
        size = terminalSize();
        frameOutput = openFrameOutput();
        painter = makePainter(unicode, cursorHidden);
        focusReports = reportsFocus();
        askForFocusReports(true);
        altAsEsc = xtermLike();
        askKeyReports = mayReportKeys();
        keyReports = false;
        decoder.reportKeys(false);
        askForKeyModes(true);
        askWhatTerminal();

        installHandlers();
        keys.clear();
        nextFrameAt = Nanoseconds{0};
        inputReady = false;
        unwatchedSince.reset();
        keysSincePoll = false;
        quitAsked = false;
        awaitingAnyKey = false;
        emptyReads = 0;
        terminalGone = false;
        paused = false;
        atPrompt = true;
        wentOnAt.reset();
        started = true;
        releaseStartUpMemory();
        // No frame yet: the first one shows the game's first screen, not an empty one.
        return {};
    }

    // The painter writes the frames itself; ncurses keeps the keys and the terminal's modes.
    std::unique_ptr<ScreenPainter> makePainter(bool unicode, bool cursorHidden) const {
        ScreenPainter::Setup setup;
        setup.cursorHidden = cursorHidden;
        setup.unicode = unicode;
        setup.output = frameOutput >= 0 ? frameOutput : STDOUT_FILENO;
        setup.interrupted = [] { return gEndSignal != 0; };
        setup.size = [this] { return size; };
        setup.banner = kBanner;
        setup.themeColours = themeColours;
        return std::make_unique<ScreenPainter>(screen, std::move(setup));
    }

    // The terminal on standard output, opened anew without blocking; -1 when it cannot be.
    static int openFrameOutput() {
        std::array<char, 256> name{};
        if (ttyname_r(STDOUT_FILENO, name.data(), name.size()) != 0) return -1;
        return open(name.data(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }

    // Whether the terminal takes output within a moment. One that does not after an ending
    // signal (its window frozen, say) is sent nothing more: waiting for it would keep the game
    // from ending.
    static bool takesOutput() {
        constexpr int kWaitMs = 100;
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        return poll(&out, 1, kWaitMs) > 0 && (out.revents & POLLOUT) != 0;
    }

    // Ctrl-S and Ctrl-Q reach the game as keys (Ctrl-S pauses it) instead of stopping and
    // starting the terminal's output; Ctrl-C still interrupts.
    static void turnFlowControlOff() {
        termios modes{};
        if (tcgetattr(STDIN_FILENO, &modes) != 0) return;
        modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
        tcsetattr(STDIN_FILENO, TCSANOW, &modes);
        def_prog_mode();  // kept by ncurses through endwin and back
    }

    void askForFocusReports(bool on) const {
        if (!focusReports) return;
        const std::string_view request = on ? "\033[?1004h" : "\033[?1004l";
        if (write(STDOUT_FILENO, request.data(), request.size()) < 0) {
            // Without them the game simply does not pause on losing the focus.
        }
    }

    // Keys as they were typed: Alt as an Esc before the key in xterm (its setting kept and given
    // back), and in terminals that offer it the keyboard protocol that tells Esc, Alt and Pause
    // apart exactly (asked for once; the answer turns it on). Given back before the terminal is:
    // the protocol's setting belongs to the screen it was made on.
    void askForKeyModes(bool on) {
        std::string request;
        if (altAsEsc) {
            request +=
                on ? "\033[?1036s\033[?1039s\033[?1036h\033[?1039h" : "\033[?1036r\033[?1039r";
        }
        if (keyReports) {
            request += on ? "\033[>1u" : "\033[<u";
        } else if (on && askKeyReports) {
            request += "\033[?u";
            askKeyReports = false;
        }
        send(request);
    }

    // Its name and version (XTVERSION), then its device attributes. The answers come with the
    // keys; until then, and where none comes, the picture is drawn without double-width lines.
    void askWhatTerminal() {
        askedWhatTerminal = mayAskWhatTerminal();
        terminalVersion.clear();
        if (askedWhatTerminal) send("\033[>0q\033[>c");
    }

    void takeAnswer(const TerminalInput& input) {
        if (!askedWhatTerminal) return;
        if (input.kind == TerminalInput::kTerminalVersion) {
            terminalVersion = input.key;
            return;
        }
        askedWhatTerminal = false;
        painter->useDoubleWidthLines(
            drawsDoubleWidthLines(terminalVersion, input.key, tigetnum("colors")));
    }

    static void send(std::string_view request) {
        if (!request.empty() && write(STDOUT_FILENO, request.data(), request.size()) < 0) {
            // Without them keys are read as the terminal sends them by default.
        }
    }

    // The terminal can report keys unambiguously: from now on it does.
    void useKeyReports() {
        if (keyReports) return;
        keyReports = true;
        decoder.reportKeys(true);
        send("\033[>1u");
    }

    // After newterm, so that these replace the handlers ncurses put in.
    void installHandlers() {
        gEndSignal = 0;
        gResized = 0;
        gContinued = 0;
        gStopAsked = 0;
        gWakeFd = wakeWrite;
        for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) handle(signalNumber, onEndSignal);
        handle(SIGWINCH, onResize);
        handle(SIGCONT, onContinue);
        handle(SIGTSTP, onStopAsked);
    }

    static void handle(int signalNumber, void (*handler)(int)) {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        action.sa_handler = handler;
        sigaction(signalNumber, &action, nullptr);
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
        const bool stalled = gEndSignal != 0 && !takesOutput();
        if (!stalled) {
            askForFocusReports(false);
            askForKeyModes(false);
        }
        painter.reset();  // its frames are dropped by then, once stalled
        if (frameOutput >= 0) close(frameOutput);
        frameOutput = -1;
        {
            // ncurses writes what it gives back to standard output, and waits for it.
            const OutputDiscarded discarded(stalled);
            keypad(stdscr, FALSE);
            curs_set(1);
            endwin();
            delscreen(terminal);
        }
        terminal = nullptr;
        if (haveSavedModes) {
            tcsetattr(STDIN_FILENO, stalled ? TCSANOW : TCSADRAIN, &savedModes);
        }
        if (!stalled) std::fflush(stdout);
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

    void throwIfInterrupted() {
        if (gEndSignal != 0) throw Interrupted{gEndSignal};
        if (terminalGone) throw Interrupted{SIGHUP};
        if (quitAsked) {
            quitAsked = false;  // the way out may wait (the farewell) and must not end here
            throw QuitAsked{};
        }
    }

    // At most one frame per interval; nothing at all when nothing visible changed.
    void present() {
        const Nanoseconds t = realNow();
        const bool blinkOn = blinkOnAt(t);
        if (!painter->needsPaint(blinkOn) || t < nextFrameAt) return;
        painter->paint(blinkOn);
        nextFrameAt = t + kFrameInterval;
    }

    // The moment (real time) the next wait must end by: `when`, the next frame due, or the next
    // blink; kNever when nothing is due at all.
    Nanoseconds nextDeadline(Nanoseconds t, Nanoseconds when) const {
        Nanoseconds deadline = when;
        if (painter->needsPaint(blinkOnAt(t))) deadline = std::min(deadline, nextFrameAt);
        if (painter->blinking()) deadline = std::min(deadline, nextBlinkToggle(t));
        return std::max(deadline, t);
    }

    // Sleeps until a signal, the deadline (kNever: no timeout at all) or input. A wait that
    // lets keys wait for its end does not watch the terminal while it sleeps (even a watch for a
    // hang-up alone is woken by keys) and looks at it once on waking instead.
    void waitForEvent(Nanoseconds t, Nanoseconds deadline, bool keysWake = true) {
        keysWake = keysWake || deadline == kNever;
        if (!keysWake && !unwatchedSince) unwatchedSince = t;
        std::array<pollfd, 2> fds = {pollfd{keysWake ? STDIN_FILENO : -1, POLLIN, 0},
                                     pollfd{wakeRead, POLLIN, 0}};
        const Nanoseconds timeout = deadline - t;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
        const timespec limit{static_cast<time_t>(seconds.count()),
                             static_cast<long>((timeout - seconds).count())};
        const bool woken =
            ppoll(fds.data(), fds.size(), deadline == kNever ? nullptr : &limit, nullptr) > 0;
        if (woken && (fds[1].revents & POLLIN) != 0) {
            std::array<char, 64> drain{};
            while (read(wakeRead, drain.data(), drain.size()) > 0) {
            }
        }
        if (!keysWake) {
            fds[0] = pollfd{STDIN_FILENO, POLLIN, 0};
            if (poll(fds.data(), 1, 0) <= 0) {
                unwatchedSince.reset();  // nothing came while it slept
                return;
            }
        } else if (!woken) {
            return;
        }
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            terminalGone = true;
        } else if ((fds[0].revents & POLLIN) != 0) {
            inputReady = true;
        }
    }

    // Everything the terminal has sent so far, into the key buffer. Only a wait learns that
    // input arrived, so a poll between waits costs no system call: every prompt idles and every
    // tick waits before it polls again, so no key waits longer than that for its turn. With
    // `restWait`, a sequence or an Esc cut short by the read is waited for until it is whole or
    // has stood alone long enough; without, a wait watching the terminal does that.
    void readInput(bool restWait) {
        if (gStopAsked != 0) suspend();
        const bool ready = inputReady || (moreInput && readable(0));
        moreInput = false;
        const std::size_t received = ready ? readSome() : 0;
        // The rest of a sequence cut short by the read comes at once, or it was an Esc alone.
        while (!moreInput && splitter.pending()) {
            const Nanoseconds waited = realNow() - pendingSince;
            if (waited >= kRestWait) {
                flushPending();
            } else if (restWait) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(kRestWait - waited).count();
                if (!readable(static_cast<int>(left))) {
                    flushPending();
                } else if (readSome() > 0) {
                    continue;
                }
            }
            break;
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

    // One read of what waits (bounded, so that a flood of input cannot hold up the frames),
    // split and handed on; ncurses would make two system calls a byte.
    std::size_t readSome() {
        std::array<char, 256> bytes;  // only what the read fills is looked at
        const ssize_t n = ::read(STDIN_FILENO, bytes.data(), bytes.size());
        const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
        moreInput = count == bytes.size();
        if (count == 0) return 0;
        const Nanoseconds at = realNow();
        const Nanoseconds from = std::min(unwatchedSince.value_or(at), at);
        unwatchedSince.reset();
        keysSincePoll = true;
        // What was kept back came too long before these bytes to be one key with them: an Esc
        // typed alone, and then another key.
        if (splitter.pending() && from - pendingSince > kRestWait) flushPending();
        const bool continued = splitter.pending();
        splitter.take({bytes.data(), count}, split);
        deliver(from, at);
        if (splitter.pending() && !continued) pendingSince = at;
        return count;
    }

    void flushPending() {
        splitter.flush(split);
        deliver(pendingSince, pendingSince);
    }

    // What the splitter gave, decoded on its own: an Esc in it is Alt only with what came with it.
    void deliver(Nanoseconds from, Nanoseconds by) {
        decoded.clear();
        decoder.decode(split, decoded);
        split.clear();
        for (TerminalInput& input : decoded) take(input, from, by);
    }

    void take(TerminalInput& input, Nanoseconds from, Nanoseconds by) {
        if (input.kind == TerminalInput::kKeyReports) {
            useKeyReports();
            return;
        }
        if (input.kind == TerminalInput::kTerminalVersion ||
            input.kind == TerminalInput::kDeviceAttributes) {
            takeAnswer(input);
            return;
        }
        // Reported keys reach the game as keys, not as the signals the terminal's driver makes
        // of them otherwise: Ctrl-C and Ctrl-Z do what they always do.
        if (input.kind == TerminalInput::kKey && (input.key == "\x03" || input.key == "\x1a")) {
            raise(input.key == "\x03" ? SIGINT : SIGTSTP);
            return;
        }
        if (input.kind == TerminalInput::kResize) {
            painter->invalidate();
        } else if (painter->showsSizeMessage()) {
            // Typed blind: the game is not shown, so nothing typed is its. What the terminal
            // shows decides, not a size learnt since: a key typed at the picture is the game's.
        } else if (awaitingAnyKey) {
            if (input.kind == TerminalInput::kFocusGained) painter->invalidate();
            anyKeyCame = anyKeyCame || input.kind == TerminalInput::kKey ||
                         input.kind == TerminalInput::kPause;
        } else if (input.kind == TerminalInput::kFocusLost) {
            if (!atPrompt) setPaused(true);
        } else if (input.kind == TerminalInput::kFocusGained) {
            // The pause lasts until a key. Another program may have written to the terminal
            // meanwhile: the picture is drawn anew.
            painter->invalidate();
        } else if (paused) {
            const bool key = input.kind == TerminalInput::kKey;
            if (key && pauseLegend && isPauseLegendKey(input.key)) {
                legendShown = !legendShown;
                showPauseNote();
            } else if (key && input.key == kRedrawKey) {
                painter->invalidate();  // another program's text goes; the pause stays
            } else {
                // The key that goes on is not the game's.
                if (key && isPauseQuitKey(input.key)) quitAsked = true;
                setPaused(false);
                wentOnAt = realNow();
            }
        } else if (input.kind == TerminalInput::kPause) {
            setPaused(true);
        } else {
            if (input.key == kRedrawKey) painter->invalidate();  // and play still gets it
            keys.push(std::move(input.key), from, by);
        }
    }

    static bool readable(int milliseconds) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        return poll(&input, 1, milliseconds) > 0 && (input.revents & POLLIN) != 0;
    }

    void setPaused(bool on) {
        paused = on;
        pauseLegend.reset();
        if (on && !atPrompt && legendSource) pauseLegend = legendSource();
        if (on) {
            showPauseNote();
        } else {
            painter->setNote(standingNote);
        }
    }

    void showPauseNote() {
        painter->setNote(pauseNote(pauseLegend ? &*pauseLegend : nullptr, legendShown));
    }

    // Whether the game's time stands still now: paused, or no picture to play on.
    bool standStill() {
        const bool still = paused || painter->tooSmall();
        time.standStill(still);
        return still;
    }

    // Ctrl-Z: the terminal as it was found, the stop, and after fg the game's terminal and
    // picture again. The game's time stands still meanwhile.
    void suspend() {
        gStopAsked = 0;
        time.standStill(true);
        if (beforeStop) beforeStop();
        // The rest of the job (the shell that started the game, say) stopped at once, and the
        // shell may have taken the terminal back already: giving back its modes and screen
        // must not stop the game half-way as a background job touching the terminal.
        struct sigaction ignore {};
        struct sigaction ttou {};
        sigemptyset(&ignore.sa_mask);
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGTTOU, &ignore, &ttou);
        askForFocusReports(false);
        askForKeyModes(false);
        painter->restore();
        endwin();
        std::fflush(stdout);
        sigaction(SIGTTOU, &ttou, nullptr);
        struct sigaction defaultStop {};
        struct sigaction ours {};
        sigemptyset(&defaultStop.sa_mask);
        defaultStop.sa_handler = SIG_DFL;
        sigaction(SIGTSTP, &defaultStop, &ours);
        sigset_t stopOnly;
        sigset_t mask;
        sigemptyset(&stopOnly);
        sigaddset(&stopOnly, SIGTSTP);
        pthread_sigmask(SIG_UNBLOCK, &stopOnly, &mask);
        raise(SIGTSTP);  // stopped here until fg
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        sigaction(SIGTSTP, &ours, nullptr);
        doupdate();  // ncurses takes the terminal again: the game's modes and screen
        askForFocusReports(true);
        askForKeyModes(true);
        followTerminalSize();  // it may have been resized while stopped
        moreInput = true;      // and keys typed then wait
        gContinued = 0;
        // The player comes back to a still game, not a running one.
        if (!awaitingAnyKey && !atPrompt) setPaused(true);
        standStill();
    }

    // The painter is told the new size and draws everything again. A terminal made large
    // enough again shows the game paused, so that it does not run on under a player who was
    // busy with the window; at a prompt, or just after the player went on from a pause, it only
    // shows the picture again.
    void followTerminalSize() {
        const bool wasTooSmall = painter->tooSmall();
        size = terminalSize();
        painter->invalidate();
        if (!wasTooSmall || painter->tooSmall() || awaitingAnyKey || atPrompt || paused) return;
        if (wentOnAt && realNow() - *wentOnAt < kWentOnLately) return;
        setPaused(true);
    }

    // Presents and reads input until `when` of the game's time, which does not pass while the
    // game stands still. Keys typed in the last stretch of it are read at its end, when the
    // game polls: a tick sleeps once, however many keys come.
    void pump(Nanoseconds when) {
        atPrompt = false;
        for (;;) {
            throwIfInterrupted();
            present();
            readInput(false);
            throwIfInterrupted();
            const bool still = standStill();
            const Nanoseconds left = when - now();
            if (!still && left <= Nanoseconds{0}) return;
            const Nanoseconds real = realNow();
            // Keys are read as they come, so that an Esc and the key after it are told apart by
            // when they came; after one wake for keys before the game polls, the rest wait for
            // its poll, unless an Esc or a sequence waits to be told whole or alone.
            Nanoseconds deadline = nextDeadline(real, still ? kNever : real + left);
            // Still, nothing polls: an Esc alone must be told by the wait (it may leave the pause).
            if (still && splitter.pending()) {
                deadline = std::min(deadline, std::max(real, pendingSince + kRestWait));
            }
            waitForEvent(real, deadline,
                         still || left > kKeysMayWait || !keysSincePoll || splitter.pending());
        }
    }

    // Never waits and never paints: the frame of a tick is shown at the tick's wait, so the
    // player and the enemies change on the terminal together.
    std::string pollKey() {
        if (!started) return "";
        throwIfInterrupted();
        readInput(true);
        throwIfInterrupted();
        keysSincePoll = false;
        return keys.pop();
    }

    // Shows the screen, then sleeps until a key, a signal, or the next frame or blink is due;
    // with nothing blinking that may be forever, which costs nothing. While the game stands
    // still it does not return, so the prompt makes no poll.
    void idle() {
        if (!started) return;
        atPrompt = true;
        const Nanoseconds limit = idleLimit ? realNow() + *idleLimit : kNever;
        for (bool woken = false;; woken = true) {
            throwIfInterrupted();
            // After a wake, what came is shown by the next wait (prompts print their text
            // again first); only the note or the size message of a still game is shown here.
            if (!woken || paused || painter->tooSmall()) present();
            readInput(true);
            throwIfInterrupted();
            const bool still = standStill();
            if (!still && (woken || !keys.empty())) return;
            const Nanoseconds real = realNow();
            if (!still && real >= limit) return;
            waitForEvent(real, nextDeadline(real, still ? kNever : limit));
        }
    }

    // Shows the note until any key (or a signal); the keys typed before it are dropped.
    void waitForAnyKey(std::string note) {
        if (!started) return;
        keys.clear();
        if (paused) setPaused(false);
        awaitingAnyKey = true;
        anyKeyCame = false;
        painter->setNote(std::move(note));
        struct Done {
            Impl& impl;
            ~Done() {
                impl.awaitingAnyKey = false;
                impl.painter->setNote(impl.standingNote);
            }
        } done{*this};
        for (;;) {
            throwIfInterrupted();
            present();
            readInput(true);
            throwIfInterrupted();
            time.standStill(true);
            if (anyKeyCame) return;
            const Nanoseconds real = realNow();
            waitForEvent(real, nextDeadline(real, kNever));
        }
    }

    void waitUntil(Nanoseconds when) {
        if (!started) {
            std::this_thread::sleep_until(time.origin() + when);
            return;
        }
        pump(when);
    }

    // A picture that must reach the terminal, painted even within a frame's interval.
    void waitShowing(Nanoseconds when) {
        if (started) {
            const Nanoseconds due = nextFrameAt;
            nextFrameAt = Nanoseconds::min();
            present();
            if (nextFrameAt == Nanoseconds::min()) nextFrameAt = due;  // nothing was painted
        }
        waitUntil(when);
    }
};

Status TerminalPlatform::checkTerminalType() {
    const std::optional<bool> places = placesTheCursor(STDOUT_FILENO);
    if (places == true) return {};
    const char* type = std::getenv("TERM");
    const std::string name = type != nullptr ? type : "(none)";
    if (!places) return Failure{"cannot use the terminal type " + name};
    // Such a terminal would show every frame as a stream of characters.
    return Failure{"cannot play on the terminal type " + name + ": it cannot move the cursor"};
}

TerminalPlatform::TerminalPlatform(TextScreen& screen, bool themeColours)
    : time_(std::chrono::steady_clock::now()) {
    impl_ = std::make_unique<Impl>(screen, time_, themeColours);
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
void TerminalPlatform::waitForAnyKey(std::string note) {
    impl_->waitForAnyKey(std::move(note));
}

void TerminalPlatform::setStandingNote(std::string line) {
    impl_->standingNote = topLineOf(line);
    if (impl_->started && !impl_->paused && !impl_->awaitingAnyKey) {
        impl_->painter->setNote(impl_->standingNote);
    }
}
void TerminalPlatform::setLegendSource(std::function<std::optional<BoardLegend>()> source) {
    impl_->legendSource = std::move(source);
}

void TerminalPlatform::setBeforeStop(std::function<void()> hook) {
    impl_->beforeStop = std::move(hook);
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
void TerminalPlatform::waitShowing(Nanoseconds when) {
    impl_->waitShowing(when);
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

bool altAsEscOnRequest(std::string_view terminalType) {
    if (terminalType.substr(0, 6) == "mlterm") return true;
    return terminalType.substr(0, 5) == "xterm" && terminalType != "xterm-kitty" &&
           terminalType != "xterm-ghostty";
}

}  // namespace dunvik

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
#include <string_view>
#include <thread>
#include <vector>

#include "console/console_errors.h"
#include "console/terminal/cp437.h"
#include "console/terminal/key_decoder.h"
#include "console/terminal/screen_painter.h"

namespace dunvik {

// ---------------------------------------------------------------------------------------------
// The picture

namespace {

// Box pieces whose line runs out to the right, by the line that continues into the filler.
constexpr std::array<Glyph, 12> kJoinRightSingle = {192, 193, 194, 195, 196, 197,
                                                    208, 210, 211, 214, 215, 218};
constexpr std::array<Glyph, 13> kJoinRightDouble = {198, 200, 201, 202, 203, 204, 205,
                                                    206, 207, 209, 212, 213, 216};
// Shades and blocks that fill their cell all the way across.
constexpr std::array<Glyph, 6> kFillAcross = {176, 177, 178, 219, 220, 223};

template <std::size_t N>
bool isOneOf(Glyph glyph, const std::array<Glyph, N>& set) {
    return std::find(set.begin(), set.end(), glyph) != set.end();
}

}  // namespace

DoubledCell doubledCell(Glyph glyph) {
    if (isOneOf(glyph, kJoinRightSingle)) return {glyph, 196};
    if (isOneOf(glyph, kJoinRightDouble)) return {glyph, 205};
    if (isOneOf(glyph, kFillAcross)) return {glyph, glyph};
    // Half blocks keep their shape at double width: a left half fills the left column.
    if (glyph == 221) return {219, 32};
    if (glyph == 222) return {32, 219};
    return {glyph, 32};
}

namespace {

enum class ColourMode {
    kSixteen,             // 16 colours: one pair per foreground and background
    kEightOnBackgrounds,  // 8 colours and 64 pairs: bold for the bright half
    kEightOnBlack,        // 8 colours, too few pairs for backgrounds
    kNone,                // attributes only
};

// PC colour order (blue before red) into curses numbers.
constexpr std::array<short, 8> kPcToCurses = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                              COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                              COLOR_YELLOW, COLOR_WHITE};

// On 8-colour terminals only pairs 1..63 can be set, so light grey on black, the most common
// cell, takes the terminal's own pair 0 and black on black takes its number.
short eightColourPair(int foreground, int background) {
    const int index = (foreground & 7) + 8 * background;
    if (index == 7) return 0;
    if (index == 0) return 7;
    return static_cast<short>(index);
}

struct TermCell {
    wchar_t ch = 0;
    short pair = -1;
    attr_t attrs = 0;
    bool operator==(const TermCell&) const = default;
};

std::vector<std::string> wrapWords(const std::vector<std::string>& words, int width) {
    std::vector<std::string> lines;
    std::string line;
    for (std::string word : words) {
        while (static_cast<int>(word.size()) > width) {  // a word wider than the terminal
            if (!line.empty()) lines.push_back(line);
            line.clear();
            lines.push_back(word.substr(0, static_cast<std::size_t>(width)));
            word.erase(0, static_cast<std::size_t>(width));
        }
        if (word.empty()) continue;
        if (line.empty()) {
            line = word;
        } else if (static_cast<int>(line.size() + 1 + word.size()) <= width) {
            line += ' ' + word;
        } else {
            lines.push_back(std::move(line));
            line = word;
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The lines of the size message that fit the terminal: one line, its three sentences, or words.
std::vector<std::string> sizeMessage(int lines, int columns) {
    const std::array<std::string, 3> sentences = {
        "DUNVIK needs a terminal of " + std::to_string(ScreenPainter::kColumns) + " x " +
            std::to_string(ScreenPainter::kRows) + ";",
        "this one is " + std::to_string(columns) + " x " + std::to_string(lines) + ".",
        "Please enlarge it."};
    const std::string whole = sentences[0] + " " + sentences[1] + " " + sentences[2];
    if (static_cast<int>(whole.size()) <= columns) return {whole};
    const bool sentencesFit = std::all_of(sentences.begin(), sentences.end(), [&](const auto& s) {
        return static_cast<int>(s.size()) <= columns;
    });
    if (sentencesFit) return {sentences.begin(), sentences.end()};
    return wrapWords(splitWords(whole), std::max(columns, 1));
}

}  // namespace

struct ScreenPainter::Impl {
    const TextScreen& screen;
    bool unicode;
    ColourMode mode = ColourMode::kNone;

    std::array<TermCell, kRows * kColumns> shown{};  // what the terminal shows of the picture
    bool shownValid = false;
    // The text screen's cells and settings that picture was drawn from.
    std::array<Cell, kRows * kColumns> drawnCells{};
    int drawnWidth = 0;
    bool drawnColour = true;
    bool drawnBlinkOn = true;
    bool layoutValid = false;
    int lines = -1;
    int columns = -1;
    int top = 0;
    int left = 0;
    bool tooSmall = false;

    bool painted = false;
    std::uint64_t paintedVersion = 0;
    bool paintedBlinkOn = true;
    bool anyBlink = false;
    int cursorShown = -1;  // -1 until first set

    Impl(const TextScreen& s, bool u) : screen(s), unicode(u) {
        if (has_colors() && start_color() == OK && COLORS >= 8 && COLOR_PAIRS >= 8) {
            if (COLORS >= 16 && COLOR_PAIRS > 128) {
                mode = ColourMode::kSixteen;
            } else if (COLOR_PAIRS >= 64) {
                mode = ColourMode::kEightOnBackgrounds;
            } else {
                mode = ColourMode::kEightOnBlack;
            }
        }
        initPairs();
    }

    void initPairs() const {
        switch (mode) {
            case ColourMode::kSixteen:
                for (int background = 0; background < 8; ++background) {
                    for (int foreground = 0; foreground < 16; ++foreground) {
                        init_pair(static_cast<short>(1 + foreground + 16 * background),
                                  static_cast<short>(kPcToCurses[foreground & 7] +
                                                     (foreground >= 8 ? 8 : 0)),
                                  kPcToCurses[background]);
                    }
                }
                break;
            case ColourMode::kEightOnBackgrounds:
                for (int background = 0; background < 8; ++background) {
                    for (int foreground = 0; foreground < 8; ++foreground) {
                        const short pair = eightColourPair(foreground, background);
                        if (pair != 0) {
                            init_pair(pair, kPcToCurses[foreground], kPcToCurses[background]);
                        }
                    }
                }
                break;
            case ColourMode::kEightOnBlack:
                for (int foreground = 0; foreground < 8; ++foreground) {
                    const short pair = eightColourPair(foreground, 0);
                    if (pair != 0) init_pair(pair, kPcToCurses[foreground], COLOR_BLACK);
                }
                break;
            case ColourMode::kNone:
                break;
        }
    }

    bool layoutChanged() const { return !layoutValid || LINES != lines || COLS != columns; }

    void relayout() {
        lines = LINES;
        columns = COLS;
        tooSmall = lines < kRows || columns < kColumns;
        top = tooSmall ? 0 : (lines - kRows) / 2;
        left = tooSmall ? 0 : (columns - kColumns) / 2;
        layoutValid = true;
        shownValid = false;
        werase(stdscr);
        // The terminal may have reflowed or lost its contents: draw every cell anew.
        clearok(curscr, TRUE);
        if (tooSmall) drawSizeMessage();
    }

    void drawSizeMessage() const {
        const auto text = sizeMessage(lines, columns);
        const int count = static_cast<int>(text.size());
        int row = std::max(0, (lines - count) / 2);
        for (const auto& line : text) {
            if (row >= lines) break;
            const int length = std::min(static_cast<int>(line.size()), columns);
            const int column = std::max(0, (columns - length) / 2);
            mvwaddnstr(stdscr, row, column, line.c_str(), length);
            ++row;
        }
    }

    // The colour pair and attributes of a cell drawn in PC colours.
    void style(int foreground, int background, TermCell& cell, bool& invisible) const {
        invisible = false;
        switch (mode) {
            case ColourMode::kSixteen:
                cell.pair = static_cast<short>(1 + foreground + 16 * background);
                break;
            case ColourMode::kEightOnBackgrounds:
                cell.pair = eightColourPair(foreground, background);
                if (foreground >= 8) cell.attrs |= A_BOLD;
                break;
            case ColourMode::kEightOnBlack:
                cell.pair = eightColourPair(foreground, 0);
                if (foreground >= 8) cell.attrs |= A_BOLD;
                break;
            case ColourMode::kNone:
                cell.pair = 0;
                if (foreground >= 8) cell.attrs |= A_BOLD;
                if (background != 0) cell.attrs |= A_REVERSE;
                invisible = foreground == background;
                break;
        }
    }

    // The terminal cell for one glyph in a cell's attribute.
    TermCell termCell(Glyph glyph, Attribute attribute, bool blinkOn) const {
        int foreground = attribute & 15;
        int background = (attribute >> 4) & 7;
        if (!screen.colourDisplay()) {
            // A monochrome monitor: only normal, bright and black, and reverse for backgrounds.
            if (background != 0) {
                foreground = 0;
                background = 7;
            } else if (foreground != 0) {
                foreground = foreground >= 8 ? 15 : 7;
            }
        }
        if ((attribute & 128) != 0 && !blinkOn) {
            // The off phase of a blink: the glyph vanishes into its background.
            glyph = 32;
            foreground = background;
        }
        TermCell cell;
        bool invisible = false;
        style(foreground, background, cell, invisible);
        if (invisible) glyph = 32;
        if (unicode) {
            const char32_t form = cp437ToUnicode(glyph);
            cell.ch = form == 0 ? L' ' : static_cast<wchar_t>(form);
        } else {
            cell.ch = static_cast<wchar_t>(cp437ToAscii(glyph));
        }
        return cell;
    }

    void put(int row, int column, const TermCell& cell) {
        TermCell& was = shown[static_cast<std::size_t>(row * kColumns + column)];
        if (shownValid && was == cell) return;
        was = cell;
        const wchar_t text[2] = {cell.ch, L'\0'};
        cchar_t wide;
        setcchar(&wide, text, cell.attrs, cell.pair, nullptr);
        // The bottom-right cell reports an error as the cursor cannot move past it; it is drawn.
        mvwadd_wch(stdscr, top + row, left + column, &wide);
    }

    void drawPicture(bool blinkOn) {
        const int width = screen.width();
        const int scale = kColumns / width;
        // Only cells that changed, or that blink when the phase turned, are composed again.
        const bool everything =
            !shownValid || width != drawnWidth || screen.colourDisplay() != drawnColour;
        const bool phaseTurned = blinkOn != drawnBlinkOn;
        bool blink = false;
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < width; ++column) {
                const Cell& cell = screen.cell(row + 1, column + 1);
                const bool blinks = (cell.attribute & 128) != 0;
                blink = blink || blinks;
                Cell& drawn = drawnCells[static_cast<std::size_t>(row * kColumns + column)];
                if (!everything && drawn == cell && !(blinks && phaseTurned)) continue;
                drawn = cell;
                if (scale == 1) {
                    put(row, column, termCell(cell.glyph, cell.attribute, blinkOn));
                } else {
                    const DoubledCell pair = doubledCell(cell.glyph);
                    put(row, 2 * column, termCell(pair.left, cell.attribute, blinkOn));
                    put(row, 2 * column + 1, termCell(pair.right, cell.attribute, blinkOn));
                }
            }
        }
        shownValid = true;
        drawnWidth = width;
        drawnColour = screen.colourDisplay();
        drawnBlinkOn = blinkOn;
        anyBlink = blink;
    }

    void showCursor(bool visible) {
        if (cursorShown != static_cast<int>(visible)) {
            // A very visible cursor is a block on most terminals; fall back to the normal one.
            if (!visible) {
                curs_set(0);
            } else if (curs_set(2) == ERR) {
                curs_set(1);
            }
            cursorShown = visible ? 1 : 0;
        }
        leaveok(stdscr, visible ? FALSE : TRUE);
    }

    void placeCursor() {
        const bool visible = !tooSmall && screen.cursorVisible();
        showCursor(visible);
        if (!visible) return;
        const int width = screen.width();
        const int row = std::clamp(screen.cursorRow(), 1, kRows) - 1;
        const int column = std::clamp(screen.cursorColumn(), 1, width) - 1;
        wmove(stdscr, top + row, left + column * (kColumns / width));
    }

    void paint(bool blinkOn) {
        if (layoutChanged()) relayout();
        if (!tooSmall) drawPicture(blinkOn);
        placeCursor();
        wnoutrefresh(stdscr);
        doupdate();
        painted = true;
        paintedVersion = screen.version();
        paintedBlinkOn = blinkOn;
    }

    bool needsPaint(bool blinkOn) const {
        if (layoutChanged()) return true;
        if (tooSmall) return false;  // the message stands until the size changes
        return !painted || screen.version() != paintedVersion ||
               (anyBlink && blinkOn != paintedBlinkOn);
    }
};

ScreenPainter::ScreenPainter(const TextScreen& screen, bool unicode)
    : impl_(std::make_unique<Impl>(screen, unicode)) {}
ScreenPainter::~ScreenPainter() = default;
bool ScreenPainter::needsPaint(bool blinkOn) const {
    return impl_->needsPaint(blinkOn);
}
void ScreenPainter::paint(bool blinkOn) {
    impl_->paint(blinkOn);
}
bool ScreenPainter::blinking() const {
    return impl_->anyBlink && !impl_->tooSmall;
}
void ScreenPainter::invalidate() {
    impl_->layoutValid = false;
}

// ---------------------------------------------------------------------------------------------
// Signals

namespace {

// Handlers can only reach plain globals. A handler records the signal and writes a byte to a
// pipe that every wait polls, so that the wait ends at once whichever thread took the signal.
volatile std::sig_atomic_t gEndSignal = 0;
volatile std::sig_atomic_t gResized = 0;
int gWakeFd = -1;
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

constexpr std::array<int, 5> kHandledSignals = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP};

constexpr Nanoseconds kFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 60);
constexpr Nanoseconds kBlinkPhase = std::chrono::milliseconds(250);
constexpr Nanoseconds kIdlePollWait = std::chrono::milliseconds(20);
constexpr std::size_t kKeyBufferSize = 32;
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

    std::deque<std::string> keys;
    bool lastCallWasPoll = false;
    Nanoseconds nextFrameAt{0};
    bool inputReady = false;
    int emptyReads = 0;
    bool terminalGone = false;

    Impl(TextScreen& s, std::chrono::steady_clock::time_point o) : screen(s), origin(o) {}

    Nanoseconds now() const { return std::chrono::steady_clock::now() - origin; }

    void start() {
        if (started) return;
        if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
            throw FatalError("standard input and output must be a terminal");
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
            throw FatalError(std::string("cannot create a pipe: ") + std::strerror(errno));
        }
        wakeRead = pipeEnds[0];
        wakeWrite = pipeEnds[1];

        terminal = newterm(nullptr, stdout, stdin);
        if (terminal == nullptr) {
            closeWakePipe();
            const char* type = std::getenv("TERM");
            throw FatalError(std::string("cannot use the terminal type ") +
                             (type != nullptr ? type : "(none)"));
        }
        set_term(terminal);
        set_escdelay(25);
        cbreak();
        noecho();
        nonl();
        intrflush(stdscr, FALSE);
        keypad(stdscr, TRUE);
        // Terminals that ignore the keypad-transmit switch send the cursor keys in their other
        // form; without these, an arrow would arrive as ESC, "[" and a letter that steers.
        static constexpr struct {
            const char* sequence;
            int code;
        } kOtherForms[] = {{"\033[A", KEY_UP},   {"\033[B", KEY_DOWN}, {"\033[C", KEY_RIGHT},
                           {"\033[D", KEY_LEFT}, {"\033[H", KEY_HOME}, {"\033[F", KEY_END},
                           {"\033OA", KEY_UP},   {"\033OB", KEY_DOWN}, {"\033OC", KEY_RIGHT},
                           {"\033OD", KEY_LEFT}, {"\033OH", KEY_HOME}, {"\033OF", KEY_END}};
        for (const auto& form : kOtherForms) {
            if (key_defined(form.sequence) == 0) define_key(form.sequence, form.code);
        }
        nodelay(stdscr, TRUE);
        curs_set(0);
        leaveok(stdscr, TRUE);
        painter = std::make_unique<ScreenPainter>(screen, unicode);

        installHandlers();
        keys.clear();
        lastCallWasPoll = false;
        nextFrameAt = Nanoseconds{0};
        inputReady = false;
        emptyReads = 0;
        terminalGone = false;
        started = true;
        present();
    }

    // After newterm, so that these replace the handlers ncurses put in.
    void installHandlers() {
        gEndSignal = 0;
        gResized = 0;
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

    // The moment the next wait must end by: `when`, the next frame due, or the next blink.
    Nanoseconds nextDeadline(Nanoseconds t, Nanoseconds when) const {
        Nanoseconds deadline = when;
        if (painter->needsPaint(blinkOnAt(t))) deadline = std::min(deadline, nextFrameAt);
        if (painter->blinking()) deadline = std::min(deadline, nextBlinkToggle(t));
        return std::max(deadline, t);
    }

    // Sleeps until input, a signal or the timeout.
    void waitForEvent(Nanoseconds timeout) {
        std::array<pollfd, 2> fds = {pollfd{STDIN_FILENO, POLLIN, 0}, pollfd{wakeRead, POLLIN, 0}};
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
        const timespec limit{static_cast<time_t>(seconds.count()),
                             static_cast<long>((timeout - seconds).count())};
        if (ppoll(fds.data(), fds.size(), &limit, nullptr) <= 0) return;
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
        int received = 0;
        // Bounded so that a flood of input cannot hold up the frames.
        for (int i = 0; i < 256; ++i) {
            wint_t value = 0;
            const int status = get_wch(&value);
            if (status == ERR) break;
            ++received;
            if (status == KEY_CODE_YES && value == KEY_RESIZE) {
                painter->invalidate();
                continue;
            }
            std::string key = pcKeyFromCurses(status, static_cast<unsigned int>(value));
            // A full buffer drops further keys, as a PC keyboard buffer does.
            if (!key.empty() && keys.size() < kKeyBufferSize) keys.push_back(std::move(key));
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

    // Presents and reads input until `when`, or until a key waits when untilKey is set.
    void pump(Nanoseconds when, bool untilKey) {
        for (;;) {
            throwIfInterrupted();
            present();
            readInput();
            throwIfInterrupted();
            if (untilKey && !keys.empty()) return;
            const Nanoseconds t = now();
            if (t >= when) return;
            waitForEvent(nextDeadline(t, when) - t);
        }
    }

    std::string pollKey() {
        if (!started) return "";
        if (keys.empty() && lastCallWasPoll) {
            // A prompt polling in a loop: wait a little for a key instead of spinning.
            pump(now() + kIdlePollWait, true);
        } else {
            throwIfInterrupted();
            present();
            readInput();
            throwIfInterrupted();
        }
        lastCallWasPoll = true;
        if (keys.empty()) return "";
        std::string key = std::move(keys.front());
        keys.pop_front();
        return key;
    }

    void waitUntil(Nanoseconds when) {
        lastCallWasPoll = false;
        if (!started) {
            std::this_thread::sleep_until(origin + when);
            return;
        }
        pump(when, false);
    }
};

TerminalPlatform::TerminalPlatform(TextScreen& screen) : origin_(std::chrono::steady_clock::now()) {
    impl_ = std::make_unique<Impl>(screen, origin_);
}

TerminalPlatform::~TerminalPlatform() {
    stop();
}

void TerminalPlatform::start() {
    impl_->start();
}
void TerminalPlatform::stop() {
    impl_->stop();
}
std::string TerminalPlatform::pollKey() {
    return impl_->pollKey();
}
Nanoseconds TerminalPlatform::now() {
    return impl_->now();
}
void TerminalPlatform::waitUntil(Nanoseconds when) {
    impl_->waitUntil(when);
}

int TerminalPlatform::timeOfDaySeconds() {
    const std::time_t seconds = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return 0;
    return local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
}

}  // namespace dunvik

// Drawing the text screen on a curses screen: glyphs, colours, blink, centring, the size message.
#include "console/terminal/screen_painter.h"

#include <curses.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal/cp437.h"

namespace dunvik {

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
    std::vector<std::string> note;
    bool noteChanged = false;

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
        const bool everything = !shownValid || noteChanged || width != drawnWidth ||
                                screen.colourDisplay() != drawnColour;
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
        drawNote();
        noteChanged = false;
        shownValid = true;
        drawnWidth = width;
        drawnColour = screen.colourDisplay();
        drawnBlinkOn = blinkOn;
        anyBlink = blink;
    }

    // The note in a box of light grey lines with its text in bright white, in the middle.
    void drawNote() {
        if (note.empty()) return;
        std::size_t longest = 0;
        for (const auto& line : note) longest = std::max(longest, line.size());
        const int inner = std::min(static_cast<int>(longest) + 2, kColumns - 2);
        const int height = std::min(static_cast<int>(note.size()) + 2, kRows);
        const int firstRow = (kRows - height) / 2;
        const int firstColumn = (kColumns - inner - 2) / 2;
        const auto at = [&](int row, int column, Glyph glyph, Attribute attribute) {
            put(firstRow + row, firstColumn + column, termCell(glyph, attribute, true));
        };
        for (int row = 0; row < height; ++row) {
            const bool edge = row == 0 || row == height - 1;
            const std::string_view text =
                edge ? std::string_view{}
                     : std::string_view{note[static_cast<std::size_t>(row - 1)]};
            at(row, 0, edge ? (row == 0 ? 218 : 192) : 179, 7);
            for (int column = 0; column < inner; ++column) {
                const std::size_t index = static_cast<std::size_t>(column - 1);
                const Glyph glyph = edge ? 196
                                    : column >= 1 && index < text.size()
                                        ? static_cast<Glyph>(text[index])
                                        : 32;
                at(row, 1 + column, glyph, edge ? 7 : 15);
            }
            at(row, inner + 1, edge ? (row == 0 ? 191 : 217) : 179, 7);
        }
    }

    void setNote(std::string text) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (!text.empty() && start <= text.size()) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        if (lines == note) return;
        note = std::move(lines);
        noteChanged = true;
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
        return !painted || noteChanged || screen.version() != paintedVersion ||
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
bool ScreenPainter::tooSmall() const {
    return LINES < kRows || COLS < kColumns;
}
void ScreenPainter::setNote(std::string text) {
    impl_->setNote(std::move(text));
}

}  // namespace dunvik

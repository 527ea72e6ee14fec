// Drawing the text screen on a terminal: glyphs, blink, centring, the 24-row view, the size
// message and the note.
#include "console/terminal/screen_painter.h"

#include <curses.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "console/terminal/capabilities.h"
#include "console/terminal/cp437.h"
#include "console/terminal/encoder.h"

namespace dunvik {

namespace {

// Box pieces whose line runs out to the right, by the line that continues into the filler.
constexpr std::array<Glyph, 13> kJoinRightSingle = {192, 193, 194, 195, 196, 197, 199,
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

namespace {

DoubledCell doubling(Glyph glyph) {
    if (isOneOf(glyph, kJoinRightSingle)) return {glyph, 196};
    if (isOneOf(glyph, kJoinRightDouble)) return {glyph, 205};
    if (isOneOf(glyph, kFillAcross)) return {glyph, glyph};
    // Half blocks keep their shape at double width: a left half fills the left column.
    if (glyph == 221) return {219, 32};
    if (glyph == 222) return {32, 219};
    return {glyph, 32};
}

const auto kDoubled = [] {
    std::array<DoubledCell, 256> cells{};
    for (int glyph = 0; glyph < 256; ++glyph) {
        cells[static_cast<std::size_t>(glyph)] = doubling(static_cast<Glyph>(glyph));
    }
    return cells;
}();

}  // namespace

DoubledCell doubledCell(Glyph glyph) {
    return kDoubled[glyph];
}

namespace {

// ---------------------------------------------------------------------------------------------
// Cells as the terminal shows them

// Rows of cells are compared a few at a time, as plain bytes: a run of cells in a word. Both
// widths are whole runs.
static_assert(sizeof(Cell) == 2);
constexpr int kRun = 4;
static_assert(40 % kRun == 0 && 80 % kRun == 0);
std::uint64_t loadRun(const Cell* cells) {
    std::uint64_t run = 0;
    std::memcpy(&run, cells, sizeof run);
    return run;
}
// The blink bits of a run's attributes.
const std::uint64_t kBlinkBits = [] {
    const std::array<Cell, kRun> blinking = {Cell{0, 128}, Cell{0, 128}, Cell{0, 128},
                                             Cell{0, 128}};
    return loadRun(blinking.data());
}();

// The bytes of a glyph as the terminal gets them: its UTF-8 form (at most 3 bytes for the PC's
// glyphs) or its ASCII stand-in, kept in place rather than in a string of its own.
class GlyphText {
public:
    GlyphText() = default;
    explicit GlyphText(std::string_view text)
        : size_(static_cast<std::uint8_t>(std::min(text.size(), kRoom))) {
        std::copy_n(text.begin(), size_, bytes_.begin());
    }
    std::size_t size() const { return size_; }
    operator std::string_view() const { return {bytes_.data(), size_}; }

private:
    static constexpr std::size_t kRoom = 7;
    std::array<char, kRoom> bytes_{};
    std::uint8_t size_ = 0;
};

struct TermCell {
    Glyph glyph = 32;  // sent as its UTF-8 form or its ASCII stand-in
    Look look;
    bool operator==(const TermCell&) const = default;
};

// ---------------------------------------------------------------------------------------------
// The size message

std::vector<std::string> sizeMessage(int lines, int columns) {
    const std::array<std::string, 3> sentences = {
        "DUNVIK needs a terminal of " + std::to_string(ScreenPainter::kColumns) + " x " +
            std::to_string(ScreenPainter::kShortRows) + ";",
        "this one is " + std::to_string(columns) + " x " + std::to_string(lines) + ".",
        "Please enlarge it."};
    const std::string whole = sentences[0] + " " + sentences[1] + " " + sentences[2];
    if (static_cast<int>(whole.size()) <= columns) return {whole};
    // A line a sentence, as much of each as fits.
    std::vector<std::string> shown;
    for (const auto& sentence : sentences) {
        if (static_cast<int>(shown.size()) < lines) {
            shown.push_back(sentence.substr(0, static_cast<std::size_t>(columns)));
        }
    }
    return shown;
}

bool lineFeedKeepsColumn(int fd) {
    termios modes{};
    if (tcgetattr(fd, &modes) != 0) return false;
    return (modes.c_oflag & OPOST) == 0 || (modes.c_oflag & ONLCR) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The painter

struct ScreenPainter::Impl {
    // What a picture is drawn from: the text screen's cells and settings at a paint, the blink
    // phase, the rows in view and the note. The snapshot of the last paint is the one record of
    // what the terminal shows.
    struct Snapshot {
        int width = 40;
        Display display = Display::kColour;
        bool blinkOn = true;
        int firstRow = 1;
        Note note;
        std::array<Cell, kRows * kColumns> cells{};
        bool sameLayout(const Snapshot& o) const {
            return width == o.width && display == o.display && firstRow == o.firstRow &&
                   note == o.note;
        }
    };

    const TextScreen& screen;
    Setup setup;
    Capabilities caps{setup.themeColours};
    Encoder encoder{caps};
    // A blank as a clear of the picture leaves every cell.
    const TermCell cleared{32, Look{kAnyInk, caps.black, false, false, false, true}};
    std::array<std::array<Look, 256>, 3> looks{};  // by display, by attribute
    std::array<GlyphText, 256> glyphText{};

    // Where the view stands on the terminal.
    int lines = -1;
    int columns = -1;
    bool small = false;
    int viewRows = kRows;
    int top = 0;
    int left = 0;
    bool layoutKnown = false;
    int encodedLines = -1;  // the size the encoder's moves were worked out for
    int encodedColumns = -1;
    bool encodedKeeps = false;

    bool shownKnown = false;  // false: the next paint clears the terminal first
    // DEC double-width lines, where the terminal draws them: by terminal line, whether it is one
    // now (kSingle, kDouble, or kEither after a clear or a resize, which some terminals reset
    // and others do not) and whether the next picture wants it one.
    static constexpr std::uint8_t kSingle = 0;
    static constexpr std::uint8_t kDouble = 1;
    static constexpr std::uint8_t kEither = 2;
    bool wideLines = false;
    std::vector<std::uint8_t> lineDouble;
    std::vector<std::uint8_t> nextDouble;
    std::vector<std::uint8_t> doubleBefore;  // the widths before a paint, while two are weighed
    Pen pen;
    int cursorShown = -1;           // -1 not known, 0 hidden, 1 shown
    bool painted = false;           // since the start or the last restore
    bool sizeMessageShown = false;  // by the last paint, whatever the size now
    std::uint64_t paintedVersion = 0;
    bool anyBlink = false;
    Note note;
    bool noteChanged = false;

    // By text row: the screen's row version the snapshots hold, whether the row holds blinking
    // cells, and whether this paint takes it anew. Between paints `drawn` and `next` hold the
    // same cells, so a paint copies and compares only the rows the screen changed.
    std::array<std::uint64_t, kRows> rowVersions{};
    std::array<bool, kRows> rowBlinks{};
    std::array<bool, kRows> rowTaken{};
    bool wholePicture = false;  // this paint takes and compares every row
    // The first row in view as last worked out, and the versions of rows 1 and 25 it came from.
    bool firstRowKnown = false;
    int firstRowFound = 1;
    std::array<std::uint64_t, 2> firstRowFrom{};

    // Terminal cells as line * columns + column; a terminal has far fewer than 2^32.
    using CellIndex = std::uint32_t;
    std::vector<CellIndex> changed;
    // A cell is written already in the order being encoded when it holds that order's mark.
    std::vector<std::uint16_t> done;
    std::uint16_t doneMark = 1;
    // Kept from paint to paint so that weighing orders allocates nothing.
    std::vector<Look> groups;
    std::vector<int> groupOf;
    std::vector<int> permutation;
    // A few changes, as the next picture has them, and their order in `changed`: kept to be
    // weighed in several orders (many are sent in one order, each read as it is sent).
    std::vector<TermCell> changedCells;
    std::vector<CellIndex> inChangedOrder;
    std::vector<CellIndex> order;  // indices in `changed`
    std::vector<CellIndex> bestOrder;
    // The moves' sizes while orders are weighed, by the cell moved from and the cell moved to.
    static constexpr std::uint16_t kUnknownMove = 0xFFFF;
    std::vector<std::uint16_t> moveSizes;
    std::size_t changedGlyphBytes = 0;
    std::string frame;

    // The pictures last: what a paint touches of everything above lies close together.
    Snapshot drawn;  // what the terminal shows, when shownKnown
    Snapshot next;   // the picture being painted

    // ncurses is kept for the keys: a window it takes for changed (as a resize leaves them) it
    // would draw over the picture at the next key read.
    static void keepCursesFromDrawing() {
        if (stdscr != nullptr) untouchwin(stdscr);
    }

    Impl(const TextScreen& s, Setup u) : screen(s), setup(std::move(u)) {
        keepCursesFromDrawing();
        if (setup.cursorHidden) cursorShown = 0;
        for (int glyph = 0; glyph < 256; ++glyph) {
            const auto code = static_cast<Glyph>(glyph);
            const char ascii = cp437ToAscii(code);
            glyphText[code] =
                GlyphText(setup.unicode ? cp437ToUtf8(code) : std::string_view(&ascii, 1));
        }
        for (const Display display :
             {Display::kColour, Display::kGreyCard, Display::kMonochromeAdapter}) {
            for (int attribute = 0; attribute < 256; ++attribute) {
                looks[static_cast<std::size_t>(display)][static_cast<std::size_t>(attribute)] =
                    lookOf(static_cast<Attribute>(attribute), display, caps.colours, caps.black,
                           !caps.dim.empty(), caps.inks);
            }
        }
    }

    TerminalSize size() const { return setup.size ? setup.size() : TerminalSize{}; }

    static bool fitsView(TerminalSize s) { return s.lines >= kShortRows && s.columns >= kColumns; }

    bool layoutChanged() const {
        const TerminalSize now = size();
        return !layoutKnown || now.lines != lines || now.columns != columns;
    }

    void relayout() {
        const TerminalSize now = size();
        const bool resized = std::max(now.lines, 1) != lines || std::max(now.columns, 1) != columns;
        lines = std::max(now.lines, 1);
        columns = std::max(now.columns, 1);
        small = !fitsView(now);
        viewRows = lines >= kRows ? kRows : kShortRows;
        top = small ? 0 : (lines - viewRows) / 2;
        left = small ? 0 : (columns - kColumns) / 2;
        layoutKnown = true;
        // After a resize, lines once double may be so anywhere; lines always single stay so.
        if (resized) {
            const bool anyDouble = std::any_of(lineDouble.begin(), lineDouble.end(),
                                               [](std::uint8_t width) { return width != kSingle; });
            lineDouble.assign(static_cast<std::size_t>(lines), anyDouble ? kEither : kSingle);
        }
        nextDouble.assign(static_cast<std::size_t>(lines), kSingle);
        shownKnown = false;
        const bool keepsColumn = lineFeedKeepsColumn(setup.output);
        if (lines != encodedLines || columns != encodedColumns || keepsColumn != encodedKeeps) {
            encoder.layout(lines, columns, keepsColumn);
            encodedLines = lines;
            encodedColumns = columns;
            encodedKeeps = keepsColumn;
            if (!small) encoder.learnAddresses(top, left, viewRows, kColumns);
            if (!small && wideLines) encoder.learnAddresses(top, left / 2, viewRows, kColumns / 2);
        }
        const auto cells = static_cast<std::size_t>(lines * columns);
        done.assign(cells, 0);
        // Room for a whole screen of changes at once, so that a new screen does not grow it step
        // by step through ever larger copies.
        changed.reserve(cells);
        firstRowKnown = false;
    }

    // ----- the picture

    bool blankRow(int row) const {
        for (int column = 1; column <= screen.width(); ++column) {
            const Cell& cell = screen.cell(row, column);
            if ((cell.glyph != 32 && cell.glyph != 0) || (cell.attribute & 0x70) != 0) return false;
        }
        return true;
    }

    bool bannerRow(int row) const {
        if (setup.banner.empty()) return false;
        const std::string text = screen.rowText(row);
        const auto trim = [](std::string_view s) {
            const auto start = s.find_first_not_of(' ');
            if (start == std::string_view::npos) return std::string_view{};
            return s.substr(start, s.find_last_not_of(' ') - start + 1);
        };
        return trim(text) == trim(setup.banner);
    }

    // The first text row in the view: on 24 lines row 1 goes when it holds nothing but the
    // banner, else row 25 when it is blank, else row 1 (prompts and status are at the bottom).
    int firstViewRow() {
        if (viewRows == kRows) return 1;
        const std::array<std::uint64_t, 2> from = {screen.rowVersion(1), screen.rowVersion(kRows)};
        if (firstRowKnown && from == firstRowFrom) return firstRowFound;
        firstRowFound = blankRow(1) || bannerRow(1) ? 2 : blankRow(kRows) ? 1 : 2;
        firstRowFrom = from;
        firstRowKnown = true;
        return firstRowFound;
    }

    // The screen's row into `next`, its cells side by side.
    void takeRow(int row) {
        const auto index = static_cast<std::size_t>(row - 1);
        const Cell* cells = &screen.cell(row, 1);
        std::copy_n(cells, next.width, next.cells.begin() + rowOffset(row));
        std::uint64_t cellBits = 0;
        for (int column = 0; column < next.width; column += kRun)
            cellBits |= loadRun(cells + column);
        rowBlinks[index] = (cellBits & kBlinkBits) != 0;
        rowVersions[index] = screen.rowVersion(row);
    }
    static std::ptrdiff_t rowOffset(int row) { return (row - 1) * kColumns; }

    void takeSnapshot(bool blinkOn) {
        next.width = screen.width();
        next.display = displayOf(screen);
        next.blinkOn = blinkOn;
        next.firstRow = firstViewRow();
        if (next.note != note) next.note = note;
        wholePicture = !shownKnown || !drawn.sameLayout(next);
        for (int row = 1; row <= kRows; ++row) {
            const auto index = static_cast<std::size_t>(row - 1);
            rowTaken[index] = wholePicture || screen.rowVersion(row) != rowVersions[index];
            if (rowTaken[index]) takeRow(row);
        }
        anyBlink = std::any_of(rowBlinks.begin() + next.firstRow - 1,
                               rowBlinks.begin() + next.firstRow - 1 + viewRows,
                               [](bool blinks) { return blinks; });
    }

    // The picture just drawn is the one shown now: `drawn` takes the rows that `next` took.
    void keepDrawn() {
        if (wholePicture) {
            drawn = next;
            return;
        }
        drawn.blinkOn = next.blinkOn;
        for (int row = 1; row <= kRows; ++row) {
            if (!rowTaken[static_cast<std::size_t>(row - 1)]) continue;
            std::copy_n(next.cells.begin() + rowOffset(row), next.width,
                        drawn.cells.begin() + rowOffset(row));
        }
    }

    TermCell termCell(Glyph glyph, Attribute attribute, const Snapshot& s) const {
        return termCell(glyph, attribute, s.display, s.blinkOn);
    }
    TermCell termCell(Glyph glyph, Attribute attribute, Display display, bool blinkOn) const {
        const Look& look = looks[static_cast<std::size_t>(display)][attribute];
        const bool vanished = (attribute & 128) != 0 && !blinkOn;
        if (vanished || look.blank) return {32, blankOf(look)};
        if (glyph == 0) glyph = 32;
        // Where bold alone marks bright ink (on a terminal without colours), a bold full block
        // looks like any other: the dark shade stands in for it, so that solid and soft bricks
        // stay apart.
        if (glyph == 219 && look.bold && caps.colours == 0 && setup.unicode) glyph = 178;
        // An underlined space still shows its line, in its ink, as the monochrome adapter drew
        // it; the colour screen's underline only marks a colour, which a space does not show.
        if (glyph == 32 && (!look.underline || display == Display::kColour)) {
            return {32, blankOf(look)};
        }
        return {glyph, look};
    }

    // Where the note's box stands: its first line and column, its size.
    struct Box {
        int y = 0;
        int x = 0;
        int height = 0;
        int width = 0;
        bool holds(int row, int column) const {
            return row >= y && row < y + height && column >= x && column < x + width;
        }
    };
    Box noteBox(const Snapshot& s) const {
        const Note& n = s.note;
        if (n.empty()) return {};
        std::size_t longest = 0;
        for (const auto& line : n.lines) longest = std::max(longest, line.size());
        if (n.atTop) {
            // Unframed over the view's first line, where only the banner or the border is.
            const int width = std::min(static_cast<int>(longest), kColumns);
            return {top, leftOf(s) + (kColumns - width) / 2, 1, width};
        }
        const int inner = std::min(static_cast<int>(longest) + 2, kColumns - 2);
        const int height = std::min(static_cast<int>(n.lines.size()) + 2, viewRows);
        return {top + (viewRows - height) / 2, leftOf(s) + (kColumns - inner - 2) / 2, height,
                inner + 2};
    }

    // The first terminal column of the picture drawn from s. Double-width lines start their
    // cells at even columns, so the 40-column screen on them stands there, a column left of the
    // middle where the margin is odd: the rows under the note, single, then line up with them.
    int leftOf(const Snapshot& s) const { return wideLines && s.width == 40 ? left & ~1 : left; }

    // A cell of the note: a box of light grey lines round its text in bright white, and the
    // board's pieces as the board shows them.
    TermCell noteCell(const Snapshot& s, const Box& box, int y, int x) const {
        const int row = y - box.y;
        const int column = x - box.x;
        if (s.note.atTop) return noteText(s, s.note.lines.front(), column);
        const bool edge = row == 0 || row == box.height - 1;
        Glyph glyph = 32;
        if (column == 0 || column == box.width - 1) {
            const bool leftSide = column == 0;
            glyph = !edge ? 179 : row == 0 ? (leftSide ? 218 : 191) : (leftSide ? 192 : 217);
        } else if (edge) {
            glyph = 196;
        } else {
            return noteText(s, s.note.lines[static_cast<std::size_t>(row - 1)], column - 2);
        }
        return termCell(glyph, 7, Display::kColour, true);
    }
    // The character at `index` of a line of the note, a blank past its end. Text is shown the
    // same in every display, as the colour screen would; pieces as on the board, lit.
    TermCell noteText(const Snapshot& s, const NoteLine& line, int index) const {
        if (index < 0 || static_cast<std::size_t>(index) >= line.size()) {
            return termCell(32, 15, Display::kColour, true);
        }
        const NoteCell& cell = line[static_cast<std::size_t>(index)];
        return termCell(cell.glyph, cell.attribute, cell.asOnBoard ? s.display : Display::kColour,
                        true);
    }

    // Whether line y of the picture drawn from s is a double-width line: a row of the 40-column
    // screen, where the terminal draws them, but for the rows the note stands over.
    bool doubleRow(const Snapshot& s, const Box& box, int y) const {
        return wideLines && s.width == 40 && y >= top && y < top + viewRows &&
               !(y >= box.y && y < box.y + box.height);
    }

    // The terminal cell at (y, x) of the picture drawn from s.
    TermCell pictureCell(const Snapshot& s, const Box& box, int y, int x) const {
        const int first = leftOf(s);
        if (y < top || y >= top + viewRows || x < first || x >= first + kColumns) return cleared;
        if (box.holds(y, x)) return noteCell(s, box, y, x);
        const int scale = kColumns / s.width;
        const int offset = x - first;
        const Cell& cell = s.cells[static_cast<std::size_t>((s.firstRow + y - top - 1) * kColumns +
                                                            offset / scale)];
        // The right half of a double-width cell is no cell of its own: never written.
        if (doubleRow(s, box, y)) return offset % 2 == 0 ? wideCell(s, cell) : cleared;
        return viewCell(s, cell, offset % scale);
    }
    // A text cell of s on a double-width line. A full block is a blank in its colour there, where
    // that colour can be a background: some terminals stretch the glyph a pixel short of the
    // cell, which leaves a seam between two bricks.
    TermCell wideCell(const Snapshot& s, const Cell& cell) const {
        TermCell shown = viewCell(s, cell, 0, true);
        const Look& look = shown.look;
        const bool fills = look.foreground >= 0 && (look.foreground < 8 || caps.colours >= 16) &&
                           !look.bold && !look.dim && !look.underline && !look.reverse;
        if (shown.glyph == 219 && fills) {
            shown = {32, Look{kAnyInk, look.foreground, false, false, false, true}};
        }
        return shown;
    }
    // The terminal cell that shows half `half` of a text cell of s (its only half, at 80 columns
    // and on a double-width line).
    TermCell viewCell(const Snapshot& s, const Cell& cell, int half, bool wide = false) const {
        Glyph glyph = cell.glyph;
        if (s.width == 40 && !wide) {
            const DoubledCell pair = doubledCell(glyph);
            glyph = half == 0 ? pair.left : pair.right;
        }
        return termCell(glyph, cell.attribute, s);
    }

    // The terminal cells whose look differs between what is shown and the next picture, line
    // by line.
    void findChanges(const Box& nextBox) {
        changed.clear();
        const auto add = [&](int y, int x) {
            changed.push_back(static_cast<CellIndex>(y * columns + x));
        };
        if (!shownKnown || !drawn.sameLayout(next)) {
            const Box drawnBox = noteBox(drawn);
            for (int y = 0; y < lines; ++y) {
                // A line turned to or from double width is erased first.
                const bool asShown = shownKnown && nextDouble[static_cast<std::size_t>(y)] ==
                                                       lineDouble[static_cast<std::size_t>(y)];
                for (int x = 0; x < columns; ++x) {
                    const TermCell was = asShown ? pictureCell(drawn, drawnBox, y, x) : cleared;
                    if (!(pictureCell(next, nextBox, y, x) == was)) add(y, x);
                }
            }
            return;
        }
        // The same layout: only the cells written since, and blinking ones when the phase turned.
        const bool phaseTurned = drawn.blinkOn != next.blinkOn;
        const int scale = kColumns / next.width;
        for (int v = 0; v < viewRows; ++v) {
            const int row = next.firstRow + v;
            const bool blinkTurns = phaseTurned && rowBlinks[static_cast<std::size_t>(row - 1)];
            if (!rowTaken[static_cast<std::size_t>(row - 1)] && !blinkTurns) continue;
            const auto rowStart = static_cast<std::size_t>(rowOffset(row));
            const int halves = nextDouble[static_cast<std::size_t>(top + v)] == kDouble ? 1 : scale;
            for (int column = 0; column < next.width; ++column) {
                const Cell& was = drawn.cells[rowStart + static_cast<std::size_t>(column)];
                const Cell& now = next.cells[rowStart + static_cast<std::size_t>(column)];
                // A run of cells alike, none blinking when the phase turned, is passed at once.
                if (column % kRun == 0) {
                    const std::uint64_t run = loadRun(&was);
                    if (run == loadRun(&now) && !(phaseTurned && (run & kBlinkBits) != 0)) {
                        column += kRun - 1;
                        continue;
                    }
                }
                const bool blinks = ((was.attribute | now.attribute) & 128) != 0;
                if (was == now && !(blinks && phaseTurned)) continue;
                for (int half = 0; half < halves; ++half) {
                    const int y = top + v;
                    const int x = leftOf(next) + column * scale + half;
                    if (nextBox.holds(y, x)) continue;
                    const bool changes =
                        halves == 1 && scale == 2
                            ? !(wideCell(next, now) == wideCell(drawn, was))
                            : !(viewCell(next, now, half) == viewCell(drawn, was, half));
                    if (changes) add(y, x);
                }
            }
        }
    }

    // ----- encoding

    // The one cell never written on a terminal that would scroll after it.
    bool unwritable(std::size_t at) const {
        if (!caps.autoMargins || caps.wrapPending) return false;
        const bool wide = nextDouble[static_cast<std::size_t>(lines - 1)] == kDouble;
        return at == static_cast<std::size_t>(lines * columns - 1) ||
               (wide &&
                at == static_cast<std::size_t>((lines - 1) * columns + (columns / 2 - 1) * 2));
    }

    // Where the cursor is on the way to line y, as the moves there count: a column counts in
    // the cells of its own line, so from a line of the other width it is not known.
    Cursor cursorFor(const Cursor& cursor, int y) const {
        if (cursor.row < 0) return cursor;
        if (cursor.row >= lines) return Cursor{};
        const std::uint8_t from = lineDouble[static_cast<std::size_t>(cursor.row)];
        const std::uint8_t to = lineDouble[static_cast<std::size_t>(y)];
        return from == to && from != kEither ? cursor : Cursor{};
    }

    // Sets every line's width that the next picture changes, erasing the lines turned so that
    // they can be drawn as from a clear (one just cleared is blank already).
    void setLineWidths(bool afterClear, std::string& text) {
        Sink out{&text};
        for (int y = 0; y < lines; ++y) {
            const auto line = static_cast<std::size_t>(y);
            if (nextDouble[line] == lineDouble[line]) continue;
            encoder.move(cursorFor(pen.cursor, y), y, 0, text);
            out.add(nextDouble[line] == kDouble ? "\033#6" : "\033#5");
            lineDouble[line] = nextDouble[line];
            pen.cursor = {y, 0};
            if (!afterClear) {
                encoder.restyle(pen, cleared.look, out);
                out.add(caps.clearLine);
            }
        }
    }

    // The bytes of the shortest move to changed cell `to` from where the pen started
    // (from 0) or from just after changed cell from - 1, worked out once a paint.
    std::size_t moveBytes(std::size_t from, std::size_t to, const Cursor& cursor, int y, int x) {
        std::uint16_t& known = moveSizes[from * changed.size() + to];
        if (known == kUnknownMove) {
            known = static_cast<std::uint16_t>(encoder.routeBytes(cursor, y, x));
        }
        return known;
    }

    // Draws the changed cells in the order given by their indices in `changed` (of the cells
    // kept in `changedCells`), or with no indices all of `changed` in its order, each read from
    // the next picture; from the pen as it is, adding the bytes to text (or only counting them,
    // with none); the pen is moved on. Gives the count, or, once the count is sure to come to
    // limit or more, stops and gives a count no less than limit.
    std::size_t encode(const std::vector<CellIndex>* indices, const Box& box, Pen& p,
                       std::string* text, std::size_t limit = static_cast<std::size_t>(-1)) {
        Sink out{text};
        const bool weighing = text == nullptr && !moveSizes.empty();
        // While weighing: the glyphs of the changed cells not written yet, which every order
        // still has to send.
        std::size_t unsent = weighing ? changedGlyphBytes : 0;
        std::size_t after = 0;  // where the cursor stands, as moveBytes numbers it
        const std::size_t count = indices != nullptr ? indices->size() : changed.size();
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t index = indices != nullptr ? (*indices)[k] : k;
            if (out.size + unsent >= limit) return out.size + unsent;
            const std::size_t at = changed[index];
            if (done[at] == doneMark) continue;
            const int y = static_cast<int>(at) / columns;
            // On a double-width line the cursor counts in double cells, every other column.
            const int step = lineDouble[static_cast<std::size_t>(y)] == kDouble ? 2 : 1;
            const int x = static_cast<int>(at) % columns / step;
            const Cursor from = cursorFor(p.cursor, y);
            if (from.row != y || from.column != x) {
                Encoder::Way way;
                std::size_t wayBytes = 0;
                if (weighing) {
                    wayBytes = moveBytes(after, index, from, y, x);
                } else {
                    way = encoder.route(from, y, x);
                    wayBytes = way.size();
                }
                // Writing the cells on the way over again may be shorter than moving.
                std::size_t overBytes = 0;
                bool possible = from.row == y && from.column >= 0 && from.column < x && p.lookKnown;
                for (int between = from.column; possible && between < x; ++between) {
                    const TermCell cell = pictureCell(next, box, y, between * step);
                    overBytes += glyphText[cell.glyph].size();
                    possible = fits(p.look, cell.look) && overBytes < wayBytes;
                }
                if (possible) {
                    for (int between = from.column; between < x; ++between) {
                        const auto passed = static_cast<std::size_t>(y * columns + between * step);
                        if (weighing && done[passed] != doneMark) unsent -= changedGlyphs(passed);
                        done[passed] = doneMark;
                        if (!weighing) {
                            out.add(glyphText[pictureCell(next, box, y, between * step).glyph]);
                        }
                    }
                    if (weighing) out.size += overBytes;
                } else if (weighing) {
                    out.size += wayBytes;
                } else {
                    encoder.addTo(way, y, x, out);
                }
            }
            const TermCell cell = indices != nullptr
                                      ? changedCells[index]
                                      : pictureCell(next, box, y, static_cast<int>(at) % columns);
            encoder.restyle(p, cell.look, out);
            out.add(glyphText[cell.glyph]);
            if (weighing) unsent -= glyphText[cell.glyph].size();
            done[at] = doneMark;
            after = index + 1;
            p.cursor = {y, x + 1 < columns / step ? x + 1 : -1};
            if (p.cursor.column < 0) p.cursor.row = -1;
        }
        return out.size;
    }

    // The glyph bytes of the cell at `at` when it is a changed one, else 0.
    std::size_t changedGlyphs(std::size_t at) const {
        const auto it = std::lower_bound(changed.begin(), changed.end(), at);
        if (it == changed.end() || *it != at) return 0;
        return glyphText[changedCells[static_cast<std::size_t>(it - changed.begin())].glyph].size();
    }

    // Starts an order afresh: no cell is written yet.
    void clearDone() {
        if (++doneMark == 0) {
            std::fill(done.begin(), done.end(), 0);
            doneMark = 1;
        }
    }

    // The changed cells in the order that sends the fewest bytes: line by line, or, for a few
    // changes, one look after another (blanks go with the cell next to them). Orders are
    // weighed by their byte counts; only the one chosen is written out.
    void encodeChanges(const Box& box, std::string& out) {
        constexpr std::size_t kFewChanges = 48;
        constexpr std::size_t kMostGroups = 5;
        const bool few = changed.size() > 1 && changed.size() <= kFewChanges;
        moveSizes.clear();
        clearDone();
        // Many changes are sent line by line without weighing.
        if (!few) {
            encode(nullptr, box, pen, &out);
            return;
        }
        changedCells.clear();
        inChangedOrder.clear();
        changedGlyphBytes = 0;
        for (const std::size_t at : changed) {
            inChangedOrder.push_back(static_cast<CellIndex>(changedCells.size()));
            changedCells.push_back(pictureCell(next, box, static_cast<int>(at) / columns,
                                               static_cast<int>(at) % columns));
            changedGlyphBytes += glyphText[changedCells.back().glyph].size();
        }
        moveSizes.assign((changed.size() + 1) * changed.size(), kUnknownMove);
        Pen trial = pen;
        std::size_t best = encode(&inChangedOrder, box, trial, nullptr);
        bool reordered = false;
        {
            groups.clear();
            groupOf.assign(changed.size(), -1);
            for (std::size_t i = 0; i < changed.size(); ++i) {
                const Look& look = changedCells[i].look;
                if (look.foreground == kAnyInk) continue;
                auto it = std::find(groups.begin(), groups.end(), look);
                if (it == groups.end()) it = groups.insert(groups.end(), look);
                groupOf[i] = static_cast<int>(it - groups.begin());
            }
            // A blank joins the look of a neighbour on the same line.
            for (std::size_t i = 0; i < changed.size(); ++i) {
                if (groupOf[i] >= 0) continue;
                for (std::size_t j = 0; j < changed.size(); ++j) {
                    const auto gap =
                        changed[j] > changed[i] ? changed[j] - changed[i] : changed[i] - changed[j];
                    if (changedCells[j].look.foreground != kAnyInk && gap <= 2 &&
                        changed[j] / static_cast<std::size_t>(columns) ==
                            changed[i] / static_cast<std::size_t>(columns)) {
                        groupOf[i] = groupOf[j];
                    }
                }
            }
            // The blanks left alone go as a group of their own; when there are none, that
            // group's places in an order change nothing, so it takes none.
            const bool loneBlanks = std::find(groupOf.begin(), groupOf.end(), -1) != groupOf.end();
            permutation.clear();
            for (int g = loneBlanks ? -1 : 0; g < static_cast<int>(groups.size()); ++g) {
                permutation.push_back(g);
            }
            // Starting with a look already in force saves a change; try only such orders. (A
            // known pen fits the lone blanks, so without them every order starts as well as any.)
            const auto inForce = [&](int g) {
                return pen.lookKnown &&
                       (g < 0 ? true : fits(pen.look, groups[static_cast<std::size_t>(g)]));
            };
            const bool anyInForce =
                loneBlanks && std::any_of(permutation.begin(), permutation.end(), inForce);
            const std::size_t orders = groups.size() + 1;
            if (orders > 1 && orders <= kMostGroups && permutation.size() > 1) {
                do {
                    if (anyInForce && !inForce(permutation.front())) continue;
                    order.clear();
                    for (const int g : permutation) {
                        for (std::size_t i = 0; i < changed.size(); ++i) {
                            if (groupOf[i] == g) order.push_back(static_cast<CellIndex>(i));
                        }
                    }
                    clearDone();
                    Pen p = pen;
                    const std::size_t bytes = encode(&order, box, p, nullptr, best);
                    if (bytes < best) {
                        best = bytes;
                        std::swap(bestOrder, order);
                        reordered = true;
                    }
                } while (std::next_permutation(permutation.begin(), permutation.end()));
            }
        }
        clearDone();
        encode(reordered ? &bestOrder : &inChangedOrder, box, pen, &out);
    }

    // The cursor where the picture just drawn shows it.
    void placeCursor(std::string& out) {
        const int firstRow = next.firstRow;
        const int row = std::clamp(screen.cursorRow(), 1, kRows);
        const bool visible = !small && screen.cursorVisible() && row >= firstRow &&
                             row < firstRow + viewRows && note.empty();
        if (!visible) {
            if (cursorShown != 0) out.insert(0, caps.hide);
            cursorShown = 0;
            return;
        }
        const int width = screen.width();
        const int column = std::clamp(screen.cursorColumn(), 1, width) - 1;
        const int y = top + row - firstRow;
        const int step = lineDouble[static_cast<std::size_t>(y)] == kDouble ? 2 : 1;
        const int x = (leftOf(next) + column * (kColumns / width)) / step;
        const Cursor from = cursorFor(pen.cursor, y);
        if (from.row != y || from.column != x) encoder.move(from, y, x, out);
        pen.cursor = {y, x};
        if (cursorShown != 1) {
            // Shown for certain, then as a block where the terminal can.
            out += caps.show;
            out += caps.veryVisible;
        }
        cursorShown = 1;
    }

    // Writes the bytes, waiting while the terminal takes no more. Once the game is ending
    // (`interrupted`), what the terminal does not take at once is dropped: a terminal that
    // reads nothing must not keep the game from ending. False when bytes were lost.
    bool send(const std::string& bytes) const {
        constexpr int kStallCheckMs = 100;  // how often a wait for the terminal looks up
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = write(setup.output, bytes.data() + sent, bytes.size() - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                if (setup.interrupted && setup.interrupted()) return false;
                pollfd ready{setup.output, POLLOUT, 0};
                poll(&ready, 1, kStallCheckMs);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return false;  // the terminal has gone; the input side will notice
            }
        }
        return true;
    }

    // A clear leaves every cell blank in the background in force: the given one, or with -1
    // the terminal's own.
    void clearTerminal(std::string& out, std::int16_t background) {
        out += caps.sgr0;
        pen.look = Look{};
        if (background >= 0) {
            out += caps.background(background);
            pen.look.background = background;
        }
        out += caps.clear;
        pen.lookKnown = true;
        pen.cursor = {0, 0};
        for (std::uint8_t& width : lineDouble) {
            if (width != kSingle) width = kEither;
        }
    }

    // In the terminal's own colours, which show its text whatever the terminal's theme.
    void paintSizeMessage(std::string& out) {
        clearTerminal(out, -1);
        const auto text = sizeMessage(lines, columns);
        int y = std::max(0, (lines - static_cast<int>(text.size())) / 2);
        for (const auto& line : text) {
            if (y >= lines) break;
            const int length = std::min(static_cast<int>(line.size()), columns);
            const int x = std::max(0, (columns - length) / 2);
            if (lineDouble[static_cast<std::size_t>(y)] != kSingle) {
                encoder.move(cursorFor(pen.cursor, y), y, 0, out);
                out += "\033#5";
                lineDouble[static_cast<std::size_t>(y)] = kSingle;
                pen.cursor = {y, 0};
            }
            encoder.move(pen.cursor, y, x, out);
            out.append(line, 0, static_cast<std::size_t>(length));
            pen.cursor = {y, x + length < columns ? x + length : -1};
            if (pen.cursor.column < 0) pen.cursor.row = -1;
            ++y;
        }
        anyBlink = false;
    }

    // The next picture on a terminal about to be cleared, the clear included, added to out.
    void encodeFromClear(const Box& box, std::string& out) {
        shownKnown = false;
        findChanges(box);
        if (!changed.empty() && unwritable(changed.back())) changed.pop_back();
        clearTerminal(out, caps.black);
        setLineWidths(true, out);
        encodeChanges(box, out);
    }

    // The next picture over what is shown, into an empty out; when much changes (a new screen),
    // a clear and the cells that are not blank may cost less.
    void encodeFromShown(const Box& box, std::string& out) {
        constexpr std::size_t kManyChanges = 200;
        const Pen before = pen;
        doubleBefore = lineDouble;
        findChanges(box);
        if (!changed.empty() && unwritable(changed.back())) changed.pop_back();
        setLineWidths(false, out);
        encodeChanges(box, out);
        if (changed.size() <= kManyChanges) return;
        const Pen afterOver = pen;
        std::swap(lineDouble, doubleBefore);  // and doubleBefore holds the widths after
        pen = before;
        std::string cleared;
        encodeFromClear(box, cleared);
        if (cleared.size() < out.size()) {
            out.swap(cleared);
            return;
        }
        pen = afterOver;
        std::swap(lineDouble, doubleBefore);
    }

    void paint(bool blinkOn) {
        if (layoutChanged()) relayout();
        std::string& out = frame;
        out.clear();
        if (small) {
            if (!shownKnown) paintSizeMessage(out);
            shownKnown = true;
        } else {
            takeSnapshot(blinkOn);
            const Box box = noteBox(next);
            for (int y = 0; y < lines; ++y) {
                nextDouble[static_cast<std::size_t>(y)] =
                    doubleRow(next, box, y) ? kDouble : kSingle;
            }
            if (shownKnown) {
                encodeFromShown(box, out);
            } else {
                encodeFromClear(box, out);
            }
            keepDrawn();
            shownKnown = true;
        }
        placeCursor(out);
        sizeMessageShown = small;
        if (!out.empty() && !send(out)) {
            // What the terminal shows is not known: the next paint draws it all.
            shownKnown = false;
            pen = Pen{};
            cursorShown = -1;
        }
        painted = true;
        paintedVersion = screen.version();
        noteChanged = false;
    }

    // A new size comes with an invalidate, so the size itself is not asked here.
    bool needsPaint(bool blinkOn) const {
        if (!layoutKnown || !shownKnown) return true;
        if (small) return false;  // the message stands until the size changes
        return screen.version() != paintedVersion || noteChanged ||
               (anyBlink && blinkOn != drawn.blinkOn);
    }

    void setNote(Note text) {
        note = std::move(text);
        noteChanged = note != drawn.note;
    }

    void restore() {
        if (!painted) return;
        std::string out = caps.sgr0 + caps.op;
        if (lines > 0) encoder.move(Cursor{}, lines - 1, 0, out);
        // The line the shell goes on with is given back single and blank.
        if (lines > 0 && lineDouble[static_cast<std::size_t>(lines - 1)] != kSingle) {
            out += "\033#5" + caps.clearLine;
            lineDouble[static_cast<std::size_t>(lines - 1)] = kSingle;
        }
        out += caps.show;
        send(out);
        shownKnown = false;
        pen = Pen{};
        cursorShown = -1;
        painted = false;
    }
};

ScreenPainter::ScreenPainter(const TextScreen& screen, Setup setup)
    : impl_(std::make_unique<Impl>(screen, std::move(setup))) {}
ScreenPainter::~ScreenPainter() {
    impl_->restore();
}
bool ScreenPainter::needsPaint(bool blinkOn) const {
    return impl_->needsPaint(blinkOn);
}
void ScreenPainter::paint(bool blinkOn) {
    impl_->paint(blinkOn);
}
bool ScreenPainter::blinking() const {
    return impl_->anyBlink && !impl_->small;
}
void ScreenPainter::invalidate() {
    impl_->layoutKnown = false;
    impl_->shownKnown = false;
    Impl::keepCursesFromDrawing();
}
bool ScreenPainter::tooSmall() const {
    return !Impl::fitsView(impl_->size());
}
void ScreenPainter::setNote(std::string text) {
    impl_->setNote(noteOf(text));
}
void ScreenPainter::setNote(Note note) {
    impl_->setNote(std::move(note));
}
bool ScreenPainter::showsSizeMessage() const {
    return impl_->sizeMessageShown;
}
void ScreenPainter::restore() {
    impl_->restore();
}
void ScreenPainter::useDoubleWidthLines(bool on) {
    // Without a way to erase a line, a line turned could not be drawn afresh.
    on = on && !impl_->caps.clearLine.empty();
    if (on == impl_->wideLines) return;
    impl_->wideLines = on;
    invalidate();
}

}  // namespace dunvik

// The text screen as pixels: glyphs from the bitmap font in the PC's colours, blink and cursor.
#include "console/web/pixel_painter.h"

#include <algorithm>

#include "console/greys.h"
#include "console/palette.h"

namespace dunvik {

namespace {

// The colour card's 16 colours.
constexpr std::array<Pixel, 16> kPalette = [] {
    std::array<Pixel, 16> pixels{};
    for (std::size_t colour = 0; colour < pixels.size(); ++colour) {
        const Rgb& c = kPcColours[colour];
        pixels[colour] = rgb(c.red, c.green, c.blue);
    }
    return pixels;
}();

// The displays without colour: the greys the terminal shows.
constexpr Pixel grey(unsigned level) {
    return rgb(level, level, level);
}
constexpr std::array<Pixel, 16> kGreys = [] {
    std::array<Pixel, 16> greys{};
    for (std::size_t colour = 0; colour < greys.size(); ++colour) {
        greys[colour] = grey(kGreyCardLevels[colour]);
    }
    return greys;
}();
constexpr Pixel kMonoBlack = grey(0x00);
constexpr Pixel kMonoNormal = grey(kMonoNormalLevel);
constexpr Pixel kMonoIntense = grey(kMonoIntenseLevel);

constexpr int kCellHeight = kGlyphRows;

}  // namespace

// The low four bits pick the ink and the next three the paper; bit 7, the blink, is masked off
// here and left to want(). On the colour display attribute 0x1E gives palette entry 14 on entry 1.
// Without colour, the order of the tests decides: a paper of 7 gives plain reverse video whatever
// the ink, even one that would otherwise be underlined.
CellLook lookOf(Attribute attribute, bool colourDisplay, int width) {
    const int foreground = attribute & 15;
    const int background = (attribute >> 4) & 7;
    if (colourDisplay) return {kPalette[foreground], kPalette[background], false};
    if (width != 80) return {kGreys[foreground], kGreys[background], false};
    // The monochrome adapter: a light background is reverse video, blue ink underlines, the
    // bright half is intense, and ink the colour of its paper is not seen.
    if (background == 7) return {kMonoBlack, kMonoNormal, false};
    // Inks 0 and 8 both end up black on black, whatever the remaining paper bits say.
    if ((foreground & 7) == 0) return {kMonoBlack, kMonoBlack, false};
    const Pixel ink = foreground >= 8 ? kMonoIntense : kMonoNormal;
    return {ink, kMonoBlack, (foreground & 7) == 1};
}

// The screen and the font are kept by reference, so both must outlive the painter. drawn_ has room
// for the widest screen, so a change of width needs no new allocation.
PixelPainter::PixelPainter(const TextScreen& screen, const BitmapFont& font)
    : screen_(screen),
      font_(font),
      pixels_(static_cast<std::size_t>(kWidth * kHeight), rgb(0, 0, 0)),
      drawn_(static_cast<std::size_t>(TextScreen::kRows * TextScreen::kMaxColumns)) {}

namespace {
// Time is cut into equal phases counted from zero, the even ones on. With a phase of 100, times 0
// to 99 are on and 100 to 199 are off.
bool phaseOn(Nanoseconds now, Nanoseconds phase) {
    return (now / phase) % 2 == 0;
}
// The result is always later than now: with a phase of 100, both 100 and 199 give 200. A wait
// until then cannot end in the phase it began in.
Nanoseconds nextToggle(Nanoseconds now, Nanoseconds phase) {
    return (now / phase + 1) * phase;
}
}  // namespace

bool PixelPainter::needsPaint(Nanoseconds now) const {
    if (!valid_ || noteChanged_ || screen_.version() != paintedVersion_) return true;
    // anyBlink_ is what the last paint found, so a screen without blinking cells is not painted
    // again merely because the phase turned.
    if (anyBlink_ && phaseOn(now, kBlinkPhase) != paintedBlinkOn_) return true;
    return screen_.cursorVisible() && phaseOn(now, kCursorPhase) != paintedCursorOn_;
}

Nanoseconds PixelPainter::nextChange(Nanoseconds now) const {
    Nanoseconds next = Nanoseconds::max();
    if (anyBlink_) next = nextToggle(now, kBlinkPhase);
    if (screen_.cursorVisible()) next = std::min(next, nextToggle(now, kCursorPhase));
    return next;
}

void PixelPainter::setNote(std::string text) {
    setNote(noteOf(text));
}

// An equal note returns early, so setting the same note again costs no full repaint.
void PixelPainter::setNote(Note note) {
    if (note == note_) return;
    note_ = std::move(note);
    noteChanged_ = true;
    valid_ = false;  // whatever lay under the old note is drawn again
}

PixelPainter::Drawn PixelPainter::want(int row, int column, bool blinkOn, bool cursorOn) const {
    const Cell& cell = screen_.cell(row + 1, column + 1);
    Drawn drawn{cell.glyph, lookOf(cell.attribute, screen_.colourDisplay(), screen_.width()),
                false};
    if ((cell.attribute & 128) != 0 && !blinkOn) {
        // The off phase of a blink: the glyph vanishes into its background.
        drawn.glyph = 32;
        // drawCell() lays the underline over whatever glyph it is given, so blanking the glyph
        // alone would leave the line showing.
        drawn.look.underline = false;
    }
    // Glyphs that show nothing are all turned into 32, so swapping one for another compares equal
    // in paint() and draws nothing.
    if (drawn.glyph == 0 || drawn.glyph == 255) drawn.glyph = 32;
    if (drawn.look.ink == drawn.look.paper) {
        drawn.glyph = 32;
        drawn.look.ink = drawn.look.paper;
    }
    // A cursor column outside the screen is pulled to the nearest edge, so column 81 on an
    // 80-column screen shows the cursor in column 80.
    drawn.cursor = cursorOn && screen_.cursorVisible() && row + 1 == screen_.cursorRow() &&
                   column + 1 == std::clamp(screen_.cursorColumn(), 1, screen_.width());
    return drawn;
}

// Only the width is scaled: a cell of 8 pixels gives a scale of 1, one of 16 a scale of 2 with
// each font pixel drawn twice across. The height is 16 lines either way.
void PixelPainter::drawCell(int row, int column, int cellWidth, const Drawn& cell) {
    const int scale = cellWidth / 8;
    const std::size_t glyphAt = static_cast<std::size_t>(cell.glyph) * kGlyphRows;
    for (int line = 0; line < kCellHeight; ++line) {
        std::uint8_t bits = font_[glyphAt + static_cast<std::size_t>(line)];
        if (cell.look.underline && line == kCellHeight - 2) bits = 0xFF;
        // The cursor is a block over the lower scan lines, as the game sets it.
        if (cell.cursor && line >= 2) bits = 0xFF;
        Pixel* out = &pixels_[static_cast<std::size_t>((row * kCellHeight + line) * kWidth +
                                                       column * cellWidth)];
        for (int x = 0; x < 8; ++x) {
            const Pixel p = (bits & (0x80 >> x)) != 0 ? cell.look.ink : cell.look.paper;
            for (int s = 0; s < scale; ++s) *out++ = p;
        }
    }
}

void PixelPainter::paint(Nanoseconds now) {
    const bool blinkOn = phaseOn(now, kBlinkPhase);
    const bool cursorOn = phaseOn(now, kCursorPhase);
    const int width = screen_.width();
    const int cellWidth = kWidth / width;
    // After a change of width the entries of drawn_ describe cells of another size and place, so
    // none can be trusted to match the picture.
    const bool everything = !valid_ || width != drawnWidth_;
    bool blink = false;
    bool any = false;
    for (int row = 0; row < TextScreen::kRows; ++row) {
        int first = width;
        int last = -1;
        for (int column = 0; column < width; ++column) {
            // This looks at the raw attribute and comes before the skip below, so unchanged
            // blinking cells count too; otherwise the blinking would stop after a paint that left
            // them alone.
            blink = blink || (screen_.cell(row + 1, column + 1).attribute & 128) != 0;
            const Drawn cell = want(row, column, blinkOn, cursorOn);
            Drawn& was = drawn_[static_cast<std::size_t>(row * TextScreen::kMaxColumns + column)];
            if (!everything && was == cell) continue;
            was = cell;
            drawCell(row, column, cellWidth, cell);
            first = std::min(first, column);
            last = column;
        }
        if (last >= first) changed(row, first * cellWidth, (last + 1) * cellWidth);
        any = any || last >= first;
    }
    // drawn_ records the screen's cells and knows nothing of the note, so a changed cell may just
    // have been drawn over it. The note therefore goes on last, again after any change.
    if (!note_.empty() && (everything || any)) drawNote();
    valid_ = true;
    noteChanged_ = false;
    drawnWidth_ = width;
    paintedVersion_ = screen_.version();
    paintedBlinkOn_ = blinkOn;
    paintedCursorOn_ = cursorOn;
    anyBlink_ = blink;
}

// A span with from >= to is empty. changedRows_ grows only when an empty span is filled, so it
// counts rows, not calls. Spans 8..16 and 40..48 in one row merge into 8..48, taking in the
// unchanged pixels between them.
void PixelPainter::changed(int row, int x, int end) {
    auto& [from, to] = spans_[static_cast<std::size_t>(row)];
    if (from >= to) {
        ++changedRows_;
        from = x;
        to = end;
    } else {
        from = std::min(from, x);
        to = std::max(to, end);
    }
}

const std::vector<PixelPainter::Rect>& PixelPainter::takeChanges() {
    changes_.clear();
    for (int row = 0; row < TextScreen::kRows; ++row) {
        auto& [from, to] = spans_[static_cast<std::size_t>(row)];
        if (from >= to) continue;
        Rect* above = changes_.empty() ? nullptr : &changes_.back();
        // The rectangle above must also end where this row begins: equal spans in rows 3 and 4
        // become one rectangle at y 48, 32 high, while rows 3 and 5 stay apart.
        if (above != nullptr && above->x == from && above->width == to - from &&
            above->y + above->height == row * kCellHeight) {
            above->height += kCellHeight;
        } else {
            changes_.push_back(Rect{from, row * kCellHeight, to - from, kCellHeight});
        }
        from = to = 0;
    }
    changedRows_ = 0;
    return changes_;
}

void PixelPainter::drawNote() {
    const std::vector<NoteLine>& lines = note_.lines;
    std::size_t longest = 0;
    for (const auto& line : lines) longest = std::max(longest, line.size());
    // Framed in the middle, or one line over the top row, unframed.
    const bool framed = !note_.atTop;
    // On each side the frame takes one column for the border and one for a blank margin. A longest
    // line of 20 gives 24 columns starting at column 28.
    const int frame = framed ? 2 : 0;
    const int columns = std::min(static_cast<int>(longest) + 2 * frame, 80);
    const int rows = framed ? std::min(static_cast<int>(lines.size()) + 2, TextScreen::kRows) : 1;
    const int left = (80 - columns) / 2;
    const int top = framed ? (TextScreen::kRows - rows) / 2 : 0;
    const CellLook text{rgb(0xFF, 0xFF, 0xFF), rgb(0, 0, 0), false};
    const CellLook frameLook = text;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // Each cell starts as a white-on-black blank, so margins and the ends of short lines
            // cover the screen beneath.
            Drawn cell{32, text, false};
            const bool topEdge = framed && r == 0;
            const bool bottomEdge = framed && r == rows - 1;
            const bool side = framed && (c == 0 || c == columns - 1);
            // Corners are tested first because they also satisfy the edge and side tests below.
            if ((topEdge || bottomEdge) && side) {
                cell = {topEdge ? (c == 0 ? Glyph{218} : Glyph{191})
                                : (c == 0 ? Glyph{192} : Glyph{217}),
                        frameLook, false};
            } else if (topEdge || bottomEdge) {
                cell = {196, frameLook, false};
            } else if (side) {
                cell = {179, frameLook, false};
            } else {
                const NoteLine& line = lines[static_cast<std::size_t>(framed ? r - 1 : r)];
                // Text begins at column 2 of the box, so the left margin gives -1 and stays blank.
                // Characters past the capped width are not reached.
                const int at = c - frame;
                if (at >= 0 && at < static_cast<int>(line.size())) {
                    const NoteCell& shown = line[static_cast<std::size_t>(at)];
                    cell.glyph = shown.glyph;
                    if (shown.asOnBoard) {
                        // As the board shows it, lit.
                        cell.look = lookOf(static_cast<Attribute>(shown.attribute & 127),
                                           screen_.colourDisplay(), screen_.width());
                    }
                }
            }
            // Note cells do not pass through want(), so invisible ones are blanked here.
            if (cell.glyph == 0 || cell.look.ink == cell.look.paper) cell.glyph = 32;
            // The note is laid out on an 80-column grid of 8-pixel cells even when the screen has
            // 40 columns.
            drawCell(top + r, left + c, 8, cell);
        }
    }
    // The whole box is reported, since drawNote() does not compare its cells with what was there.
    for (int r = 0; r < rows; ++r) changed(top + r, left * 8, (left + columns) * 8);
}

}  // namespace dunvik

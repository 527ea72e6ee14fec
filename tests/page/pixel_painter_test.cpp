// The text screen as the page's pixels: cells, colours, the no-colour looks, blink and the note.
#include "console/web/pixel_painter.h"

#include <gtest/gtest.h>

#include <set>

namespace dunvik {
namespace {

using std::chrono::milliseconds;

// Draws a TextScreen through a PixelPainter with a made-up font, then checks the pixels, the
// rectangles reported as changed and the times at which blinking calls for another paint. A test
// writes cells with put, paints for a given moment, and reads pixels with at or collects
// rectangles with takeChanges. Time is an argument, so no test waits for a clock. Tests of single
// changes paint and take once beforehand, because the first paint reports the whole picture. The
// tests of looks call lookOf directly, without a painter.
constexpr Glyph kMarked = 'A';  // its glyph sets the first and the last pixel of every row

// Each code owns kGlyphRows bytes, one for each row of eight pixels, so row r of code c is at c *
// kGlyphRows + r. 0x81 sets the two outer pixels and 0xFF all eight. The other codes stay blank
// through the zero initialisation.
BitmapFont testFont() {
    BitmapFont font{};
    for (int row = 0; row < kGlyphRows; ++row) font[kMarked * kGlyphRows + row] = 0x81;
    for (int row = 0; row < kGlyphRows; ++row) font[219 * kGlyphRows + row] = 0xFF;
    return font;
}

class PixelPainterTest : public ::testing::Test {
protected:
    // Pixels are stored row by row from the top left: (5, 2) is element 2 * kWidth + 5. Nothing
    // checks the range, so callers must stay inside the picture.
    Pixel at(int x, int y) const {
        return painter.pixels()[static_cast<std::size_t>(y * PixelPainter::kWidth + x)];
    }
    // Rows and columns count from 1, so cell (1, 1) has its top left pixel at (0, 0). A foreground
    // of 16 or more blinks: 16 + 14 is blinking yellow. The colour and the cursor position stay
    // changed afterwards.
    void put(int row, int column, Glyph glyph, int foreground, int background = 0) {
        screen.setColour(foreground, background);
        screen.setCursor(row, column);
        screen.printText(std::string(1, static_cast<char>(glyph)), false);
    }

    BitmapFont font = testFont();
    TextScreen screen;
    // Must come after screen and font, since members are initialised in the order of their
    // declaration.
    PixelPainter painter{screen, font};
    Nanoseconds on{0};  // a moment in the blink's on phase
};

constexpr Pixel kYellow = rgb(0xFF, 0xFF, 0x55);
constexpr Pixel kBlue = rgb(0x00, 0x00, 0xAA);
constexpr Pixel kBlack = rgb(0, 0, 0);

struct WidthCase {
    int columns;
    int cellWidth;
};

class CellWidths : public PixelPainterTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(CellWidths, AGlyphFillsItsCellInItsColours) {
    const auto [columns, cellWidth] = GetParam();
    screen.setWidth(columns);
    // A visible cursor would draw over its own cell and blink, upsetting checks of pixels and
    // changes.
    screen.setCursorVisible(false);
    put(3, 5, kMarked, 14, 1);
    painter.paint(on);
    // Column 5 starts four cells across and row 3 two cells down: (64, 32) on the 40-column
    // screen.
    const int x = 4 * cellWidth;
    const int y = 2 * kGlyphRows;
    // Screen pixels for each glyph pixel: 2 on 40 columns, 1 on 80. At 2 the ink covers pixels 0,
    // 1, 14 and 15 of the cell, and the paper 2 to 13.
    const int scale = cellWidth / 8;
    for (int line = 0; line < kGlyphRows; ++line) {
        EXPECT_EQ(at(x, y + line), kYellow);
        EXPECT_EQ(at(x + scale - 1, y + line), kYellow);
        EXPECT_EQ(at(x + scale, y + line), kBlue);
        EXPECT_EQ(at(x + cellWidth - scale - 1, y + line), kBlue);
        EXPECT_EQ(at(x + cellWidth - 1, y + line), kYellow);
        EXPECT_EQ(at(x + cellWidth, y + line), kBlack);  // the next cell is blank
    }
    // The lines just above and below the cell show that the glyph does not spill into other rows.
    EXPECT_EQ(at(x, y - 1), kBlack);
    EXPECT_EQ(at(x, y + kGlyphRows), kBlack);
}

// Both cases span the same 640 pixels: 40 * 16 and 80 * 8.
INSTANTIATE_TEST_SUITE_P(Screens, CellWidths,
                         ::testing::Values(WidthCase{40, 16}, WidthCase{80, 8}),
                         [](const auto& info) { return std::to_string(info.param.columns); });

using Rects = std::vector<PixelPainter::Rect>;

TEST_F(PixelPainterTest, TheFirstPaintChangesTheWholePictureAndARepaintNothing) {
    screen.setCursorVisible(false);
    EXPECT_TRUE(painter.needsPaint(on));
    painter.paint(on);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(painter.takeChanges(), (Rects{{0, 0, PixelPainter::kWidth, PixelPainter::kHeight}}));
    EXPECT_FALSE(painter.needsPaint(on + milliseconds(1)));
    // The same text written again over itself changes no pixel.
    put(10, 7, ' ', 7);
    painter.paint(on);
    EXPECT_FALSE(painter.hasChanges());
    EXPECT_TRUE(painter.takeChanges().empty());
    EXPECT_EQ(painter.nextChange(on), Nanoseconds::max());  // nothing blinks: no wake-ups
}

struct Change {
    const char* name;
    std::vector<std::pair<int, int>> cells;  // (row, column) on the 40-column screen
    // Each is x, y, width and height in pixels, listed from the top row down.
    Rects rects;
};

void PrintTo(const Change& change, std::ostream* out) {
    *out << change.name;
}

class Changes : public PixelPainterTest, public ::testing::WithParamInterface<Change> {};

// In each row the span from its first to its last changed cell; rows of one span joined.
TEST_P(Changes, OnlyTheChangedCellsOfEachRowAreGiven) {
    screen.setCursorVisible(false);
    painter.paint(on);
    // Drops the whole-picture rectangle of the first paint, which would otherwise cover the cells
    // written next.
    painter.takeChanges();
    for (const auto& [row, column] : GetParam().cells) put(row, column, kMarked, 7);
    EXPECT_TRUE(painter.needsPaint(on));
    painter.paint(on);
    EXPECT_EQ(painter.takeChanges(), GetParam().rects);
    EXPECT_FALSE(painter.hasChanges());
}

constexpr int kCell = 16;  // a cell of the 40-column screen is 16 pixels wide and high
// Columns 2 and 39 of one row give a single span of 39 - 2 + 1 = 38 cells from x = 16. Column 5 in
// rows 4 to 6 has the same span each time, so it joins into one rectangle three cells high. Cells
// (7, 3) and (8, 4) lie in adjoining rows but have different spans, so they stay apart.
INSTANTIATE_TEST_SUITE_P(
    Screens, Changes,
    ::testing::Values(
        Change{"one_cell", {{10, 7}}, {{6 * kCell, 9 * kCell, kCell, kCell}}},
        Change{"two_cells_of_a_row", {{3, 2}, {3, 39}}, {{kCell, 2 * kCell, 38 * kCell, kCell}}},
        Change{"a_column", {{4, 5}, {5, 5}, {6, 5}}, {{4 * kCell, 3 * kCell, kCell, 3 * kCell}}},
        Change{"rows_apart",
               {{3, 20}, {25, 33}},
               {{19 * kCell, 2 * kCell, kCell, kCell}, {32 * kCell, 24 * kCell, kCell, kCell}}},
        Change{"rows_of_other_spans",
               {{7, 3}, {8, 4}},
               {{2 * kCell, 6 * kCell, kCell, kCell}, {3 * kCell, 7 * kCell, kCell, kCell}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two paints with no take between them: columns 30 and 10 merge into one span of 30 - 10 + 1 = 21
// cells, starting at x = 9 * 16 = 144.
TEST_F(PixelPainterTest, ChangesNotYetTakenAddUp) {
    screen.setCursorVisible(false);
    painter.paint(on);
    painter.takeChanges();
    put(12, 30, kMarked, 7);
    painter.paint(on);
    put(12, 10, kMarked, 7);
    painter.paint(on);
    EXPECT_EQ(painter.takeChanges(), (Rects{{9 * kCell, 11 * kCell, 21 * kCell, kCell}}));
}

// The steady cells in columns 1 and 30 share the row with the blinking ones. If they counted as
// changed, the span would be 30 cells wide instead of 2.
TEST_F(PixelPainterTest, ABlinkChangesTheBlinkingCellsAlone) {
    screen.setCursorVisible(false);
    put(19, 1, kMarked, 7);
    put(19, 10, kMarked, 16 + 12);
    put(19, 11, kMarked, 16 + 12);
    put(19, 30, kMarked, 7);
    painter.paint(on);
    painter.takeChanges();
    const Nanoseconds off = on + PixelPainter::kBlinkPhase;
    ASSERT_EQ(painter.nextChange(on), off);
    painter.paint(off);
    EXPECT_EQ(painter.takeChanges(), (Rects{{9 * kCell, 18 * kCell, 2 * kCell, kCell}}));
}

TEST_F(PixelPainterTest, BlinkingCellsHideInTheOffPhase) {
    screen.setCursorVisible(false);
    put(1, 1, kMarked, 16 + 14);
    painter.paint(on);
    EXPECT_EQ(at(0, 0), kYellow);
    // The moment on is zero, so the time of the next change equals the length of one phase.
    EXPECT_EQ(painter.nextChange(on), PixelPainter::kBlinkPhase);
    const Nanoseconds off = on + PixelPainter::kBlinkPhase;
    EXPECT_TRUE(painter.needsPaint(off));
    painter.paint(off);
    EXPECT_EQ(at(0, 0), kBlack);
    painter.paint(off + PixelPainter::kBlinkPhase);
    EXPECT_EQ(at(0, 0), kYellow);
}

TEST_F(PixelPainterTest, TheCursorBlinksOverTheLowerLinesOfItsCell) {
    screen.setCursor(25, 8);
    screen.setCursorVisible(true);
    painter.paint(on);
    const int x = 7 * 16;
    const int y = 24 * kGlyphRows;
    EXPECT_EQ(at(x + 5, y + 1), kBlack);
    EXPECT_NE(at(x + 5, y + 2), kBlack);
    EXPECT_NE(at(x + 5, y + kGlyphRows - 1), kBlack);
    // Nothing else here blinks, so the cursor's own phase alone sets the next change.
    EXPECT_EQ(painter.nextChange(on), PixelPainter::kCursorPhase);
    painter.paint(on + PixelPainter::kCursorPhase);
    EXPECT_EQ(at(x + 5, y + kGlyphRows - 1), kBlack);
}

TEST_F(PixelPainterTest, TheNoteCoversThePictureAndLeavesTheScreenAlone) {
    screen.setCursorVisible(false);
    // Solid glyphs in all 40 columns of each row mean that a black pixel at the centre can come
    // only from the note.
    for (int row = 1; row <= TextScreen::kRows; ++row) {
        screen.setCursor(row, 1);
        screen.printText(std::string(40, static_cast<char>(219)), false);
    }
    painter.paint(on);
    // A copy, because later paints rewrite the painter's pixels and the last check needs the
    // picture from before the note.
    const std::vector<Pixel> picture = painter.pixels();
    const std::string rowText = screen.rowText(13);

    painter.setNote("PAUSED\nPress a key");
    EXPECT_TRUE(painter.needsPaint(on));
    painter.paint(on);
    EXPECT_EQ(at(PixelPainter::kWidth / 2, PixelPainter::kHeight / 2), kBlack);  // inside the box
    EXPECT_EQ(at(0, 0), picture[0]);
    EXPECT_EQ(screen.rowText(13), rowText);

    // An empty note takes the box away, and the next paint has to bring back the pixels it
    // covered.
    painter.setNote("");
    painter.paint(on);
    EXPECT_EQ(painter.pixels(), picture);
}

// The low four bits of the attribute are the ink and the next ones the paper: 0x1E is 14, yellow,
// on 1, blue.
TEST(Looks, TheColourCardShowsTheSixteenColours) {
    const CellLook look = lookOf(0x1E, true, 40);
    EXPECT_EQ(look.ink, kYellow);
    EXPECT_EQ(look.paper, kBlue);
    EXPECT_FALSE(look.underline);
}

TEST(Looks, AColourCardOnAMonochromeMonitorGivesEachColourItsOwnGrey) {
    std::set<Pixel> greys;
    for (int colour = 0; colour < 16; ++colour) {
        const CellLook look = lookOf(static_cast<Attribute>(colour), false, 40);
        // In a grey all three channels are equal, so rebuilding the colour from its low byte fails
        // if one differs.
        const unsigned red = look.ink & 0xFF;
        EXPECT_EQ(look.ink, rgb(red, red, red)) << colour;
        greys.insert(look.ink);
    }
    // The set drops duplicates, so 16 entries prove that no two colours share a grey.
    EXPECT_EQ(greys.size(), 16u);
    EXPECT_EQ(lookOf(0x00, false, 40).ink, kBlack);
    EXPECT_EQ(lookOf(0x0F, false, 40).ink, rgb(0xFF, 0xFF, 0xFF));
}

// The ink and paper are grey levels from 0 to 0xFF, used for all three channels.
struct MonoCase {
    Attribute attribute;
    const char* name;
    unsigned ink;
    unsigned paper;
    bool underline;
};

class MonochromeAdapter : public ::testing::TestWithParam<MonoCase> {};

TEST_P(MonochromeAdapter, ShowsNormalIntenseUnderlinedAndReverse) {
    const MonoCase& c = GetParam();
    // With 80 columns and no colour, the inks are no longer 16 different greys: green, 0x02, looks
    // the same as normal, 0x07.
    const CellLook look = lookOf(c.attribute, false, 80);
    EXPECT_EQ(look.ink, rgb(c.ink, c.ink, c.ink));
    EXPECT_EQ(look.paper, rgb(c.paper, c.paper, c.paper));
    EXPECT_EQ(look.underline, c.underline);
}

// Colour 1 underlines and adding 8 brightens the ink from 0xA8 to 0xFF, so 0x09 does both. 0x70
// puts black ink on grey paper, and 0x00 is black on black, which hides the text.
INSTANTIATE_TEST_SUITE_P(Attributes, MonochromeAdapter,
                         ::testing::Values(MonoCase{0x07, "normal", 0xA8, 0, false},
                                           MonoCase{0x02, "green", 0xA8, 0, false},
                                           MonoCase{0x0F, "intense", 0xFF, 0, false},
                                           MonoCase{0x0A, "bright_green", 0xFF, 0, false},
                                           MonoCase{0x01, "blue", 0xA8, 0, true},
                                           MonoCase{0x09, "bright_blue", 0xFF, 0, true},
                                           MonoCase{0x70, "reverse", 0, 0xA8, false},
                                           MonoCase{0x00, "black", 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dunvik

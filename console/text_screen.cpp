// The text screen's cells, cursor and colour in force.
#include "console/text_screen.h"

#include <cassert>

namespace dunvik {

// The cells already start blank, but clearing raises version_ to 1 and stamps it on all 25 rows,
// so a viewer that last saw version 0 finds every row changed.
TextScreen::TextScreen() {
    clearScreen();
}

void TextScreen::setWidth(int columns) {
    // Other widths are ignored, which keeps width_ within the kMaxColumns cells stored for a row.
    if (columns != 40 && columns != 80) return;
    if (columns == width_) return;
    width_ = columns;
    clearScreen();
}

void TextScreen::setColourDisplay(bool on) {
    if (colourDisplay_ == on) return;
    colourDisplay_ = on;
    // Every cell looks different now.
    ++version_;
    // Has to follow the increment, because it stamps the rows with version_ as it now stands.
    touchAllRows();
}

void TextScreen::clearScreen() {
    const Cell blank{32, currentAttribute()};
    // Fills all 80 stored columns even at width 40, so no old text waits beyond the visible edge.
    for (auto& row : cells_) row.fill(blank);
    cursorRow_ = 1;
    cursorColumn_ = 1;
    ++version_;
    touchAllRows();
}

// The game never asks for a cell or colour off the screen's ranges: a value outside them is a
// fault of the caller, caught in development builds and ignored in a player's.

void TextScreen::setCursor(std::optional<int> row, std::optional<int> column) {
    assert(!row || (*row >= 1 && *row <= kRows));
    assert(!column || (*column >= 1 && *column <= width_));
    // Row and column are judged separately: a bad row is dropped while a good column beside it
    // still takes effect.
    if (row && *row >= 1 && *row <= kRows) cursorRow_ = *row;
    if (column && *column >= 1 && *column <= width_) cursorColumn_ = *column;
    // Row versions stay as they are, since moving the cursor alters no cell.
    ++version_;
}

void TextScreen::setCursorVisible(bool shown) {
    if (cursorVisible_ == shown) return;
    cursorVisible_ = shown;
    ++version_;
}

// Cells already on the screen keep their attributes, so version_ does not move; only later prints
// and clears use the new colours.
void TextScreen::setColour(std::optional<int> foreground, std::optional<int> background) {
    assert(!foreground || (*foreground >= 0 && *foreground <= 31));
    assert(!background || (*background >= 0 && *background <= 7));
    if (foreground && *foreground >= 0 && *foreground <= 31) foreground_ = *foreground;
    if (background && *background >= 0 && *background <= 7) background_ = *background;
}

Attribute TextScreen::currentAttribute() const {
    // Foreground 20 on background 1 gives 4 + 16 + 128 = 148.
    const int blink = foreground_ >= 16 ? 128 : 0;
    return static_cast<Attribute>((foreground_ & 15) + 16 * background_ + blink);
}

void TextScreen::printText(std::string_view codes, bool lineFeed) {
    const Attribute attribute = currentAttribute();
    // Raised once before the loop, so the row written below is stamped with the new version.
    ++version_;
    for (const char code : codes) {
        if (cursorColumn_ <= width_) {
            cells_[cursorRow_ - 1][cursorColumn_ - 1] = Cell{static_cast<Glyph>(code), attribute};
            rowVersions_[cursorRow_ - 1] = version_;
        }
        // The cursor may stand one past the last column; further glyphs are dropped.
        if (cursorColumn_ <= width_) ++cursorColumn_;
    }
    if (lineFeed) {
        cursorColumn_ = 1;
        if (cursorRow_ < kRows) ++cursorRow_;
    }
}

void TextScreen::printNumber(float value, bool lineFeed) {
    printText(formatNumber(value), lineFeed);
}

Glyph TextScreen::readGlyph(int row, int column) const {
    // The limit is the current width: at width 40, column 41 reads as 0.
    if (row < 1 || row > kRows || column < 1 || column > width_) return 0;
    return cells_[row - 1][column - 1].glyph;
}

Attribute TextScreen::readAttribute(int row, int column) const {
    if (row < 1 || row > kRows || column < 1 || column > width_) return 0;
    return cells_[row - 1][column - 1].attribute;
}

const Cell& TextScreen::cell(int row, int column) const {
    assert(row >= 1 && row <= kRows && column >= 1 && column <= width_);
    return cells_[row - 1][column - 1];
}

std::string TextScreen::rowText(int row) const {
    std::string text;
    for (int column = 1; column <= width_; ++column) {
        text += static_cast<char>(cells_[row - 1][column - 1].glyph);
    }
    return text;
}

}  // namespace dunvik

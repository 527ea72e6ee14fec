// Reading and writing the world's cells.
#include "board/board.h"

namespace dunvik {

// Cells live in the console's screen and nowhere else: writes go through moveTo and reads through
// glyphAt and attributeAt, each adding the column offset once, so callers pass board columns.
bool isPassable(int glyph) {
    return glyph == GLYPH_SPACE || glyph == GLYPH_PILL || glyph == GLYPH_DOT ||
           glyph == GLYPH_BAR || glyph == GLYPH_DIAMOND || glyph == GLYPH_FACE;
}

void Board::draw(int row, int column, Glyph glyph, bool lineFeed) {
    print(row, column, glyphs(glyph), lineFeed);
}

void Board::print(int row, int column, std::string_view text, bool lineFeed) {
    moveTo(row, column);
    console_.printText(text, lineFeed);
}

void Board::moveTo(int row, int column) {
    console_.setCursor(row, column + colOffset_);
}

Glyph Board::glyphAt(int row, int column) const {
    return console_.readGlyph(row, column + colOffset_);
}

Attribute Board::attributeAt(int row, int column) const {
    return console_.readAttribute(row, column + colOffset_);
}

bool Board::isSolidBrick(int row, int column, int solidColor) const {
    return glyphAt(row, column) == GLYPH_BRICK && attributeAt(row, column) == solidColor;
}

// Solid and soft bricks share one glyph and differ only in attribute, so a brick in any colour
// other than solidColor counts as soft.
bool Board::isSoftBrick(int row, int column, int solidColor) const {
    return glyphAt(row, column) == GLYPH_BRICK && attributeAt(row, column) != solidColor;
}

}  // namespace dunvik

// The board model: the text screen's cells as the game's world.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/colours.h"
#include "console/console.h"

namespace dunvik {

inline constexpr Glyph GLYPH_SPACE = 32;
inline constexpr Glyph GLYPH_DOT = 250;
inline constexpr Glyph GLYPH_PILL = 140;
inline constexpr Glyph GLYPH_BAR = 22;
inline constexpr Glyph GLYPH_DIAMOND = 4;
inline constexpr Glyph GLYPH_FACE = 2;
inline constexpr Glyph GLYPH_BRICK = 219;
inline constexpr Glyph GLYPH_CLUB = 5;
inline constexpr Glyph GLYPH_SPARK_FIRST = 179;
inline constexpr Glyph GLYPH_BLAST = 42;

// Areas, in rows and board columns.
inline constexpr int kBannerRow = 1;
inline constexpr int kTopBorderRow = 2;
inline constexpr int kBottomBorderRow = 23;
inline constexpr int kFirstFieldRow = 3;
inline constexpr int kLastFieldRow = 22;
inline constexpr int kFirstFieldColumn = 2;
inline constexpr int kLastFieldColumn = 39;
inline constexpr int kBoardColumns = 40;
inline constexpr int kScoreRow = 24;
inline constexpr int kLevelRow = 25;

// The enemies' colour while they can be eaten; they are kRed otherwise, in both schemes.
inline constexpr int kBlinkingRed = blinking(kRed);

// The 40-character title banner of a level's board.
inline constexpr const char* kBanner = "   * * *   D U N V I K   * * *          ";

// The glyphs the player may step onto: space, pill, dot, bar, diamond, face.
bool isPassable(int glyph);

// The board seen through the console: board columns, with colOffset added at every access.
class Board {
public:
    Board(Console& console, int colOffset) : console_(console), colOffset_(colOffset) {}

    // setCursor at the cell, then print the glyph, ending the line or not.
    void draw(int row, int column, Glyph glyph, bool lineFeed = true);
    // setCursor at the cell, then print the text, ending the line or not.
    void print(int row, int column, std::string_view text, bool lineFeed = true);
    void moveTo(int row, int column);
    Glyph glyphAt(int row, int column) const;
    Attribute attributeAt(int row, int column) const;
    // A brick whose attribute is the solid colour.
    bool isSolidBrick(int row, int column, int solidColor) const;
    bool isSoftBrick(int row, int column, int solidColor) const;

private:
    Console& console_;
    int colOffset_;
};

}  // namespace dunvik

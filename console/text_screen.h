// The text screen: 25 rows of 40 or 80 cells, each a glyph and an attribute, read back as written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dunvik {

using Glyph = std::uint8_t;      // a code page 437 character code
using Attribute = std::uint8_t;  // foreground + 16 x background, + 128 when blinking

struct Cell {
    Glyph glyph = 32;
    Attribute attribute = 7;
    bool operator==(const Cell&) const = default;
};

// Formats a value the way the screen prints numbers: " 0 ", " 1000 ", "-5 ", " 1E+07 ".
std::string formatNumber(float value);

class TextScreen {
public:
    static constexpr int kRows = 25;
    static constexpr int kMaxColumns = 80;

    TextScreen();

    // A new width clears every cell and homes the cursor; the current width changes nothing.
    void setWidth(int columns);
    // Colour shown or not; the cells keep their attributes either way.
    void setColourDisplay(bool on);
    // All 25 rows become spaces in the current colours; cursor to (1,1).
    void clearScreen();
    // Moves the cursor (row 1..25, column 1..width); an omitted value stays as it was.
    void setCursor(std::optional<int> row, std::optional<int> column);
    void setCursorVisible(bool shown);
    // Foreground 0-15, or 16-31 for foreground - 16 blinking; background 0-7; omitted stays.
    void setColour(std::optional<int> foreground, std::optional<int> background = std::nullopt);
    // Each byte becomes its glyph at the cursor. Glyphs past the last column are dropped, so the
    // screen never wraps or scrolls; a line feed moves to column 1 of the next row (row 25 stays).
    void printText(std::string_view codes, bool lineFeed);
    // formatNumber(value) printed like printText.
    void printNumber(float value, bool lineFeed);
    // The cell's glyph and attribute; out-of-screen cells read as 0. The cursor stays.
    Glyph readGlyph(int row, int column) const;
    Attribute readAttribute(int row, int column) const;

    // For back-ends and tests.
    int width() const { return width_; }
    bool colourDisplay() const { return colourDisplay_; }
    bool cursorVisible() const { return cursorVisible_; }
    int cursorRow() const { return cursorRow_; }
    int cursorColumn() const { return cursorColumn_; }
    Attribute currentAttribute() const;
    const Cell& cell(int row, int column) const;  // row 1..25, column 1..width
    // Bumped on every change a viewer could see, so a back-end can skip unchanged frames.
    std::uint64_t version() const { return version_; }
    // The version at which the row (1..25) last changed in a way a viewer could see, so a
    // back-end can look again at those rows alone.
    std::uint64_t rowVersion(int row) const { return rowVersions_[row - 1]; }
    // One row as glyph codes, for tests.
    std::string rowText(int row) const;

private:
    std::array<std::array<Cell, kMaxColumns>, kRows> cells_{};
    int width_ = 40;
    bool colourDisplay_ = true;
    bool cursorVisible_ = true;
    int cursorRow_ = 1;
    int cursorColumn_ = 1;
    int foreground_ = 7;  // 0..31
    int background_ = 0;  // 0..7
    std::uint64_t version_ = 0;
    std::array<std::uint64_t, kRows> rowVersions_{};

    void touchAllRows() { rowVersions_.fill(version_); }
};

}  // namespace dunvik

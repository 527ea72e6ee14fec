// Draws the text screen as a PC display showed it, into a 640 x 400 picture of RGBA pixels:
// 8 x 16 cells on the 80-column screen, 16 x 16 on the 40-column one, from a bitmap font of
// code page 437. Only cells whose look changed are drawn again.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "console/clock.h"
#include "console/pause_note.h"
#include "console/text_screen.h"

namespace dunvik {

// 256 glyphs of 16 rows of 8 pixels, one byte a row, the leftmost pixel in the high bit.
inline constexpr int kGlyphRows = 16;
using BitmapFont = std::array<std::uint8_t, 256 * kGlyphRows>;

// One colour as the canvas takes it: red, green, blue, alpha from the lowest byte up.
using Pixel = std::uint32_t;
constexpr Pixel rgb(unsigned red, unsigned green, unsigned blue) {
    return 0xFF000000u | (blue << 16) | (green << 8) | red;
}

// How one cell looks: the colours of its set and clear pixels, and an underline.
struct CellLook {
    Pixel ink = 0;
    Pixel paper = 0;
    bool underline = false;
    bool operator==(const CellLook&) const = default;
};

// The look of an attribute on the display the screen stands for: the colour card, the colour
// card on a monochrome monitor (40 columns, no colour) or the monochrome adapter (80 columns, no
// colour). Blinking is left out.
CellLook lookOf(Attribute attribute, bool colourDisplay, int width);

class PixelPainter {
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 400;
    // Blinking cells show and hide every 16 frames of a 60 Hz display; the cursor twice as fast.
    static constexpr Nanoseconds kBlinkPhase = std::chrono::nanoseconds(1'000'000'000LL * 16 / 60);
    static constexpr Nanoseconds kCursorPhase = kBlinkPhase / 2;

    PixelPainter(const TextScreen& screen, const BitmapFont& font);

    // Whether painting at this time could change the picture.
    bool needsPaint(Nanoseconds now) const;
    // Brings the picture up to date. What changed is added to the changes not yet taken.
    void paint(Nanoseconds now);
    // A rectangle of the picture's pixels.
    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Rect&) const = default;
    };
    bool hasChanges() const { return changedRows_ > 0; }
    // What changed since the changes were last taken, from the top down: in each text row the span
    // from its first to its last changed cell, rows of the same span joined. Valid until the
    // next call.
    const std::vector<Rect>& takeChanges();
    // When the picture changes next on its own (a blink or the cursor), or Nanoseconds::max().
    Nanoseconds nextChange(Nanoseconds now) const;

    // A short note in a box in the middle of the picture, over it but leaving the text screen as
    // it is; lines are parted by '\n'. Empty takes it away.
    void setNote(std::string text);
    // A note of any look (the pause's, whose pieces show as on the board).
    void setNote(Note note);
    const Note& note() const { return note_; }

    const std::vector<Pixel>& pixels() const { return pixels_; }

private:
    struct Drawn {
        Glyph glyph = 0;
        CellLook look;
        bool cursor = false;
        bool operator==(const Drawn&) const = default;
    };

    Drawn want(int row, int column, bool blinkOn, bool cursorOn) const;
    void drawCell(int row, int column, int cellWidth, const Drawn& cell);
    void drawNote();
    // Pixel columns x..end - 1 of text row `row` changed.
    void changed(int row, int x, int end);

    const TextScreen& screen_;
    const BitmapFont& font_;
    std::vector<Pixel> pixels_;
    std::vector<Drawn> drawn_;
    bool valid_ = false;
    int drawnWidth_ = 0;
    std::uint64_t paintedVersion_ = 0;
    bool paintedBlinkOn_ = true;
    bool paintedCursorOn_ = true;
    bool anyBlink_ = false;
    Note note_;
    bool noteChanged_ = false;
    // By text row, the changed pixel columns not yet taken (first, one past the last).
    std::array<std::pair<int, int>, TextScreen::kRows> spans_{};
    int changedRows_ = 0;
    std::vector<Rect> changes_;
};

}  // namespace dunvik

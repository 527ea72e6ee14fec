// Draws the text screen onto a curses screen, sending only what changed since the last frame.
// Defined with the terminal platform; apart so that tests and benchmarks can drive it on a
// curses screen of their own.
#pragma once

#include <memory>
#include <string>

#include "console/text_screen.h"

namespace dunvik {

// A cell of the 40-column screen takes two terminal columns; these are the glyphs of both.
struct DoubledCell {
    Glyph left;
    Glyph right;
    bool operator==(const DoubledCell&) const = default;
};
DoubledCell doubledCell(Glyph glyph);

class ScreenPainter {
public:
    // The picture always takes 80 x 25 terminal cells, whatever the screen's width.
    static constexpr int kRows = 25;
    static constexpr int kColumns = 80;

    // Draws on the curses screen current now; unicode false gives ASCII stand-ins.
    ScreenPainter(const TextScreen& screen, bool unicode);
    ~ScreenPainter();
    ScreenPainter(const ScreenPainter&) = delete;
    ScreenPainter& operator=(const ScreenPainter&) = delete;

    // Whether a paint in this blink phase would change what the terminal shows.
    bool needsPaint(bool blinkOn) const;
    // Draws the changes, or the size message when the terminal is too small, and sends them.
    void paint(bool blinkOn);
    // Whether the last picture painted holds blinking cells, so the blink phase matters.
    bool blinking() const;
    // Forgets what the terminal shows, so the next paint redraws all of it.
    void invalidate();
    // Whether the terminal is smaller than the picture, so the size message stands instead.
    bool tooSmall() const;
    // A short note shown in a box in the middle of the picture, over it but leaving the text
    // screen as it is; lines are parted by '\n'. Empty takes the note away.
    void setNote(std::string text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dunvik

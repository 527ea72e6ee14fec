// Draws the text screen on a terminal, writing the frames itself from the terminal's terminfo
// entry: only the cells that changed, with the shortest cursor moves and the colours kept from
// one frame to the next, each frame in one write.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "console/pause_note.h"
#include "console/terminal/looks.h"
#include "console/text_screen.h"

namespace dunvik {

// A cell of the 40-column screen takes two terminal columns; these are the glyphs of both.
struct DoubledCell {
    Glyph left;
    Glyph right;
    bool operator==(const DoubledCell&) const = default;
};
DoubledCell doubledCell(Glyph glyph);

struct TerminalSize {
    int lines = 0;
    int columns = 0;
};

class ScreenPainter {
public:
    // The picture takes 80 x 25 terminal cells, whatever the screen's width; a terminal of
    // exactly 24 lines shows 24 of the 25 rows.
    static constexpr int kRows = 25;
    static constexpr int kShortRows = 24;
    static constexpr int kColumns = 80;

    struct Setup {
        bool unicode = true;  // false: ASCII stand-ins
        // The descriptor frames are written to; non-blocking, so that a terminal that reads
        // nothing holds a frame up only until `interrupted`.
        int output = 1;
        // Whether the game is ending: a frame the terminal does not take is then dropped.
        std::function<bool()> interrupted;
        // The terminal's size now.
        std::function<TerminalSize()> size;
        // The level's banner: a 24-row view leaves row 1 out when it holds only this.
        std::string banner;
        // The cursor is hidden already, so the first paint need not hide it.
        bool cursorHidden = false;
        // The colour screen in the theme's 16 colours even where the terminal has more.
        bool themeColours = false;
    };

    // Uses the terminfo entry in force (newterm or setupterm has loaded it).
    ScreenPainter(const TextScreen& screen, Setup setup);
    ~ScreenPainter();  // restores the terminal's attributes
    ScreenPainter(const ScreenPainter&) = delete;
    ScreenPainter& operator=(const ScreenPainter&) = delete;

    // Whether a paint in this blink phase would change what the terminal shows.
    bool needsPaint(bool blinkOn) const;
    // Sends the changes, or the size message when the terminal is too small, in one write.
    void paint(bool blinkOn);
    // Whether the last picture painted holds blinking cells, so the blink phase matters.
    bool blinking() const;
    // Forgets what the terminal shows, so the next paint clears it and draws all of it.
    void invalidate();
    // Whether the terminal is smaller than the view, so the size message stands instead.
    bool tooSmall() const;
    // A short note shown in a box in the middle of the picture, over it but leaving the text
    // screen as it is; lines are parted by '\n'. Empty takes the note away.
    void setNote(std::string text);
    // Whether the terminal draws DEC double-width lines: the 40-column screen then takes a
    // double-width line a row, each glyph as wide as its cell. The picture is drawn anew.
    void useDoubleWidthLines(bool on);
    // A note of any look (the pause's, whose pieces show in their own colours).
    void setNote(Note note);
    // Whether the terminal shows the size message, as last painted (the size may have changed
    // since): keys typed then were typed blind.
    bool showsSizeMessage() const;
    // Gives the terminal back its normal attributes and cursor, the cursor on the bottom line,
    // as before the first paint (before the terminal is handed back); the next paint draws
    // everything anew.
    void restore();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dunvik

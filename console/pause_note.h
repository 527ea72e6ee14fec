// The notes drawn over the picture (the pause, the end of a replay), and what the pause says of
// the board in play: both back-ends draw these, so the terminal and the page say the same.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/text_screen.h"

namespace dunvik {

// A character of a note. Text is bright white on black in every display; a piece of the board
// (`asOnBoard`) takes its own attribute, in the display the board is shown in.
struct NoteCell {
    Glyph glyph = 32;
    Attribute attribute = 15;
    bool asOnBoard = false;
    bool operator==(const NoteCell&) const = default;
};
using NoteLine = std::vector<NoteCell>;

// A note: in a framed box in the middle of the picture, or a single unframed line over the top
// row of the view, which hides no cell of the playfield.
struct Note {
    std::vector<NoteLine> lines;
    bool atTop = false;
    bool empty() const { return lines.empty(); }
    bool operator==(const Note&) const = default;
};

// Plain text as a note in the middle, its lines parted by '\n'; "" is no note.
Note noteOf(std::string_view text);
// Plain text as one unframed line over the top row; "" is no note.
Note topLineOf(std::string_view text);

// One kind of piece as the board shows it, with its name and its points at level 1 (0: none).
struct LegendPiece {
    Glyph glyph = 32;
    Attribute attribute = 7;
    std::string name;
    int points = 0;
};

// What the board in play holds, as the pause explains it.
struct BoardLegend {
    // The pieces that score, then those that do not (the player, the enemies); at most ten.
    std::vector<LegendPiece> pieces;
    float level = 1;  // every piece's points are times this
    // The marks of the status rows: one face after SCORE for each life after the one in play,
    // one club on the last row for each level.
    LegendPiece lifeMark;
    LegendPiece levelMark;
    int spareLives = 0;
    int charges = 0;  // blasts left
};

// The keys the pause takes besides any key that goes on.
bool isPauseQuitKey(std::string_view key);    // Q or Esc: the game ends
bool isPauseLegendKey(std::string_view key);  // L: the legend hidden or shown
// Ctrl-L, the key that has a terminal program draw its screen anew.
inline constexpr std::string_view kRedrawKey = "\x0c";

// The pause's note. With a legend (there is play to hold) it explains the board, or, the legend
// hidden, is one line over the top so that the board can be studied; without one (a prompt), it
// says only how to go on or quit. `quitOffered`: Q or Esc ends the game. `byTouch`: the player
// plays by touch, and a tap goes on as a key does.
Note pauseNote(const BoardLegend* legend, bool legendShown, bool quitOffered = true,
               bool byTouch = false);

}  // namespace dunvik

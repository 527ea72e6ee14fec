// The words and the layout of the notes over the picture: the pause and its legend of the board.
#include "console/pause_note.h"

#include <algorithm>
#include <cstddef>

namespace dunvik {

namespace {

// A legend column: the glyph, two spaces, the name, and the points at its right end.
constexpr std::size_t kColumnWidth = 33;
constexpr std::size_t kColumnGap = 3;

// Each byte becomes one cell with NoteCell's default attribute and asOnBoard false, so words look
// the same in every display.
void addText(NoteLine& line, std::string_view text) {
    for (const char c : text) line.push_back(NoteCell{static_cast<Glyph>(c)});
}

// The true sets asOnBoard, so the piece is drawn in its own attribute and matches what the player
// sees on the board.
void addPiece(NoteLine& line, const LegendPiece& piece) {
    line.push_back(NoteCell{piece.glyph, piece.attribute, true});
}

NoteLine textLine(std::string_view text) {
    NoteLine line;
    addText(line, text);
    return line;
}

// A number as the screen prints it, without the spaces round it.
std::string number(float value) {
    const std::string text = formatNumber(value);
    const auto start = text.find_first_not_of(' ');
    const auto end = text.find_last_not_of(' ');
    return start == std::string::npos ? "0" : text.substr(start, end - start + 1);
}

// The glyph, spaces, name and points must fit in kColumnWidth, because pauseNote cuts a left
// column to a fixed size. A ten-letter name worth 50 at level 3 takes 13 cells, is padded to 30,
// and "150" fills it to 33. A piece without points stays short.
NoteLine pieceColumn(const LegendPiece& piece, float level) {
    NoteLine line;
    addPiece(line, piece);
    addText(line, "  ");
    addText(line, piece.name);
    if (piece.points != 0) {
        const std::string points = number(static_cast<float>(piece.points) * level);
        while (line.size() + points.size() < kColumnWidth) addText(line, " ");
        addText(line, points);
    }
    return line;
}

// Lines centred on the widest, so that the box keeps its size.
void centre(std::vector<NoteLine>& lines, std::size_t first, std::size_t count) {
    std::size_t widest = 0;
    // The width comes from all the lines, not just the ones being centred, so the note must be
    // complete before this runs. It also keeps the subtraction below from going under zero.
    for (const NoteLine& line : lines) widest = std::max(widest, line.size());
    for (std::size_t i = first; i < first + count && i < lines.size(); ++i) {
        const std::size_t pad = (widest - lines[i].size()) / 2;
        lines[i].insert(lines[i].begin(), pad, NoteCell{});
    }
}

}  // namespace

Note noteOf(std::string_view text) {
    Note note;
    std::size_t start = 0;
    while (!text.empty() && start <= text.size()) {
        // Without a further newline, find gives npos and min turns it into the text's end, which
        // makes this the last pass. "A\n\nB" gives three lines, the middle one empty.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        note.lines.push_back(textLine(text.substr(start, end - start)));
        start = end + 1;
    }
    return note;
}

bool isPauseQuitKey(std::string_view key) {
    // The whole key string is compared, so an extended key, which starts with code 0, never
    // matches.
    return key == "q" || key == "Q" || key == "\x1b";
}

bool isPauseLegendKey(std::string_view key) {
    return key == "l" || key == "L";
}

Note topLineOf(std::string_view text) {
    Note note;
    if (text.empty()) return note;
    note.atTop = true;
    note.lines.push_back(textLine(text));
    return note;
}

// A null legend makes legendShown irrelevant and gives the short boxed note.
Note pauseNote(const BoardLegend* legend, bool legendShown, bool quitOffered, bool byTouch) {
    const std::string goOn = byTouch ? "TAP OR PRESS ANY KEY TO GO ON" : "PRESS ANY KEY TO GO ON";
    if (legend == nullptr) {
        return noteOf("PAUSED\n\n" + goOn + (quitOffered ? ",\nQ OR ESC TO QUIT" : ""));
    }
    const std::string quit = quitOffered ? "Q OR ESC TO QUIT, " : "";
    if (!legendShown) {
        Note note;
        note.atTop = true;
        note.lines.push_back(textLine("PAUSED - " + goOn + ", " + quit + "L TO SHOW THE LEGEND"));
        return note;
    }
    Note note;
    std::vector<NoteLine>& lines = note.lines;
    lines.push_back(textLine("PAUSED - " + goOn + ","));
    lines.push_back(textLine(quit + "L TO HIDE THIS LEGEND"));
    lines.emplace_back();
    // The pieces in two columns, the first half on the left.
    const std::size_t count = legend->pieces.size();
    // Rounded up, so an odd piece goes to the left: seven pieces make four rows, and the last has
    // no right half.
    const std::size_t leftRows = (count + 1) / 2;
    for (std::size_t row = 0; row < leftRows; ++row) {
        NoteLine line = pieceColumn(legend->pieces[row], legend->level);
        if (row + leftRows < count) {
            // Padding the left half to 36 cells makes every right half start in the same place,
            // whatever the left one's length.
            line.resize(kColumnWidth + kColumnGap, NoteCell{});
            const NoteLine right = pieceColumn(legend->pieces[row + leftRows], legend->level);
            line.insert(line.end(), right.begin(), right.end());
        }
        lines.push_back(std::move(line));
    }
    lines.emplace_back();
    NoteLine lives;
    addPiece(lives, legend->lifeMark);
    addText(lives, "  AFTER SCORE, ONE FOR EACH LIFE AFTER THIS ONE: " +
                       std::to_string(legend->spareLives));
    lines.push_back(std::move(lives));
    NoteLine level;
    addPiece(level, legend->levelMark);
    addText(level, "  ON THE LAST ROW, ONE FOR EACH LEVEL: LEVEL " + number(legend->level));
    lines.push_back(std::move(level));
    lines.push_back(textLine("   POINTS ARE TIMES THE LEVEL"));
    lines.push_back(textLine("   BLASTS LEFT: " + std::to_string(legend->charges) +
                             " (SPACE BLASTS THE SOFT BRICK AHEAD)"));
    // Only the two heading lines are centred; the rest stay flush left so that the columns line
    // up.
    centre(lines, 0, 2);
    return note;
}

}  // namespace dunvik

// The pause's note: what it tells of the board in play, at the level played, and that it fits.
#include "console/pause_note.h"

#include <regex>
#include <string>

#include "game_fixture.h"

namespace dunvik::testing {
namespace {

std::string textOf(const NoteLine& line) {
    std::string text;
    for (const NoteCell& cell : line) text += static_cast<char>(cell.glyph);
    return text;
}

std::string textOf(const Note& note) {
    std::string text;
    for (const NoteLine& line : note.lines) text += textOf(line) + "\n";
    return text;
}

// The number the note gives after a name, "" when it gives none on its line.
std::string pointsAfter(const Note& note, const std::string& name) {
    const std::regex shown(name + " +([0-9]+)");
    for (const NoteLine& line : note.lines) {
        const std::string text = textOf(line);
        if (text.find(name) == std::string::npos) continue;
        std::smatch match;
        return std::regex_search(text, match, shown) ? match[1].str() : "";
    }
    return "missing";
}

// Whether the line naming `name` shows this glyph as the board shows it.
bool showsPiece(const Note& note, const std::string& name, Glyph glyph, Attribute attribute) {
    for (const NoteLine& line : note.lines) {
        const std::string text = textOf(line);
        const std::size_t at = text.find(name);
        if (at == std::string::npos || at < 3) continue;
        const NoteCell& cell = line[at - 3];
        return cell == NoteCell{glyph, attribute, true};
    }
    return false;
}

class PauseNoteTest : public GameFixture {
protected:
    Note noteAt(float level, int lives, int charges, bool colour = true) {
        useColourScheme(colour);
        s.skill = 2;
        s.level = level;
        s.lives = static_cast<std::int16_t>(lives);
        s.charges = static_cast<std::int16_t>(charges);
        legend = game.legend();
        EXPECT_TRUE(legend.has_value());
        return pauseNote(legend ? &*legend : nullptr, true);
    }
    std::optional<BoardLegend> legend;
};

TEST_F(PauseNoteTest, NamesEachPieceWithItsPointsTimesTheLevel) {
    const struct {
        const char* name;
        const char* level1;
        const char* level3;
    } pieces[] = {
        {"DOT", "1", "3"},
        {"POWER PILL", "5", "15"},
        {"SOFT BRICK, BLASTED", "10", "30"},
        {"BAR", "100", "300"},
        {"DIAMOND", "200", "600"},
        {"ENEMY BLINKING, EATEN", "1000", "3000"},
        {"SOLID BRICK AT LIFE LOSS", "2", "6"},
        {"YOU", "", ""},
        {"ENEMY: IT TAKES A LIFE", "", ""},
    };
    const Note first = noteAt(1, 3, 10);
    const Note third = noteAt(3, 3, 10);
    for (const auto& piece : pieces) {
        EXPECT_EQ(pointsAfter(first, piece.name), piece.level1) << piece.name << "\n"
                                                                << textOf(first);
        EXPECT_EQ(pointsAfter(third, piece.name), piece.level3) << piece.name << "\n"
                                                                << textOf(third);
    }
}

// Each glyph in the colour the board draws it in, in either scheme of the colour question.
TEST_F(PauseNoteTest, ShowsEachPieceInItsOwnColour) {
    for (const bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour" : "no colour");
        const Note note = noteAt(1, 3, 10, colour);
        const auto soft = static_cast<Attribute>(s.softColor);
        const auto solid = static_cast<Attribute>(s.solidColor);
        EXPECT_TRUE(showsPiece(note, "DOT", 250, 14));
        EXPECT_TRUE(showsPiece(note, "POWER PILL", 140, 14));
        EXPECT_TRUE(showsPiece(note, "SOFT BRICK", 219, soft));
        EXPECT_TRUE(showsPiece(note, "BAR", 22, 14));
        EXPECT_TRUE(showsPiece(note, "DIAMOND", 4, 14));
        EXPECT_TRUE(showsPiece(note, "YOU", 2, static_cast<Attribute>(s.playerColor)));
        EXPECT_TRUE(showsPiece(note, "ENEMY: IT TAKES", 2, 4));
        EXPECT_TRUE(showsPiece(note, "ENEMY BLINKING", 2, 4 + 128));
        EXPECT_TRUE(showsPiece(note, "SOLID BRICK", 219, solid));
        EXPECT_TRUE(showsPiece(note, "AFTER SCORE", 2, 14));
        EXPECT_TRUE(showsPiece(note, "ON THE LAST ROW", 5, 14));
    }
}

TEST_F(PauseNoteTest, TellsTheLivesLeftTheLevelAndTheBlastsLeft) {
    const std::string text = textOf(noteAt(3, 4, 7));
    EXPECT_NE(text.find("AFTER SCORE, ONE FOR EACH LIFE AFTER THIS ONE: 3"), std::string::npos)
        << text;
    EXPECT_NE(text.find("ON THE LAST ROW, ONE FOR EACH LEVEL: LEVEL 3"), std::string::npos);
    EXPECT_NE(text.find("BLASTS LEFT: 7 "), std::string::npos);
    EXPECT_NE(textOf(noteAt(1, 1, 0)).find("THIS ONE: 0"), std::string::npos);
    EXPECT_NE(textOf(noteAt(1, 1, 0)).find("BLASTS LEFT: 0 "), std::string::npos);
}

// Inside its frame on the 80 terminal columns and the 24 lines of the smallest view, with the
// longest numbers the game can reach.
TEST_F(PauseNoteTest, FitsTheSmallestView) {
    for (const auto& note : {noteAt(1, 3, 10), noteAt(3, 6, 99), noteAt(99, 6, 32767),
                             noteAt(12345, 6, 32767), pauseNote(nullptr, true)}) {
        EXPECT_LE(note.lines.size() + 2, 24u) << textOf(note);
        for (const NoteLine& line : note.lines) {
            EXPECT_LE(line.size() + 4, 80u) << textOf(line);
        }
    }
    const Note top = pauseNote(&*legend, false);
    ASSERT_EQ(top.lines.size(), 1u);
    EXPECT_LE(top.lines[0].size(), 80u);
}

// L hides the legend: one line over the top says how to go on and how to bring it back.
TEST_F(PauseNoteTest, TheLegendKeyHidesAndShowsIt) {
    const Note shown = noteAt(1, 3, 10);
    EXPECT_FALSE(shown.atTop);
    EXPECT_NE(textOf(shown).find("L TO HIDE THIS LEGEND"), std::string::npos);
    EXPECT_NE(textOf(shown).find("PRESS ANY KEY TO GO ON"), std::string::npos);
    EXPECT_NE(textOf(shown).find("Q OR ESC TO QUIT"), std::string::npos);
    const Note hidden = pauseNote(&*legend, false);
    EXPECT_TRUE(hidden.atTop);
    EXPECT_EQ(textOf(hidden),
              "PAUSED - PRESS ANY KEY TO GO ON, Q OR ESC TO QUIT, L TO SHOW THE LEGEND\n");
    EXPECT_TRUE(isPauseLegendKey("l"));
    EXPECT_TRUE(isPauseLegendKey("L"));
    EXPECT_FALSE(isPauseLegendKey("\x0c"));
    EXPECT_FALSE(isPauseLegendKey(std::string{'\0', 'L'}));
}

// At a prompt there is no board in play to explain.
TEST_F(PauseNoteTest, APromptsPauseOnlySaysHowToGoOnOrLeave) {
    EXPECT_FALSE(game.legend().has_value()) << "a legend before the first game";
    EXPECT_EQ(textOf(pauseNote(nullptr, true)),
              "PAUSED\n\nPRESS ANY KEY TO GO ON,\nQ OR ESC TO QUIT\n");
    EXPECT_EQ(textOf(pauseNote(nullptr, false, false)), "PAUSED\n\nPRESS ANY KEY TO GO ON\n");
}

}  // namespace
}  // namespace dunvik::testing

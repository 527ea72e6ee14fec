// The title, the two display questions, the instructions and the skill prompt.
#include "game/game.h"

namespace dunvik {

namespace {
// Two entry questions lead into a game: askOptionsAndSkill draws the title and asks about the
// display while s.titleShown is 0, then draws the instructions and polls for a skill or an exit.
// The answers live on in the shared state s, as the colour scheme, the column offset and the
// skill. False means the player chose to leave, with s.skill untouched.
constexpr const char* kCreditLine = "THE DUNVIK CO";  // 13 characters
}

bool Game::askOptionsAndSkill() {
    if (s.titleShown == 0) titleAndDisplayQuestions();
    instructionsScreen();
    for (;;) {
        const std::string key = con.pollKey();
        if (key.empty()) con.idle();
        if (isLetterKey(key, 'X')) return false;
        if (key == "1" || key == "2" || key == "3") {
            // The digit character becomes its number: '3' - '0' gives 3, so the skill stays within
            // 1 to 3.
            s.skill = static_cast<std::int16_t>(key[0] - '0');
            return true;
        }
    }
}

// The question is drawn again on each pass and other keys are ignored, so the call returns only on
// Y or N.
bool Game::askYesNo(int column, std::string_view question) {
    for (;;) {
        con.setCursor(25, column);
        con.setCursorVisible(false);
        con.printText(question, false);
        const std::string key = con.pollKey();
        if (key.empty()) con.idle();
        if (isLetterKey(key, 'Y')) return true;
        if (isLetterKey(key, 'N')) return false;
    }
}

void Game::titleAndDisplayQuestions() {
    // Set first, so a later askOptionsAndSkill goes straight to the instructions.
    s.titleShown = 1;
    con.setColour(kLightGreen);
    at(7, 17, "DUNVIK");
    at(9, 19, "by");
    at(11, 14, kCreditLine);

    if (askYesNo(8, "DO YOU WANT COLOR ? (Y/N)")) {
        con.setColourDisplay(true);
        applyColourScheme(s, kColourScheme);
        // Leaving here skips the monochrome question, so the column offset and the width stay as
        // they were.
        return;
    }
    con.clearScreen();
    applyColourScheme(s, kNoColourScheme);
    if (askYesNo(5, "IBM MONOCHROME MONITOR ? (Y/N)")) {
        // Centres the 40-column picture on 80 columns: (80 - 40) / 2 = 20.
        s.colOffset = 20;
        con.setWidth(80);
    }
}

void Game::instructionsScreen() {
    con.clearScreen();
    con.setColour(frameColour(s));
    // 39 bricks fill columns 1 to 39; the loop below closes column 40.
    const std::string run = glyphs(GLYPH_BRICK, 39);
    at(1, 1, run);
    at(21, 1, run);
    for (int row = 1; row <= 21; ++row) {
        at(row, 1, glyphs(GLYPH_BRICK));
        at(row, 40, glyphs(GLYPH_BRICK));
    }
    con.setColour(kLightRed);
    at(3, 14, "INSTRUCTIONS");
    con.setColour(kLightGrey);
    const struct {
        int row;
        Glyph arrow;
        const char* rest;
    } moves[] = {{5, 26, " TO MOVE RIGHT."},
                 {6, 27, " TO MOVE LEFT."},
                 {7, 24, " TO MOVE UP."},
                 {8, 25, " TO MOVE DOWN."}};
    for (const auto& move : moves) {
        at(move.row, 10, "PRESS ", false);
        con.printText(glyphs(move.arrow), false);
        con.printText(move.rest, true);
    }
    at(10, 4, "PRESS SPACE BAR TO DESTROY BRICKS.");
    con.setColour(kLightRed);
    at(12, 13, "SKILL LEVELS");
    con.setColour(kLightGrey);
    at(14, 13, "1 - BEGINNER");
    at(15, 13, "2 - INTERMEDIATE");
    at(16, 13, "3 - ADVANCED");
    at(23, 4, "ENTER SKILL LEVEL OR 'X` TO EXIT", false);
}

}  // namespace dunvik

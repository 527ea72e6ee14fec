// The title, the two display questions, the instructions and the skill prompt.
#include "game/game.h"

namespace dunvik {

namespace {
constexpr const char* kCreditLine = "THE DUNVIK CO";  // 13 characters
}

bool Game::askOptionsAndSkill() {
    if (s.titleShown == 0) titleAndDisplayQuestions();
    instructionsScreen();
    for (;;) {
        const std::string key = con.pollKey();
        if (key.empty()) con.idle();
        if (key == "X" || key == "x") return false;
        if (key == "1" || key == "2" || key == "3") {
            s.skill = static_cast<std::int16_t>(key[0] - '0');
            return true;
        }
    }
}

void Game::titleAndDisplayQuestions() {
    s.titleShown = 1;
    const auto at = [this](int row, int column, const char* text) {
        con.setCursor(row, column + s.colOffset);
        con.printText(text, true);
    };
    con.setColour(10);
    at(7, 17, "DUNVIK");
    at(9, 19, "by");
    at(11, 14, kCreditLine);

    for (;;) {
        con.setCursor(25, 8);
        con.setCursorVisible(false);
        con.printText("DO YOU WANT COLOR ? (Y/N)", false);
        const std::string key = con.pollKey();
        if (key.empty()) con.idle();
        if (key == "Y" || key == "y") {
            con.setColourDisplay(true);
            s.playerColor = 7;
            s.solidColor = 1;
            s.softColor = 9;
            s.noColour = 0;
            return;
        }
        if (key == "N" || key == "n") {
            con.clearScreen();
            s.playerColor = 10;
            s.solidColor = 10;
            s.softColor = 2;
            s.noColour = 1;
            break;
        }
    }
    for (;;) {
        con.setCursor(25, 5);
        con.setCursorVisible(false);
        con.printText("IBM MONOCHROME MONITOR ? (Y/N)", false);
        const std::string key = con.pollKey();
        if (key.empty()) con.idle();
        if (key == "Y" || key == "y") {
            s.colOffset = 20;
            con.setWidth(80);
            return;
        }
        if (key == "N" || key == "n") return;
    }
}

void Game::instructionsScreen() {
    const auto at = [this](int row, int column, const std::string& text, bool lineFeed = true) {
        con.setCursor(row, column + s.colOffset);
        con.printText(text, lineFeed);
    };
    con.clearScreen();
    con.setColour(s.noColour != 1 ? 1 : 2);
    const std::string run = glyphs(GLYPH_BRICK, 39);
    at(1, 1, run);
    at(21, 1, run);
    for (int row = 1; row <= 21; ++row) {
        at(row, 1, glyphs(GLYPH_BRICK));
        at(row, 40, glyphs(GLYPH_BRICK));
    }
    con.setColour(12);
    at(3, 14, "INSTRUCTIONS");
    con.setColour(7);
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
    con.setColour(12);
    at(12, 13, "SKILL LEVELS");
    con.setColour(7);
    at(14, 13, "1 - BEGINNER");
    at(15, 13, "2 - INTERMEDIATE");
    at(16, 13, "3 - ADVANCED");
    at(23, 4, "ENTER SKILL LEVEL OR 'X` TO EXIT", false);
}

}  // namespace dunvik

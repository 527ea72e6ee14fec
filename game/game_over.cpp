// The game-over prompt and the farewell.
#include "game/game.h"

namespace dunvik {

bool Game::gameOverScreen() {
    const auto at = [this](int row, int column, const char* text) {
        con.setCursor(row, column + s.colOffset);
        con.printText(text, true);
    };
    for (;;) {
        con.setColour(15, 0);
        at(17, 12, "GAME OVER - PRESS");
        con.setColour(28);
        at(19, 10, "ENTER");
        con.setColour(15);
        at(19, 22, "or");
        con.setColour(28);
        at(19, 30, " 'X'");
        con.setColour(15);
        at(21, 6, "TO PLAY AGAIN          TO EXIT");
        con.setColour(s.noColour != 1 ? 1 : 2);
        con.setColour(std::nullopt, 0);
        const std::string key = con.pollKey();
        if (key.empty()) con.idle();
        if (key == std::string(1, kEnter)) {
            con.setCursor(25, 1 + s.colOffset);
            con.printText(std::string(35, ' '), false);
            s.score = 0;
            s.points = 0;
            return true;
        }
        if (key == "X" || key == "x") return false;
    }
}

void Game::exitScreen() {
    con.clearScreen();
    con.setCursor(10, 7 + s.colOffset);
    con.printText("THANK YOU FOR PLAYING DUNVIK.", true);
    con.setCursor(23, 1 + s.colOffset);
    // Presented once, however briefly, before a change of width clears it.
    con.waitUntil(con.now() + pace_.shownFrame);
    con.setWidth(80);
}

}  // namespace dunvik

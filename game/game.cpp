// The game object and the whole run.
#include "game/game.h"

namespace dunvik {

Game::Game(Console& console, HighScoreFile& scores, PaceSettings pace)
    : con(console), scores_(scores), pace_(pace) {}

void Game::run() {
    startUp();
    playGames();
}

void Game::playGames() {
    // Each finished game hands control back here, so replays never deepen the stack.
    for (;;) {
        if (newGame() == GameEnd::Exit) break;
        if (!gameOverScreen()) break;
    }
    exitScreen();
}

}  // namespace dunvik

// Start-up and the preparation of every game.
#include <string>

#include "board/build_board.h"
#include "game/game.h"

namespace dunvik {

void Game::startUp() {
    s = GameState{};
    loadHighScores();
    // The seconds of the time of day: only 60 seeds ever occur, unless one is given.
    const std::string now = con.clockText();
    const int seconds = (now[6] - '0') * 10 + (now[7] - '0');
    seed_ = fixedSeed_.value_or(static_cast<std::uint16_t>(seconds));
    con.seedRandom(seed_);
    con.setMusicMode(MusicMode::Background);
    con.setCursorVisible(false);
    con.clearScreen();
    // Row 25 belongs to the game: this console never shows system text there.
    con.setColourDisplay(false);
    con.setWidth(40);
    con.setColour(kLightGreen);
    s.enemyCount = kEnemies;
    s.heading = 3;
}

GameEnd Game::newGame() {
    gameEnded_ = false;
    con.clearScreen();
    s.lives = 3;
    if (!askOptionsAndSkill()) return GameEnd::Exit;
    if (checkNewHighScore()) {
        // A stored best below 0 is beaten before the first tick: a game over all the same.
        gameTicks_ = 0;
        gameStart_ = con.now();
        reportGameOver(true);
        return GameEnd::GameOver;
    }
    s.level = 1;
    s.brickBase = 50;
    buildBoard(con, s);
    con.setColour(kRed);
    con.resetClock();
    gameTicks_ = 0;
    gameStart_ = con.now();
    placePieces();
    s.rowStep = 1;
    s.colStep = 1;
    s.charges = 10;
    if (gameStartObserver_) gameStartObserver_();
    playLoop();
    return GameEnd::GameOver;
}

void Game::placePieces() {
    Board b = board();
    for (int i = 1; i <= s.enemyCount; ++i) {
        s.enemyCol[i] = static_cast<std::int16_t>(roundToInt(con.randomUnit() * 35 + 3));
        s.enemyRow[i] = static_cast<std::int16_t>(roundToInt(con.randomUnit() * 5 + 3));
        b.draw(s.enemyRow[i], s.enemyCol[i], GLYPH_FACE);
    }
    s.capturingEnemy = 1;
    con.setColour(s.playerColor + 16);
    s.playerCol = static_cast<std::int16_t>(roundToInt(con.randomUnit() * 37 + 2));
    s.playerRow = static_cast<std::int16_t>(roundToInt(con.randomUnit() * 5 + 15));
    b.draw(s.playerRow, s.playerCol, GLYPH_FACE);
}

void Game::reportGameOver(bool newBest) {
    if (!gameOverObserver_) return;
    gameOverObserver_(GameSummary{s.skill, s.score, s.level, gameTicks_, con.now() - gameStart_,
                                  newBest, s.colOffset, s.noColour != 1});
}

}  // namespace dunvik

// The game: its state, the console it runs on, and every routine of its rules.
#pragma once

#include <functional>
#include <string_view>

#include "board/board.h"
#include "console/console.h"
#include "console/pause_note.h"
#include "game/colour_scheme.h"
#include "game/game_state.h"
#include "game/high_score_file.h"
#include "game/pacing.h"

namespace dunvik {

// Whether a key string is the letter, as a capital or not: answers compare the whole string, so an
// extended key never answers.
inline bool isLetterKey(const std::string& key, char capital) {
    return key.size() == 1 && (key[0] == capital || key[0] == capital - 'A' + 'a');
}

// What a finished game leaves, told when it reaches game over (after the new-high-score check,
// before the game-over prompt).
struct GameSummary {
    int skill = 0;
    float score = 0;
    float level = 0;        // the level it reached
    long ticks = 0;         // ticks of play
    Nanoseconds played{0};  // from the first tick's clock restart to the game over
    bool newBest = false;   // it beat the stored best of its skill
    int colOffset = 0;      // 20 on the monochrome monitor's 80 columns
    bool colour = false;    // the colour display was chosen
};

// What one tick of play made of the keys, read from the game's state: the enemy steps of its stop
// loop, whether a blast spent a charge, and the way the command in force moved the player ('U',
// 'D', 'R', 'L'; '-' for none; '.' when the game ended in the stop loop). A key that changes none
// of these, such as Right while already moving right, leaves the tick as it was.
struct TickPlay {
    long stopSteps = 0;
    bool blasted = false;
    char move = '-';
    bool operator==(const TickPlay&) const = default;
};

// How a game handed control back to the run.
enum class GameEnd { GameOver, Exit };

class Game {
public:
    Game(Console& console, HighScoreFile& scores, PaceSettings pace = {});

    // The whole run: startUp, then playGames.
    void run();
    // Games until the player leaves, then the farewell.
    void playGames();
    // A fixed seed in place of the time of day's seconds; before startUp.
    void setSeed(std::uint16_t seed) { fixedSeed_ = seed; }
    // The seed startUp gave the random numbers.
    std::uint16_t seed() const { return seed_; }
    // Called at the end of every tick of play (bots and soak tests check invariants here).
    void setTickObserver(std::function<void()> observer) { tickObserver_ = std::move(observer); }
    // Called for every step of play, each tick and each enemy step of the stop loop, as it
    // begins: a replay counts them against its caps.
    void setStepObserver(std::function<void()> observer) { stepObserver_ = std::move(observer); }
    // Called when a game's play begins (its board built and its pieces placed, before its first
    // tick), and with what each tick made of the keys (score verification: a game's identity).
    void setGameStartObserver(std::function<void()> observer) {
        gameStartObserver_ = std::move(observer);
    }
    void setTickPlayObserver(std::function<void(const TickPlay&)> observer) {
        tickPlayObserver_ = std::move(observer);
    }
    // Called when a game reaches game over (record runs, score verification).
    void setGameOverObserver(std::function<void(const GameSummary&)> observer) {
        gameOverObserver_ = std::move(observer);
    }

    // Flow.
    void startUp();
    GameEnd newGame();
    void placePieces();
    // False when the player chose to leave at the skill prompt.
    bool askOptionsAndSkill();
    // True for Enter (play again), false for X.
    bool gameOverScreen();
    void exitScreen();

    // High scores.
    void loadHighScores();
    void saveHighScore(int skill, float score);
    // True when the score beat the record: the celebration ran and the game is over.
    bool checkNewHighScore();

    // Play.
    void playLoop();
    void tick();
    void pacingDelay(Nanoseconds tickStart);
    void movePlayer();
    void scoreEnteredCell();
    void blastBrick();
    void enemyStep();
    void moveEnemy(int dx, int dy);
    void runCapture();
    void loseLife();
    void respawnPlayer();

    // What the pause explains of the board in play; none before the first game.
    std::optional<BoardLegend> legend() const;

    bool gameEnded() const { return gameEnded_; }
    Board board() { return Board(con, s.colOffset); }

    GameState s;
    Console& con;

private:
    // Prints text at (row, column) of the 40-column layout, shifted by colOffset.
    void at(int row, int column, std::string_view text, bool lineFeed = true) {
        board().print(row, column, text, lineFeed);
    }
    // Asks on row 25 until "Y" or "N" comes, in either case; true for "Y".
    bool askYesNo(int column, std::string_view question);
    void titleAndDisplayQuestions();
    void instructionsScreen();
    void drawEnemy(int k);
    void commitTick();

    HighScoreFile& scores_;
    PaceSettings pace_;
    std::optional<std::uint16_t> fixedSeed_;
    std::uint16_t seed_ = 0;
    std::function<void()> tickObserver_;
    std::function<void(const GameSummary&)> gameOverObserver_;
    std::function<void()> stepObserver_;
    std::function<void()> gameStartObserver_;
    std::function<void(const TickPlay&)> tickPlayObserver_;
    // Told the game-over observer, not part of the rules.
    long gameTicks_ = 0;
    Nanoseconds gameStart_{0};
    void reportGameOver(bool newBest);
    bool gameEnded_ = false;
    // Where the tick's own time began: after the stop loop, or where a blast's frames began.
    Nanoseconds tickStart_{0};
};

}  // namespace dunvik

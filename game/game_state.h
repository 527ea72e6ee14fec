// The one record of game values kept from one step to the next.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace dunvik {

inline constexpr int kEnemies = 3;

// Arrays are indexed from 1, as the game counts its enemies and skill levels; index 0 is unused.
struct GameState {
    std::array<float, 4> highScores{};  // best score of skill 1..3
    std::int16_t enemyCount = 0;
    std::array<std::int16_t, kEnemies + 1> enemyCol{};
    std::array<std::int16_t, kEnemies + 1> enemyRow{};
    std::int16_t heading = 0;
    std::int16_t lives = 0;
    float level = 0;
    std::int16_t brickBase = 0;
    std::int16_t colOffset = 0;
    std::int16_t playerColor = 0;
    std::int16_t solidColor = 0;
    std::int16_t softColor = 0;
    std::int16_t noColour = 0;
    std::int16_t titleShown = 0;
    std::int16_t playerCol = 0;
    std::int16_t playerRow = 0;
    std::int16_t rowStep = 0;
    std::int16_t colStep = 0;
    std::int16_t charges = 0;
    std::int16_t skill = 0;
    float score = 0;
    float points = 0;
    std::string command;  // at most one character
    std::int16_t cellUnder = 0;
    std::int16_t powerMode = 0;
    std::int16_t powerTimer = 0;
    std::int16_t captured = 0;
    std::int16_t capturingEnemy = 0;
    std::int16_t enemyDir = 0;
};

// Directions of the player's last move attempt.
inline constexpr std::int16_t HEADING_RIGHT = 16;
inline constexpr std::int16_t HEADING_LEFT = 17;
inline constexpr std::int16_t HEADING_UP = 18;
inline constexpr std::int16_t HEADING_DOWN = 19;

inline constexpr char STOP_COMMAND = '*';
inline constexpr char HOLD_COMMAND = '/';

}  // namespace dunvik

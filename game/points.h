// The points of what the player scores, at level 1: every one is times the level.
#pragma once

namespace dunvik {

inline constexpr int kDotPoints = 1;
inline constexpr int kPillPoints = 5;
inline constexpr int kSoftBrickPoints = 10;  // blasted
inline constexpr int kBarPoints = 100;
inline constexpr int kDiamondPoints = 200;
inline constexpr int kEnemyPoints = 1000;    // eaten while it blinks
inline constexpr int kSolidBrickPoints = 2;  // each one the audit counts at a life lost

}  // namespace dunvik

// The two colour schemes between which the first game's colour question chooses.
#pragma once

#include <cstdint>

#include "console/colours.h"
#include "game/game_state.h"

namespace dunvik {

struct ColourScheme {
    std::int16_t playerColor;
    std::int16_t solidColor;
    std::int16_t softColor;
    std::int16_t noColour;
    bool operator==(const ColourScheme&) const = default;
};

// "Y": colour shown.
inline constexpr ColourScheme kColourScheme{kLightGrey, kBlue, kLightBlue, 0};
// "N": no colour; player and solid bricks alike bright, soft bricks normal.
inline constexpr ColourScheme kNoColourScheme{kLightGreen, kLightGreen, kGreen, 1};

inline void applyColourScheme(GameState& s, const ColourScheme& scheme) {
    s.playerColor = scheme.playerColor;
    s.solidColor = scheme.solidColor;
    s.softColor = scheme.softColor;
    s.noColour = scheme.noColour;
}

// The colour of the instructions' frame, and the one the game-over screen leaves in force.
inline int frameColour(const GameState& s) {
    return s.noColour != 1 ? kBlue : kGreen;
}

}  // namespace dunvik

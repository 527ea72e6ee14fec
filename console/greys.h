// The greys the game's displays without colour are shown in, as levels of a grey from 0 (black)
// to 255 (white): the terminal and the page both take them from here. Each level is one the
// 256-colour palette has (its grey ramp 8 + 10 n, or black or white), so both show the same grey.
#pragma once

#include <array>
#include <cstdint>

namespace dunvik {

// A colour card on a monochrome monitor: each of the 16 PC colours as a grey, in the order of
// their brightness (0.299 R + 0.587 G + 0.114 B of the PC palette), evenly apart and every one
// but black at least 3:1 against black, so that nothing on the board fades into it.
inline constexpr std::array<std::uint8_t, 16> kGreyCardLevels = {
    0, 98, 138, 168, 108, 118, 148, 198, 128, 158, 208, 218, 178, 188, 228, 255};

// A monochrome adapter's normal and intense ink: 2.4:1 apart, and normal 8.8:1 against black.
inline constexpr std::uint8_t kMonoNormalLevel = 168;
inline constexpr std::uint8_t kMonoIntenseLevel = 255;

}  // namespace dunvik

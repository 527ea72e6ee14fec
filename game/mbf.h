// Microsoft Binary Format single precision, the number format of the high-score file.
#pragma once

#include <array>
#include <cstdint>

namespace dunvik {

using MbfBytes = std::array<std::uint8_t, 4>;

// Exponent byte 3 (bias 129, 0 meaning zero), sign in bit 7 of byte 2, 23 fraction bits.
MbfBytes encodeMbf(float value);
float decodeMbf(const MbfBytes& bytes);

}  // namespace dunvik

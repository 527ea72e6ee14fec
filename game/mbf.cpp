// Conversion between IEEE single precision and Microsoft Binary Format.
#include "game/mbf.h"

#include <cmath>
#include <cstring>

namespace dunvik {

// Converts between two layouts of equal precision by moving the sign bit and shifting the exponent
// by 2. The low fraction byte comes first and the exponent last: 10.0 is 1.25 x 2^3, so its IEEE
// exponent 130 becomes 132 and the bytes are 00 00 20 84.
MbfBytes encodeMbf(float value) {
    if (value == 0.0f || !std::isfinite(value)) return {0, 0, 0, 0};
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);  // std::bit_cast is missing from some libraries
    const std::uint32_t sign = bits >> 31;
    std::uint32_t fraction = bits & 0x7FFFFFu;
    int exponent = static_cast<int>((bits >> 23) & 0xFFu);
    if (exponent == 0) {
        // A subnormal: normalise it; MBF has room for two more binades below IEEE's normals.
        int shift = 0;
        // Ends because zero has already returned; more than two shifts leave mbfExponent below 1,
        // which gives 0.
        while ((fraction & 0x800000u) == 0) {
            fraction <<= 1;
            ++shift;
        }
        fraction &= 0x7FFFFFu;
        exponent = 1 - shift;
    }
    const int mbfExponent = exponent + 2;
    if (mbfExponent < 1) return {0, 0, 0, 0};
    // From 2^127 up the exponent no longer fits its byte, so the largest MBF magnitude is returned
    // with the sign kept.
    if (mbfExponent > 255) return {0xFF, 0xFF, static_cast<std::uint8_t>(0x7F | (sign << 7)), 0xFF};
    return {static_cast<std::uint8_t>(fraction & 0xFFu),
            static_cast<std::uint8_t>((fraction >> 8) & 0xFFu),
            static_cast<std::uint8_t>(((fraction >> 16) & 0x7Fu) | (sign << 7)),
            static_cast<std::uint8_t>(mbfExponent)};
}

float decodeMbf(const MbfBytes& bytes) {
    const int exponent = bytes[3];
    if (exponent == 0) return 0.0f;
    const std::uint32_t fraction = bytes[0] | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                                   (static_cast<std::uint32_t>(bytes[2] & 0x7Fu) << 16);
    const float magnitude =
        std::ldexp(1.0f + static_cast<float>(fraction) / 8388608.0f, exponent - 129);
    return (bytes[2] & 0x80u) ? -magnitude : magnitude;
}

}  // namespace dunvik

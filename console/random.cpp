// A small, fast generator with a 16-bit seed; the game only needs its distributions.
#include "console/random.h"

#include <cmath>

namespace dunvik {

void Random::seedRandom(std::uint16_t seed) {
    // splitmix64 of the seed gives a well-mixed, never-zero starting state.
    std::uint64_t z = 0x9E3779B97F4A7C15ull * (static_cast<std::uint64_t>(seed) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    state_ = (z ^ (z >> 31)) | 1u;
}

float Random::randomUnit() {
    // xorshift64*: 24 of its top bits fill a float's mantissa exactly, so the value is < 1.
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    const std::uint64_t bits = (state_ * 0x2545F4914F6CDD1Dull) >> 40;
    return static_cast<float>(bits) * (1.0f / 16777216.0f);
}

// Half away from zero, as std::round rounds, without a call into the maths library: play rounds
// a dozen times a tick. The part after the point of a float is a float itself, exactly.
int roundToInt(float x) {
    const int whole = static_cast<int>(x);  // towards zero
    const float part = x - static_cast<float>(whole);
    return whole + static_cast<int>(part >= 0.5f) - static_cast<int>(part <= -0.5f);
}

int floorToInt(float x) {
    return static_cast<int>(std::floor(x));
}

}  // namespace dunvik

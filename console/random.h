// Pseudo-random numbers and the two roundings the game draws them with.
#pragma once

#include <cstdint>

namespace dunvik {

class Random {
public:
    Random() { seedRandom(0); }
    // Restarts the sequence; the same seed gives the same sequence.
    void seedRandom(std::uint16_t seed);
    // Next value, uniform in [0,1), with 24 random bits.
    float randomUnit();
    // Where the sequence stands: two runs whose states agree draw the same values from here on.
    std::uint64_t state() const { return state_; }

private:
    std::uint64_t state_ = 0;
};

// Nearest integer, halves away from zero.
int roundToInt(float x);
// Largest integer not above x.
int floorToInt(float x);

}  // namespace dunvik

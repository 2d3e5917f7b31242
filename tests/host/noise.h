// Deterministic test signals for the host tests: the same seed gives the same
// samples on every platform.
#pragma once

#include <cstdint>

class Noise {
public:
    explicit Noise(uint64_t seed) : state_(seed) {}
    float next() { // in [-1, 1)
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>((state_ >> 40) & 0xFFFFFF) / 8388608.0f - 1.0f;
    }

private:
    uint64_t state_;
};

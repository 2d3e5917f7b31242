// The three passes that compute() runs over each chunk of a block. Only the
// middle one is serial; the other two are independent per sample, so they have
// vector versions. Every version gives bit-identical results.
#pragma once

#include <cstdint>

struct block_passes {
    // slots[i] = (first + i - trunc(delay[i])) AND 0xFFFF: the ring slot that
    // sample i reads, the truncation as truncate_to_int32 does it.
    void (*read_slots)(const float* delay, int len, uint32_t first, int32_t* slots);
    // The recurrence through the ring: writes ring[first + i] from x[i] and the
    // value read one sample earlier, then reads ring[slots[i]] into delayed[i].
    // Returns the last value read. ring[first + len - 1] must not wrap.
    double (*recur)(const float* x, int len, double fb, double prev, float* ring, uint32_t first,
                    const int32_t* slots, double* delayed);
    // y[i] = x[i] * (1 - m[i]) + delayed[i] * m[i], in double, rounded once.
    void (*mix)(const float* x, const float* m, const double* delayed, int len, float* y);
};

// Plain loops, for any machine.
const block_passes& portable_passes();
// Vector passes for x86-64 with AVX2, or null where the build or the CPU lacks it.
const block_passes* avx2_passes();
// The fastest set this CPU runs, chosen once.
const block_passes& best_passes();

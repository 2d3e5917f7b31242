// The sets of passes that compute() runs over a block. Each sample i writes
// the slot after the latest, x[i] + fb * (the value read one sample earlier),
// or +0 where that is a NaN or an infinity, then reads the slot
// (written slot - trunc(t[i])) AND 0xFFFF (the truncation as truncate_to_int32
// does it), and outputs y[i] = x[i] * (1 - m[i]) + read * m[i]; both
// expressions in double, rounded to float once, when stored. Every set gives
// these bits; they differ in what they do at once:
//  - portable: one pass, sample by sample, without buffers; while the delay
//    keeps the bits of the first, no conversion at all;
//  - AVX2 and NEON: where a run of delays is long enough that no sample of a
//    group reads a slot the group writes before it, the group reads first and
//    then writes, in vectors (AVX2: groups of eight, from delay 16; NEON:
//    groups of four, from delay 4); shorter delays go the serial way.
#pragma once

#include <cstdint>

// The longest chunk of the AVX2 set's serial passes, which hold buffers.
constexpr int max_chunk = 256;

class ombra_delay;

struct block_passes {
    // count samples (count >= 1). The block reads the processor's ring, position, history and
    // feedback and leaves them as the last sample does, and asks for the ring lines that the next
    // block of the same length will write.
    void (*block)(ombra_delay& p, int count, const float* x, const float* m, const float* t,
                  float* y);
    // The same block for a host whose samples are doubles: each input sample rounded to float
    // as a cast does, each output widened, the same bits as block() over the rounded inputs.
    // Like block(), it reads every input sample before it writes that sample's output, so y may
    // be any one of the inputs.
    void (*block_doubles)(ombra_delay& p, int count, const double* x, const double* m,
                          const double* t, double* y);
};

// The fused loop, for any machine.
const block_passes& portable_passes();
// Vector passes for x86-64 with AVX2, or null where the build or the CPU lacks it.
const block_passes* avx2_passes();
// Vector passes for AArch64 (NEON), or null on other targets.
const block_passes* neon_passes();
// The fastest set this CPU runs, chosen once, when the library is loaded;
// read inline, so that compute() pays no call for it.
extern const block_passes* const chosen_passes;
inline const block_passes& best_passes() { return *chosen_passes; }

// The passes that compute() runs over each chunk of a block. The recurrence
// is serial only where a chunk reads what it writes; the slot conversion and
// the output mix are independent per sample, so they have vector versions.
// Every version gives bit-identical results.
#pragma once

#include <cstdint>

// The longest run of the passes; longer blocks are cut into chunks.
constexpr int max_chunk = 256;

// The state of the ring that one block carries in and out.
struct ring_state {
    float* ring;  // 65536 slots
    uint32_t pos; // the slot written by the latest sample
    double prev;  // the value read for the latest sample
};

struct block_passes {
    // count samples (count >= 1), cut into chunks of at most max_chunk that
    // end where the ring wraps, so that each chunk writes consecutive slots.
    // Each chunk runs, in turn:
    //  - prepare: slots[i] = (written slot - trunc(t[i])) AND 0xFFFF, the ring
    //    slot that sample i reads (the truncation as truncate_to_int32 does
    //    it), and x[i] widened to double;
    //  - recur: the written slot = x[i] + fb * (the value read one sample
    //    earlier), or +0 where that is a NaN or an infinity, then the value of
    //    ring[slots[i]] is read;
    //  - mix: y[i] = x[i] * (1 - m[i]) + read[i] * m[i].
    // Both expressions in double, rounded to float once, when stored.
    // Where every delay of a chunk (folded into the ring) is at least the
    // chunk's length, no sample reads a slot the chunk writes before it: the
    // vector set then reads first, eight samples at a time, and does the three
    // steps in one pass, with the same operations in the same order.
    void (*block)(const float* x, const float* m, const float* t, float* y, int count, double fb,
                  ring_state& state);
};

// Plain loops, for any machine.
const block_passes& portable_passes();
// Vector passes for x86-64 with AVX2, or null where the build or the CPU lacks it.
const block_passes* avx2_passes();
// Vector passes for AArch64 (NEON), or null on other targets.
const block_passes* neon_passes();
// The fastest set this CPU runs, chosen once, when the library is loaded;
// read inline, so that compute() pays no call for it.
extern const block_passes* const chosen_passes;
inline const block_passes& best_passes() { return *chosen_passes; }

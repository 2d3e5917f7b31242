// The instance record of an ombra_delay~ box, shared by the Pd glue and the
// tests that inspect it.
#pragma once

#include <m_pd.h>

#include <cstddef>
#include <string>
#include <type_traits>

#include "PdUI.h"
#include "dsp.h"
#include "host_samples.h"

// The non-finite guard of the vector kernel and the bit-exact output both
// need IEEE arithmetic, which these options give up without a word.
#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
#error "ombra_delay~ must not be built with -ffast-math or -ffinite-math-only"
#endif

// One channel as the kernels see it: its processor, its views of the host's
// vectors in the current chain and its one-block buffers.
struct ombra_channel {
    dsp* processor;
    float** in;      // num_inputs views: what the processor reads
    t_sample** out;  // num_outputs views of the host's output vectors
    float** scratch; // num_outputs buffers: what the processor writes
    float** cells;   // its control cells in the registry's order (null for
                     // the first channel, whose cells are the registry's own)
};

// Every channel of a box, kept by channel_bank.cpp. The first channel is the
// record's own fields (processor, in_vecs, out_vecs, scratch); the others are
// an array of the same channels.
struct ombra_bank {
    int width;                            // channels of each signal outlet in the current chain
    int further_count;                    // channels beyond the first that have a processor
    ombra_channel* further;               // owned: those channels
    float** further_arrays;               // owned: their views and cells, in one block
    float* further_scratch;               // owned: their one-block buffers
    bool incomplete;                      // the chain's channels could not all be made
    float* zeros;                         // owned: what an input without channels reads; null
                                          // while the chain has no such input
    host_samples::rounded_input* rounded; // owned, Pd64 only: per input where its
                                          // floats are rounded from and to
};

// What the next block of a box does. Only regimes.cpp writes it: at a DSP
// start, when "active" switches the box, and at the last block of a fade.
enum class ombra_regime : int {
    without_buffers, // zeros: no buffers, or the chain's channels could not all be made
    silent_bypass,   // zeros: bypassed where outputs cannot take the inputs
    processing,      // the processors' output
    pass_through,    // bypassed: every input on the output of its index
    crossfade,       // between processing and bypass, fade_left blocks to go
};

// Processing of one channel straight from the host's input vectors into its
// output vectors, without the buffers: only for a processor that reads every
// input sample before it writes that sample's output (the class file knows
// which), in a chain that allows it (bank_direct_ready). Its arguments: the
// channel's processor, the block size, its views `in` and `out`, and Pd64's
// rounded inputs (host_samples::host_input finds the host's samples).
using ombra_direct_block = void (*)(dsp* p, int n, float** in, t_sample** out,
                                    const host_samples::rounded_input* rounded);

struct t_ombra {
    t_object obj;       // Pd's header; must come first
    dsp* processor;     // the first channel's; null in an inert box
    PdUI* controls;     // owned; built from the first channel's processor
    std::string* label; // owned: "ombra_delay~" or "ombra_delay~ ID"
    int active;         // non-zero: processed output is heard
    int fade_left;      // crossfade blocks still to run
    int fade_blocks;    // crossfade length: a tenth of a second in blocks
    int sample_rate;    // 0 or less until the host's rate is adopted
    int num_inputs;
    int num_outputs;
    float** in_vecs;          // the first channel's input views
    t_sample** out_vecs;      // the first channel's output views
    float** scratch;          // the first channel's one-block buffers
    t_outlet* control_outlet; // leftmost outlet, owned by Pd
    // The glue's own from here on.
    ombra_regime regime;
    ombra_direct_block direct; // set at each DSP start; null: processing through the buffers
    ombra_bank bank;           // every channel; the first one's arrays are the fields above
};

// Pd's object header differs in size between Linux and 32- and 64-bit
// Windows. A standard-layout record keeps its fields in the declared order, so
// one check holds them all: the header first, the box's own fields from the
// pointer-aligned end of it.
static_assert(std::is_standard_layout_v<t_ombra> && offsetof(t_ombra, obj) == 0 &&
                  offsetof(t_ombra, processor) ==
                      (sizeof(t_object) + alignof(dsp*) - 1) / alignof(dsp*) * alignof(dsp*),
              "t_ombra: Pd's header first, then the fields in order");

// Channel 0 as the kernels see it: the record's own fields.
inline ombra_channel first_channel(const t_ombra* x) {
    return ombra_channel{x->processor, x->in_vecs, x->out_vecs, x->scratch, nullptr};
}

// Calls f with every channel, the first one first. A routine for one channel
// (many false) compiles to f(first) alone.
template <bool many, typename F> inline void for_each_channel(const t_ombra* x, F f) {
    f(first_channel(x));
    if (many)
        for (const ombra_channel *c = x->bank.further, *end = c + x->bank.further_count; c < end;
             ++c)
            f(*c);
}

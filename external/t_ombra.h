// The instance record of an ombra_delay~ box, shared by the Pd glue and the
// tests that inspect it.
#pragma once

#include <m_pd.h>

#include <cstddef>
#include <string>

#include "PdUI.h"
#include "dsp.h"
#include "host_samples.h"

// One channel as the kernels see it: its processor, its views of the host's
// vectors in the current chain and its one-block buffers.
struct ombra_channel {
    dsp* processor;
    float** in;     // num_inputs views: what the processor reads
    t_sample** out; // num_outputs views of the host's output vectors
    float** wet;    // num_outputs buffers: what the processor writes
    float** cells;  // its control cells in the registry's order (null for
                    // the first channel, whose cells are the registry's own)
};

// Every channel of a box, kept by channel_bank.cpp. The first channel is the
// record's own fields (processor, in_vecs, out_vecs, scratch); the others are
// an array of the same channels.
struct ombra_bank {
    int width;              // channels of each signal outlet in the current chain
    int others;             // channels beyond the first that have a processor
    ombra_channel* other;   // owned: those channels
    float** other_pointers; // owned: their views and cells in one block
    float* other_wet;       // owned: their one-block buffers
    int missing;            // non-zero: the chain's channels could not all be made
    // owned: one block of zeros, what an input without channels reads; null
    // while the chain has no such input
    float* zeros;
#if PD_FLOATSIZE == 64
    // owned: one entry per signal input, then the floats its channels are
    // rounded into; null while the chain has none (the box is then silent)
    host_samples::rounded_input* rounded;
#endif
};

// What the next block of a box does. Only regimes.cpp writes it: at a DSP
// start, when "active" switches the box, and at the last block of a fade.
enum class ombra_regime : int {
    zeros,        // no buffers, or the chain's channels could not all be made
    silence,      // steady bypass where outputs cannot take the inputs
    processing,   // steady: the processors' output
    pass_through, // steady bypass: every input on the output of its index
    crossfade,    // between processing and bypass, fade_left blocks to go
};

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
    // Every channel: the first through the fields above, which the bank owns
    // as it owns the others.
    ombra_bank bank;
};

// Pd's object header differs in size between Linux, 64-bit and 32-bit Windows;
// the fields of our own follow it in the order above on every build, each one
// right after the one before, at its natural alignment.
namespace ombra_layout {
constexpr std::size_t align_up(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }
} // namespace ombra_layout

#define OMBRA_FOLLOWS(prev, next)                                                                  \
    static_assert(offsetof(t_ombra, next) ==                                                       \
                      ombra_layout::align_up(offsetof(t_ombra, prev) + sizeof(t_ombra::prev),      \
                                             alignof(decltype(t_ombra::next))),                    \
                  "t_ombra: " #next " must directly follow " #prev)
static_assert(offsetof(t_ombra, obj) == 0, "t_ombra: Pd's header must come first");
// The size of a pointer field is the size of the pointer itself, which is what
// the layout checks want; bugprone-sizeof-expression takes sizeof of a pointer
// to a class for a mistaken sizeof of the class.
// NOLINTBEGIN(bugprone-sizeof-expression)
OMBRA_FOLLOWS(obj, processor);
OMBRA_FOLLOWS(processor, controls);
OMBRA_FOLLOWS(controls, label);
OMBRA_FOLLOWS(label, active);
OMBRA_FOLLOWS(active, fade_left);
OMBRA_FOLLOWS(fade_left, fade_blocks);
OMBRA_FOLLOWS(fade_blocks, sample_rate);
OMBRA_FOLLOWS(sample_rate, num_inputs);
OMBRA_FOLLOWS(num_inputs, num_outputs);
OMBRA_FOLLOWS(num_outputs, in_vecs);
OMBRA_FOLLOWS(in_vecs, out_vecs);
OMBRA_FOLLOWS(out_vecs, scratch);
OMBRA_FOLLOWS(scratch, control_outlet);
OMBRA_FOLLOWS(control_outlet, regime);
OMBRA_FOLLOWS(regime, bank);
// NOLINTEND(bugprone-sizeof-expression)
#undef OMBRA_FOLLOWS
static_assert(offsetof(t_ombra, processor) ==
                  ombra_layout::align_up(sizeof(t_object), alignof(void*)),
              "t_ombra: the first own field must sit right after Pd's header");
static_assert(sizeof(t_ombra) ==
                  ombra_layout::align_up(offsetof(t_ombra, bank) + sizeof(ombra_bank),
                                         alignof(t_ombra)),
              "t_ombra: nothing may follow bank");

// The instance record of an ombra_delay~ box, shared by the Pd glue and the
// tests that inspect it.
#pragma once

#include <m_pd.h>

#include <cstddef>
#include <string>

#include "PdUI.h"
#include "dsp.h"
#include "host_samples.h"

// One channel beyond a box's first: its own processor, and its views of the
// host's vectors and of its scratch buffers in the current chain.
struct ombra_channel {
    dsp* processor;      // owned by the box
    float** in_vecs;     // num_inputs entries, in the box's extra_vecs
    t_sample** out_vecs; // num_outputs entries, in the box's extra_vecs
    float** scratch;     // num_outputs entries, in the box's extra_vecs
};

struct t_ombra {
    t_object obj;       // Pd's header; must come first
    dsp* processor;     // owned; null in an inert box
    PdUI* controls;     // owned
    std::string* label; // owned: "ombra_delay~" or "ombra_delay~ ID"
    int active;         // non-zero: processed output is heard
    int fade_left;      // crossfade blocks still to run
    int fade_blocks;    // crossfade length: a tenth of a second in blocks
    int sample_rate;    // 0 or less until the host's rate is adopted
    int num_inputs;
    int num_outputs;
    float** in_vecs;          // owned array of the host's input vectors
    t_sample** out_vecs;      // owned array of the host's output vectors
    float** scratch;          // owned array of owned one-block buffers
    t_outlet* control_outlet; // leftmost outlet, owned by Pd
    // Channels: the fields above serve the first; the others follow here.
    int out_channels;     // channels of each signal outlet in the current chain
    int extra_count;      // channels beyond the first that have a processor
    ombra_channel* extra; // owned array of extra_count channels
    float** extra_vecs;   // owned: the extra channels' pointer arrays
    float* extra_scratch; // owned: the extra channels' scratch buffers
    int channels_missing; // non-zero: the chain's channels could not all be made
    // owned: one block of zeros, what an input without channels reads; null
    // while the chain has no such input
    float* zeros;
#if PD_FLOATSIZE == 64
    // owned: one entry per signal input, then the floats they are rounded into;
    // null while the chain has none (the box is then silent)
    host_samples::rounded_input* rounded;
#endif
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
OMBRA_FOLLOWS(control_outlet, out_channels);
OMBRA_FOLLOWS(out_channels, extra_count);
OMBRA_FOLLOWS(extra_count, extra);
OMBRA_FOLLOWS(extra, extra_vecs);
OMBRA_FOLLOWS(extra_vecs, extra_scratch);
OMBRA_FOLLOWS(extra_scratch, channels_missing);
OMBRA_FOLLOWS(channels_missing, zeros);
#if PD_FLOATSIZE == 64
OMBRA_FOLLOWS(zeros, rounded);
#endif
// NOLINTEND(bugprone-sizeof-expression)
#undef OMBRA_FOLLOWS
static_assert(offsetof(t_ombra, processor) ==
                  ombra_layout::align_up(sizeof(t_object), alignof(void*)),
              "t_ombra: the first own field must sit right after Pd's header");
#if PD_FLOATSIZE == 64
static_assert(sizeof(t_ombra) == ombra_layout::align_up(offsetof(t_ombra, rounded) + sizeof(void*),
                                                        alignof(t_ombra)),
              "t_ombra: nothing may follow rounded");
#else
static_assert(sizeof(t_ombra) == ombra_layout::align_up(offsetof(t_ombra, zeros) + sizeof(void*),
                                                        alignof(t_ombra)),
              "t_ombra: nothing may follow zeros");
#endif

// The one place where the tests look at a box's channels. The fields of
// t_ombra up to control_outlet are the first channel's and the box's own, and
// tests read them directly; how the channels are kept beyond that is the
// glue's business, reached only through these functions.
#pragma once

#include <m_pd.h>

#include "dsp.h"
#include "host_samples.h"
#include "regimes.h"
#include "t_ombra.h"

namespace box_access {

// Channels that have a processor, the first included; 0 in an inert box.
inline int channel_count(const t_ombra* x) { return x->processor ? 1 + x->bank.further_count : 0; }

// The processor of channel c, c = 0 the first; null past the last channel.
inline dsp* channel_processor(const t_ombra* x, int c) {
    if (c == 0) return x->processor;
    return c > 0 && c <= x->bank.further_count ? x->bank.further[c - 1].processor : nullptr;
}

// Channel c's array of input views, what its processor reads (num_inputs
// entries); null past the last channel.
inline float* const* channel_inputs(const t_ombra* x, int c) {
    if (c == 0) return x->in_vecs;
    return c > 0 && c <= x->bank.further_count ? x->bank.further[c - 1].in : nullptr;
}

// Whether the box still holds memory for channels beyond the first.
inline bool holds_further_channels(const t_ombra* x) {
    return x->bank.further != nullptr || x->bank.further_arrays != nullptr ||
           x->bank.further_scratch != nullptr;
}

// The last chain's channels could not all be made: the box is silent.
inline bool channels_missing(const t_ombra* x) { return x->bank.incomplete; }

// The block of zeros that inputs without channels read; null while the chain
// has no such input.
inline const float* zeros(const t_ombra* x) { return x->bank.zeros; }

// Whether the chain's processing blocks write the host's output vectors
// straight from its input vectors, without the box's buffers.
inline bool writes_outputs_itself(const t_ombra* x) { return x->direct != nullptr; }

// Channels of each signal outlet in the current chain.
inline int out_channels(const t_ombra* x) { return x->bank.width; }

#if PD_FLOATSIZE == 64
// One entry per signal input: where its samples are rounded to floats from;
// null while the chain has none.
inline const host_samples::rounded_input* rounded_inputs(const t_ombra* x) {
    return x->bank.rounded;
}
#endif

// Puts a box in the state that an "active" message would leave: for a box
// whose own control takes that message, or to copy one box's switch to
// another. The regime follows, as the glue chooses it.
inline void set_switch(t_ombra* x, int active, int fade_left) {
    x->active = active;
    x->fade_left = fade_left;
    x->regime = choose_regime(x);
}

} // namespace box_access

// The one place where the tests look at a box's channels. The fields of
// t_ombra up to control_outlet are the first channel's and the box's own, and
// tests read them directly; how the channels are kept beyond that is the
// glue's business, reached only through these functions.
#pragma once

#include <m_pd.h>

#include "dsp.h"
#include "host_samples.h"
#include "t_ombra.h"

namespace box_access {

// Channels that have a processor, the first included; 0 in an inert box.
inline int channel_count(const t_ombra* x) { return x->processor ? 1 + x->extra_count : 0; }

// The processor of channel c, c = 0 the first; null past the last channel.
inline dsp* channel_processor(const t_ombra* x, int c) {
    if (c == 0) return x->processor;
    return c > 0 && c <= x->extra_count ? x->extra[c - 1].processor : nullptr;
}

// Channel c's array of input views, what its processor reads (num_inputs
// entries); null past the last channel.
inline float* const* channel_inputs(const t_ombra* x, int c) {
    if (c == 0) return x->in_vecs;
    return c > 0 && c <= x->extra_count ? x->extra[c - 1].in_vecs : nullptr;
}

// Whether the box still holds memory for channels beyond the first.
inline bool holds_further_channels(const t_ombra* x) {
    return x->extra != nullptr || x->extra_vecs != nullptr || x->extra_scratch != nullptr;
}

// The last chain's channels could not all be made: the box is silent.
inline bool channels_missing(const t_ombra* x) { return x->channels_missing != 0; }

// Channels of each signal outlet in the current chain.
inline int out_channels(const t_ombra* x) { return x->out_channels; }

#if PD_FLOATSIZE == 64
// One entry per signal input: where its samples are rounded to floats from;
// null while the chain has none.
inline const host_samples::rounded_input* rounded_inputs(const t_ombra* x) { return x->rounded; }
#endif

} // namespace box_access

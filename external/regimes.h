// The regimes: what one block of a box does, and the three events that change
// it (a DSP start, "active", the last block of a fade). The perform routine
// dispatches on t_ombra::regime and runs the same kernels over every channel.
#pragma once

#include <m_pd.h>

#include "channel_bank.h"
#include "t_ombra.h"

// The steady regime of a box whose channels all have their buffers.
inline ombra_regime steady_regime(const t_ombra* x) {
    if (x->active) return ombra_regime::processing;
    return x->num_inputs == x->num_outputs ? ombra_regime::pass_through
                                           : ombra_regime::silent_bypass;
}

// The regime that a box's state calls for.
inline ombra_regime choose_regime(const t_ombra* x) {
    if (!bank_ready(x)) return ombra_regime::without_buffers;
    if (x->fade_left > 0) return ombra_regime::crossfade;
    return steady_regime(x);
}

// A new box: nothing to run until its first DSP start.
void regime_reset(t_ombra* x);

// At a DSP start, once the bank is built and pointed for the new chain: the
// regime of the chain's first block, how it processes (direct, or null:
// through the buffers), and the perform routine to schedule, with the
// instance and the block size as its two arguments.
t_perfroutine regime_start(t_ombra* x, ombra_direct_block direct);

// "active" with a value: a switch between processing and bypass starts the
// crossfade; the same regime again changes nothing but the value.
void regime_switch(t_ombra* x, int value);

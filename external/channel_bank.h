// The channel bank: every channel's processor, one-block buffers and views of
// the host's vectors. A box runs one processor per channel of its widest
// input; channel 0 is the record's own fields and the others follow in an
// array, each presented to the kernels as the same ombra_channel.
//
// The bank makes and releases all of it: the first channel's arrays at
// creation, every channel's buffers at each DSP start (as one transaction:
// what the new chain needs is made before what the old one had is released),
// and everything at the box's release.
#pragma once

#include <m_pd.h>

#include "t_ombra.h"

// Makes one more processor of the box's class; null when memory ran out.
using processor_maker = dsp* (*)();

// Every member the bank owns null: what bank_release finds and releases nothing of.
void bank_clear(t_ombra* x);

// At creation, once the processor exists: the first channel's arrays (input
// views, output views, buffers), all three asked for before any is tested.
// False when one is missing; bank_release then frees whatever was made.
bool bank_open(t_ombra* x);

// Every channel's processor (the first one's too), arrays and buffers.
void bank_release(t_ombra* x);

// The box's channel count in a chain: that of its widest signal input that
// has channels, at least 1.
int bank_width(t_signal** sp, int inputs);

// The buffers of a chain of `width` channels and blocks of n samples. The first
// channel's buffers, the zeros that inputs without channels read and Pd64's
// rounded inputs are made anew; without them the box has no buffers, for good.
// Channels that remain keep their processors and state; new ones start as a
// new box would, with the box's control values. False when the channels beyond
// the first could not all be made: the bank keeps those it had, untouched, and
// the chain is silent.
bool bank_build(t_ombra* x, t_signal** sp, int width, int n, processor_maker make);

// Every channel's views of the chain's vectors. An input with fewer channels
// than the box wraps around: channel c reads its channel c modulo its count
// (an input without channels reads zeros on every channel).
void bank_point(t_ombra* x, t_signal** sp, int n);

// Whether the chain can run the processors: every channel has its buffers.
inline bool bank_ready(const t_ombra* x) { return x->scratch && !x->bank.incomplete; }

// Whether a pointed chain lets its processors write the host's outputs
// themselves (ombra_direct_block): every channel is there, every input has
// channels, and each output vector is one of its own channel's input vectors,
// read by no other channel, or shares no sample with any input (Pd hands an
// outlet an inlet's vector, or a vector reused from another signal).
bool bank_direct_ready(const t_ombra* x, t_signal** sp, int n);

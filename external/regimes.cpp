#include "regimes.h"

#include <cstring>

#include "host_samples.h"

namespace {

// The two regimes that write only zeros come first: one comparison finds them.
constexpr bool writes_only_zeros(ombra_regime r) { return r <= ombra_regime::silent_bypass; }
static_assert(writes_only_zeros(ombra_regime::without_buffers) &&
                  writes_only_zeros(ombra_regime::silent_bypass) &&
                  !writes_only_zeros(ombra_regime::processing) &&
                  !writes_only_zeros(ombra_regime::pass_through) &&
                  !writes_only_zeros(ombra_regime::crossfade),
              "ombra_regime: the regimes of zeros first");

// ---------------------------------------------------------------- kernels
//
// Each renders one channel. Every regime runs the processors of all channels
// before it writes any output: an output vector may be any channel's input.

// Pd64: every input rounded to floats before the block reads one; nothing in Pd.
inline void round_inputs(const t_ombra* x) {
    host_samples::round_inputs(x->bank.rounded, x->num_inputs);
}

inline void compute_channel(const ombra_channel& c, int n) {
    c.processor->compute(n, c.in, c.scratch);
}

inline void write_channel(const ombra_channel& c, int outputs, int n) {
    for (int j = 0; j < outputs; ++j) host_samples::write(c.out[j], c.scratch[j], n);
}

// Through the buffers, so that an output vector may be any input's.
inline void take_inputs(const ombra_channel& c, int inputs, int n) {
    for (int j = 0; j < inputs; ++j)
        std::memcpy(c.scratch[j], c.in[j], sizeof(float) * static_cast<size_t>(n));
}

// The crossfade gain at sample i of a block. A fade made longer than
// fade_blocks by a new chain starts above 1: held at 1 until the ramp comes
// down to it, so the gain never steps. Only such blocks pay for the test.
template <bool held> double fade_gain(float g0, float step, int i) {
    const double g = static_cast<double>(g0) - i * static_cast<double>(step);
    return held && g > 1.0 ? 1.0 : g;
}

// Fades between silence and the processed signal: each output depends on its
// own buffer only, so it is faded straight into the output (in Pd64 in place,
// widened after in one pass), the direction chosen once per block.
template <bool held>
void fade_from_silence(float* scratch, t_sample* out, int n, float g0, float step) {
    float* const to = host_samples::as_floats(out, scratch);
    for (int i = 0; i < n; ++i) {
        const double g = fade_gain<held>(g0, step, i);
        to[i] = static_cast<float>((1.0 - g) * static_cast<double>(scratch[i]));
    }
    host_samples::write_back(out, to, n);
}

template <bool held>
void fade_to_silence(float* scratch, t_sample* out, int n, float g0, float step) {
    float* const to = host_samples::as_floats(out, scratch);
    for (int i = 0; i < n; ++i) {
        const double g = fade_gain<held>(g0, step, i);
        to[i] = static_cast<float>(g * static_cast<double>(scratch[i]));
    }
    host_samples::write_back(out, to, n);
}

// The gain's start and fall in one crossfade block, the same for every channel.
struct fade_step {
    float g0;
    float step;
};

template <bool held>
inline void fade_silence(const ombra_channel& c, int outputs, int active, int n, fade_step f) {
    for (int j = 0; j < outputs; ++j) {
        if (active)
            fade_from_silence<held>(c.scratch[j], c.out[j], n, f.g0, f.step);
        else
            fade_to_silence<held>(c.scratch[j], c.out[j], n, f.g0, f.step);
    }
}

// A crossfade between pass-through and processing, mixed in the channel's
// buffers and written out once every channel is mixed.
template <bool held>
inline void mix_crossfade(const ombra_channel& c, int outputs, int active, int n, fade_step f) {
    for (int i = 0; i < n; ++i) {
        const double g = fade_gain<held>(f.g0, f.step, i);
        for (int j = 0; j < outputs; ++j) {
            const double wet = c.scratch[j][i];
            const double dry = c.in[j][i];
            const double out = active ? g * dry + (1.0 - g) * wet : g * wet + (1.0 - g) * dry;
            c.scratch[j][i] = static_cast<float>(out);
        }
    }
}

// Zeros on every channel of every outlet, from the first channel's views
// only: an incomplete chain leaves the others' pointing into an older chain.
// The views are read once: the vector stores may alias them.
template <bool many> inline void zero_outlets(const t_ombra* x, int n) {
    t_sample** vec = x->out_vecs;
    t_sample** const end = vec + x->num_outputs;
    const int all = many ? n * x->bank.width : n;
    for (; vec < end; ++vec) host_samples::zero(*vec, all);
}

// ---------------------------------------------------------------- regimes
//
// One routine for a box of one channel and one for several, the same code
// made twice: one channel pays nothing for channels. The regimes that move
// data run out of line, so that the zeros save no registers for their calls.

template <bool many> __attribute__((noinline)) t_int* run_processing(t_ombra* x, int n, t_int* w) {
    round_inputs(x);
    for_each_channel<many>(x, [n](const ombra_channel& c) { compute_channel(c, n); });
    const int outputs = x->num_outputs;
    for_each_channel<many>(x,
                           [n, outputs](const ombra_channel& c) { write_channel(c, outputs, n); });
    return w + 3;
}

// Processing without the buffers, as the DSP start allowed it: each channel
// reads only its own inputs before it writes its outputs.
template <bool many> __attribute__((noinline)) t_int* run_direct(t_ombra* x, int n, t_int* w) {
    const ombra_direct_block direct = x->direct;
    const host_samples::rounded_input* const rounded = x->bank.rounded;
    for_each_channel<many>(x, [n, direct, rounded](const ombra_channel& c) {
        direct(c.processor, n, c.in, c.out, rounded);
    });
    return w + 3;
}

template <bool many>
__attribute__((noinline)) t_int* run_pass_through(t_ombra* x, int n, t_int* w) {
    round_inputs(x);
    const int inputs = x->num_inputs;
    for_each_channel<many>(x, [n, inputs](const ombra_channel& c) { take_inputs(c, inputs, n); });
    const int outputs = x->num_outputs;
    for_each_channel<many>(x,
                           [n, outputs](const ombra_channel& c) { write_channel(c, outputs, n); });
    return w + 3;
}

template <bool many, bool held> void render_crossfade(const t_ombra* x, int n, fade_step f) {
    const int outputs = x->num_outputs;
    const int active = x->active;
    if (x->num_inputs != outputs) {
        for_each_channel<many>(x, [n, outputs, active, f](const ombra_channel& c) {
            fade_silence<held>(c, outputs, active, n, f);
        });
        return;
    }
    for_each_channel<many>(x, [n, outputs, active, f](const ombra_channel& c) {
        mix_crossfade<held>(c, outputs, active, n, f);
    });
    for_each_channel<many>(x,
                           [n, outputs](const ombra_channel& c) { write_channel(c, outputs, n); });
}

// g weighs the regime being left and falls linearly over the fade, which
// advances once per block, whatever the channel count; its last block makes
// the next one steady.
template <bool many> __attribute__((noinline)) t_int* run_crossfade(t_ombra* x, int n, t_int* w) {
    round_inputs(x);
    const double per_block = 1.0 / x->fade_blocks;
    const fade_step f{static_cast<float>(x->fade_left * per_block),
                      static_cast<float>(per_block / n)};
    if (--x->fade_left <= 0) x->regime = steady_regime(x);
    for_each_channel<many>(x, [n](const ombra_channel& c) { compute_channel(c, n); });
    if (f.g0 > 1.0f)
        render_crossfade<many, true>(x, n, f);
    else
        render_crossfade<many, false>(x, n, f);
    return w + 3;
}

// The zeros, the whole cost of a switched-off box, inline; the other regimes
// in a tail call.
template <bool many> inline t_int* perform(t_int* w) {
    // dsp_add passes the instance as a t_int word.
    t_ombra* x = reinterpret_cast<t_ombra*>(w[1]); // NOLINT(performance-no-int-to-ptr)
    const int n = static_cast<int>(w[2]);
    const ombra_regime regime = x->regime;
    if (writes_only_zeros(regime)) {
        zero_outlets<many>(x, n);
        return w + 3;
    }
    if (regime == ombra_regime::processing) {
        if (x->direct) return run_direct<many>(x, n, w);
        return run_processing<many>(x, n, w);
    }
    if (regime == ombra_regime::pass_through) return run_pass_through<many>(x, n, w);
    return run_crossfade<many>(x, n, w);
}

t_int* ombra_perform(t_int* w) { return perform<false>(w); }

t_int* ombra_perform_channels(t_int* w) { return perform<true>(w); }

// The fade that a switch to the other regime leaves to run. A switch during a
// fade turns it around where it stands, so that the regime now left weighs
// what the other one weighed; a switch back before the first block is none.
int fade_after_switch(const t_ombra* x) {
    if (x->fade_left <= 0) return x->fade_blocks;
    return x->fade_blocks - (x->fade_left < x->fade_blocks ? x->fade_left : x->fade_blocks);
}

} // namespace

void regime_reset(t_ombra* x) {
    x->regime = ombra_regime::without_buffers;
    x->direct = nullptr;
}

t_perfroutine regime_start(t_ombra* x, ombra_direct_block direct) {
    x->direct = direct;
    // Without a length, a fade under way ends here and the next block is steady;
    // so a block that fades always has fade_blocks > 0 to divide by.
    if (x->fade_left > 0 && x->fade_blocks <= 0) x->fade_left = 0;
    x->regime = choose_regime(x);
    return x->bank.width > 1 ? ombra_perform_channels : ombra_perform;
}

void regime_switch(t_ombra* x, int value) {
    if ((value == 0) != (x->active == 0)) x->fade_left = fade_after_switch(x);
    x->active = value;
    x->regime = choose_regime(x);
}

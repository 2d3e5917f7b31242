#include "regimes.h"

#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host_samples.h"

namespace {

// ---------------------------------------------------------------- blocks of samples

void copy_block(float* to, const float* from, int n) {
    std::memcpy(to, from, sizeof(float) * static_cast<size_t>(n));
}

// n float results into a host vector: a copy, or a widening in double-precision Pd.
inline void write_block(t_sample* to, const float* from, int n) {
    host_samples::write(to, from, n);
}

// Sixty-four floats a turn in vector stores: the C library's memset, which the
// compiler would otherwise make of a plain loop, costs more in set-up than
// filling a usual block of 64 floats. Inlined into its callers, so that a
// bypassed box makes no call at all. A double is two floats of zero bits.
inline void zero_block(t_sample* samples, int n) {
#if defined(__SSE2__) && defined(__GNUC__)
    // In double-precision Pd a cast of double to float pointers, through which
    // only the vector stores below write, which may alias any type.
    // cppcheck-suppress invalidPointerCast
    float* to = reinterpret_cast<float*>(samples);
#if PD_FLOATSIZE == 64
    n *= 2;
#endif
    __m128 zero = _mm_setzero_ps();
    // Hides the value from the compiler, which would turn stores of a known
    // zero back into memset or rep stos.
    __asm__("" : "+x"(zero));
    float* const end = to + n;
    for (; to + 64 <= end; to += 64) {
#pragma GCC unroll 16
        for (int k = 0; k < 64; k += 4) _mm_storeu_ps(to + k, zero);
    }
    if (to == end) return;
    for (; to + 4 <= end; to += 4) _mm_storeu_ps(to, zero);
    for (; to < end; ++to) _mm_store_ss(to, zero);
#else
    for (int i = 0; i < n; ++i) samples[i] = 0;
#endif
}

// ---------------------------------------------------------------- kernels
//
// Each renders one channel; every regime runs them over all channels, the
// first one first. Every regime runs the processors of all channels before it
// writes any output: an output vector may be an input's, of this or another
// channel.

inline void compute_channel(const ombra_channel& c, int n) { c.processor->compute(n, c.in, c.wet); }

inline void write_channel(const ombra_channel& c, int outputs, int n) {
    for (int j = 0; j < outputs; ++j) write_block(c.out[j], c.wet[j], n);
}

// Through the buffers, so that an output vector may be any input's.
inline void take_inputs(const ombra_channel& c, int inputs, int n) {
    for (int j = 0; j < inputs; ++j) copy_block(c.wet[j], c.in[j], n);
}

// The crossfade gain at sample i of a block. A fade made longer than
// fade_blocks by a new chain starts above 1: held at 1 until the ramp comes
// down to it, so the gain never steps. Only such blocks pay for the test.
template <bool held> double fade_gain(float g0, float step, int i) {
    const double g = static_cast<double>(g0) - i * static_cast<double>(step);
    return held && g > 1.0 ? 1.0 : g;
}

// Fades between silence and the processed signal: each output depends on its
// own buffer only, so it is written as it is faded, with the direction chosen
// once and not at every sample.
//
// Where such a fade puts its floats: the output itself, or in double-precision
// Pd the buffer in place, widened after the loop in one vector pass, which
// costs less than a widening at each sample.
inline float* fade_target(float* wet, t_sample* out) {
#if PD_FLOATSIZE == 64
    (void)out;
    return wet;
#else
    (void)wet;
    return out;
#endif
}

inline void fade_done(t_sample* out, const float* faded, int n) {
#if PD_FLOATSIZE == 64
    write_block(out, faded, n);
#else
    (void)out;
    (void)faded;
    (void)n;
#endif
}

template <bool held>
void fade_from_silence(float* wet, t_sample* out, int n, float g0, float step) {
    float* const to = fade_target(wet, out);
    for (int i = 0; i < n; ++i) {
        const double g = fade_gain<held>(g0, step, i);
        to[i] = static_cast<float>((1.0 - g) * static_cast<double>(wet[i]));
    }
    fade_done(out, to, n);
}

template <bool held> void fade_to_silence(float* wet, t_sample* out, int n, float g0, float step) {
    float* const to = fade_target(wet, out);
    for (int i = 0; i < n; ++i) {
        const double g = fade_gain<held>(g0, step, i);
        to[i] = static_cast<float>(g * static_cast<double>(wet[i]));
    }
    fade_done(out, to, n);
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
            fade_from_silence<held>(c.wet[j], c.out[j], n, f.g0, f.step);
        else
            fade_to_silence<held>(c.wet[j], c.out[j], n, f.g0, f.step);
    }
}

// A crossfade between pass-through and processing, mixed in the channel's
// buffers (samples outer, outputs inner) and written out after every channel
// is mixed: an output vector may be an input of another channel.
template <bool held>
inline void mix_crossfade(const ombra_channel& c, int outputs, int active, int n, fade_step f) {
    for (int i = 0; i < n; ++i) {
        const double g = fade_gain<held>(f.g0, f.step, i);
        for (int j = 0; j < outputs; ++j) {
            const double wet = c.wet[j][i];
            const double dry = c.in[j][i];
            const double out = active ? g * dry + (1.0 - g) * wet : g * wet + (1.0 - g) * dry;
            c.wet[j][i] = static_cast<float>(out);
        }
    }
}

// Zeros on every channel of every outlet, whose channels lie one after another
// from the first one's vector: the only regime that reaches them without the
// other channels' views, which a chain whose channels could not all be made
// leaves pointing into an older chain. The array and its length are read
// once: the vector stores may alias anything.
template <bool many> inline void zero_outlets(const t_ombra* x, int n) {
    t_sample** vec = x->out_vecs;
    t_sample** const end = vec + x->num_outputs;
    const int all = many ? n * x->bank.width : n;
    for (; vec < end; ++vec) zero_block(*vec, all);
}

// ---------------------------------------------------------------- regimes
//
// Each DSP start schedules one of two routines: one for a box of one channel
// and one for several, the same code made twice, so that a box of one channel
// pays nothing for channels. The regimes that move data run out of line, so
// that steady silence, the cheapest, saves no registers for their calls.

template <bool many> __attribute__((noinline)) t_int* run_processing(t_ombra* x, int n, t_int* w) {
    bank_round_inputs(x);
    for_each_channel<many>(x, [n](const ombra_channel& c) { compute_channel(c, n); });
    const int outputs = x->num_outputs;
    for_each_channel<many>(x,
                           [n, outputs](const ombra_channel& c) { write_channel(c, outputs, n); });
    return w + 3;
}

template <bool many>
__attribute__((noinline)) t_int* run_pass_through(t_ombra* x, int n, t_int* w) {
    bank_round_inputs(x);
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
    bank_round_inputs(x);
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

// Steady silence, the whole cost of a switched-off box, and the zeros of a box
// without its buffers are done here without a call, so that this path saves
// no registers; the other regimes go on in a tail call.
template <bool many> inline t_int* perform(t_int* w) {
    // Pd's argument block carries the instance as a t_int word, the only way
    // dsp_add can pass it.
    t_ombra* x = reinterpret_cast<t_ombra*>(w[1]); // NOLINT(performance-no-int-to-ptr)
    const int n = static_cast<int>(w[2]);
    const ombra_regime regime = x->regime;
    if (regime <= ombra_regime::silence) {
        zero_outlets<many>(x, n);
        return w + 3;
    }
    if (regime == ombra_regime::processing) return run_processing<many>(x, n, w);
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

void regime_reset(t_ombra* x) { x->regime = ombra_regime::zeros; }

t_perfroutine regime_start(t_ombra* x) {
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

// The host's signal vectors as the processor's floats: the one place that
// knows what a Pd sample is.
//
// In Pd's single-precision builds a sample is a float, so a view is the host's
// own memory: nothing is converted or copied.
//
// In Pd's double-precision builds (PD_FLOATSIZE 64) a sample is a double. The
// processor still computes in float: each input sample is rounded to float
// once, into a buffer of the box, before the block runs; each output sample is
// the float result widened to double, which is exact. So a box computes
// exactly what it computes in single-precision Pd from the rounded inputs.
#pragma once

#include <m_pd.h>

#include <cstddef>
#include <cstring>

#if PD_FLOATSIZE == 64 && defined(__GNUC__) && defined(__x86_64__)
#define OMBRA_HOST_AVX 1
#include <immintrin.h>
#endif

static_assert(sizeof(t_sample) == sizeof(float) || sizeof(t_sample) == sizeof(double),
              "a Pd sample is a float or a double");

namespace host_samples {

// True where the host's samples are not the processor's floats.
constexpr bool converts = sizeof(t_sample) != sizeof(float);

// Channel c of a signal, n samples long. A signal's channels lie one after
// another in its vector, in both layouts of Pd's signal record.
inline t_sample* channel(const t_signal* s, int c, int n) {
    return s->s_vec + static_cast<std::ptrdiff_t>(c) * n;
}

// One signal input of a double-precision chain: all its channels, from the
// host's vector into the box's floats, in the same layout.
struct rounded_input {
    const t_sample* from;
    float* to;
    int length; // channels times block size
};

namespace detail {

inline void round_portable(float* to, const t_sample* from, int n) {
    for (int i = 0; i < n; ++i) to[i] = static_cast<float>(from[i]);
}

inline void widen_portable(t_sample* to, const float* from, int n) {
    for (int i = 0; i < n; ++i) to[i] = static_cast<t_sample>(from[i]);
}

inline void round_all_portable(const rounded_input* inputs, int count) {
    for (int k = 0; k < count; ++k) round_portable(inputs[k].to, inputs[k].from, inputs[k].length);
}

#if defined(OMBRA_HOST_AVX)
#define OMBRA_AVX __attribute__((target("avx"), always_inline)) inline

// Four samples: the conversions take their operand from memory, so every four
// samples cost one conversion and one store.
OMBRA_AVX void round4(float* to, const double* from) {
    _mm_storeu_ps(to, _mm256_cvtpd_ps(_mm256_loadu_pd(from)));
}

OMBRA_AVX void widen4(double* to, const float* from) {
    _mm256_storeu_pd(to, _mm256_cvtps_pd(_mm_loadu_ps(from)));
}

// A usual block, 64 samples, in straight-line code: no count, no branch.
OMBRA_AVX void round64(float* to, const double* from) {
#pragma GCC unroll 16
    for (int k = 0; k < 64; k += 4) round4(to + k, from + k);
}

OMBRA_AVX void widen64(double* to, const float* from) {
#pragma GCC unroll 16
    for (int k = 0; k < 64; k += 4) widen4(to + k, from + k);
}

// Sixty-four samples a turn (a usual block at once), then four, then one.
__attribute__((target("avx"))) inline void round_avx(float* to, const double* from, int n) {
    int i = 0;
    for (; i + 64 <= n; i += 64) {
#pragma GCC unroll 16
        for (int k = 0; k < 64; k += 4) round4(to + i + k, from + i + k);
    }
    if (i == n) return;
    for (; i + 4 <= n; i += 4) round4(to + i, from + i);
    for (; i < n; ++i) to[i] = static_cast<float>(from[i]);
}

__attribute__((target("avx"))) inline void widen_avx(double* to, const float* from, int n) {
    if (n == 64) {
        widen64(to, from);
        return;
    }
    int i = 0;
    for (; i + 64 <= n; i += 64) {
#pragma GCC unroll 16
        for (int k = 0; k < 64; k += 4) widen4(to + i + k, from + i + k);
    }
    if (i == n) return;
    for (; i + 4 <= n; i += 4) widen4(to + i, from + i);
    for (; i < n; ++i) to[i] = static_cast<double>(from[i]);
}

// The samples of three inputs after the last whole 64, out of line so that the
// loop itself needs no registers saved.
__attribute__((target("avx"), noinline)) inline void round3_rest(const rounded_input* in, int i,
                                                                 int n) {
    for (int k = 0; k < 3; ++k) round_avx(in[k].to + i, in[k].from + i, n - i);
}

// Three inputs of one length, the delay's signal, mix and delay time, in one
// loop: the block's whole conversion shares one count and one branch.
__attribute__((target("avx"))) inline void round3_avx(const rounded_input* in, int n) {
    float* const a = in[0].to;
    float* const b = in[1].to;
    float* const c = in[2].to;
    const double* const fa = in[0].from;
    const double* const fb = in[1].from;
    const double* const fc = in[2].from;
    int i = 0;
    for (; i + 64 <= n; i += 64) {
#pragma GCC unroll 16
        for (int k = 0; k < 64; k += 4) {
            round4(a + i + k, fa + i + k);
            round4(b + i + k, fb + i + k);
            round4(c + i + k, fc + i + k);
        }
    }
    if (i != n) round3_rest(in, i, n);
}

__attribute__((target("avx"), noinline)) inline void round_any_avx(const rounded_input* inputs,
                                                                   int count) {
    if (count == 3 && inputs[1].length == inputs[0].length &&
        inputs[2].length == inputs[0].length) {
        round3_avx(inputs, inputs[0].length);
        return;
    }
    for (int k = 0; k < count; ++k) round_avx(inputs[k].to, inputs[k].from, inputs[k].length);
}

// The usual block, three inputs of one channel and 64 samples each, needs no
// registers saved: every other shape goes on in a tail call.
__attribute__((target("avx"))) inline void round_all_avx(const rounded_input* in, int count) {
    if (count == 3 && in[0].length == 64 && in[1].length == 64 && in[2].length == 64) {
        round64(in[0].to, in[0].from);
        round64(in[1].to, in[1].from);
        round64(in[2].to, in[2].from);
        return;
    }
    round_any_avx(in, count);
}
#undef OMBRA_AVX
#endif

struct conversions {
    void (*round_all)(const rounded_input*, int);
    void (*widen)(t_sample*, const float*, int);
};

// Constant-initialised: read in every block without a guard.
inline conversions chosen{round_all_portable, widen_portable};

} // namespace detail

// Chooses the conversions this CPU runs best, once, at setup; every form
// gives the same bits (a conversion rounds to nearest, as a cast does).
inline void detect() {
#if defined(OMBRA_HOST_AVX)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx"))
        detail::chosen = detail::conversions{detail::round_all_avx, detail::widen_avx};
#endif
}

// Rounds the inputs of one block, every channel of every input.
inline void round_inputs(const rounded_input* inputs, int count) {
    detail::chosen.round_all(inputs, count);
}

// n float results into the host's vector.
inline void write(t_sample* to, const float* from, int n) {
    if constexpr (converts)
        detail::chosen.widen(to, from, n);
    else
        std::memcpy(to, from, sizeof(float) * static_cast<size_t>(n));
}

} // namespace host_samples

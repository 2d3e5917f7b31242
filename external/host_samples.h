// What a Pd sample is: the one unit that knows. In Pd a sample is a float and
// the processor reads and writes the host's own vectors. In Pd64
// (PD_FLOATSIZE 64) it is a double: each input is rounded to float once per
// block into the box's buffer and each result widened back (exactly), so a
// box computes what Pd computes from the rounded inputs. The other units see
// only the names below.
#pragma once

#include <m_pd.h>

#include <cstddef>
#include <cstring>

#if PD_FLOATSIZE == 64 && defined(__GNUC__) && defined(__x86_64__)
#define OMBRA_HOST_AVX 1
#include <immintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static_assert(sizeof(t_sample) == sizeof(float) || sizeof(t_sample) == sizeof(double),
              "a Pd sample is a float or a double");

namespace host_samples {

// True where the host's samples are not the processor's floats.
constexpr bool converts = sizeof(t_sample) != sizeof(float);

// A float of a message or a creation argument as Pd reads it: Pd64's double
// rounded to float before any use.
inline float rounded_to_float(t_float value) { return static_cast<float>(value); }

// Channel c of a signal, n samples long. A signal's channels lie one after
// another in its vector, in both layouts of Pd's signal record.
inline t_sample* channel(const t_signal* s, int c, int n) {
    return s->s_vec + static_cast<std::ptrdiff_t>(c) * n;
}

// A host vector as floats: the vector itself where a sample is a float, else
// the box's floats standing in for it.
inline float* as_floats(float* host, float*) { return host; }
inline float* as_floats(double*, float* stand_in) { return stand_in; }

// One signal input of a Pd64 chain: all its channels, from the host's vector
// into the box's floats, in the same layout.
struct rounded_input {
    const t_sample* from;
    float* to;
    int length; // channels times block size
};

// What the processor reads for channel c of an input: in Pd the host's
// vector; in Pd64 the floats of its rounded_input (none: null).
inline float* input_floats(const t_signal* s, const rounded_input* rounded, int c, int n) {
    float* const stand_in = rounded ? rounded->to + static_cast<std::ptrdiff_t>(c) * n : nullptr;
    return as_floats(channel(s, c, n), stand_in);
}

// The host's samples behind a view that input_floats gave: in Pd (no
// rounded_input) the view itself, in Pd64 those its floats are rounded from,
// at the same place (null for an input without channels, whose entry rounds
// nothing into the zeros it reads).
inline const t_sample* host_input(const float* view, const rounded_input* rounded) {
    if (!rounded)
        return converts ? nullptr : static_cast<const t_sample*>(static_cast<const void*>(view));
    return rounded->from + (view - rounded->to);
}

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
// Plain loops cost 35 to 75% more here (GCC packs pairs of conversions with
// an insert, and loops): these take their operand from memory, one conversion
// and one store per four samples.
#define OMBRA_AVX __attribute__((target("avx"), always_inline)) inline

OMBRA_AVX void convert4(float* to, const double* from) {
    _mm_storeu_ps(to, _mm256_cvtpd_ps(_mm256_loadu_pd(from)));
}

OMBRA_AVX void convert4(double* to, const float* from) {
    _mm256_storeu_pd(to, _mm256_cvtps_pd(_mm_loadu_ps(from)));
}

// A usual block of 64 samples in straight-line code.
template <typename To, typename From> OMBRA_AVX void convert64(To* to, const From* from) {
#pragma GCC unroll 16
    for (int k = 0; k < 64; k += 4) convert4(to + k, from + k);
}

template <typename To, typename From> OMBRA_AVX void convert_avx(To* to, const From* from, int n) {
    if (n == 64) return convert64(to, from); // the usual block, without a count
    int i = 0;
    for (; i + 64 <= n; i += 64) convert64(to + i, from + i);
    for (; i + 4 <= n; i += 4) convert4(to + i, from + i);
    for (; i < n; ++i) to[i] = static_cast<To>(from[i]);
}

__attribute__((target("avx"))) inline void round_avx(float* to, const double* from, int n) {
    convert_avx(to, from, n);
}

__attribute__((target("avx"))) inline void widen_avx(double* to, const float* from, int n) {
    convert_avx(to, from, n);
}

// Out of line, so that the usual block below saves no registers. Three
// inputs of one length in 64s (a box as wide as each of them) share one count:
// the vector stores may alias anything, so the pointers are read once.
__attribute__((target("avx"), noinline)) inline void round_each_avx(const rounded_input* in,
                                                                    int count) {
    const int n = in[0].length;
    if (count == 3 && in[1].length == n && in[2].length == n && n % 64 == 0) {
        float *const a = in[0].to, *const b = in[1].to, *const c = in[2].to;
        const double *const fa = in[0].from, *const fb = in[1].from, *const fc = in[2].from;
        for (int i = 0; i < n; i += 64) {
            convert64(a + i, fa + i);
            convert64(b + i, fb + i);
            convert64(c + i, fc + i);
        }
        return;
    }
    for (int k = 0; k < count; ++k) convert_avx(in[k].to, in[k].from, in[k].length);
}

// The usual block, three inputs of one channel and 64 samples each, without
// a loop; every other shape input by input.
__attribute__((target("avx"))) inline void round_all_avx(const rounded_input* in, int count) {
    if (count == 3 && in[0].length == 64 && in[1].length == 64 && in[2].length == 64) {
        convert64(in[0].to, in[0].from);
        convert64(in[1].to, in[1].from);
        convert64(in[2].to, in[2].from);
        return;
    }
    round_each_avx(in, count);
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

// Rounds every channel of every input of one block; nothing in Pd.
inline void round_inputs(const rounded_input* inputs, int count) {
    if constexpr (converts) detail::chosen.round_all(inputs, count);
}

// n float results into the host's vector.
inline void write(t_sample* to, const float* from, int n) {
    if constexpr (converts)
        detail::chosen.widen(to, from, n);
    else
        std::memcpy(to, from, sizeof(float) * static_cast<size_t>(n));
}

// A kernel that writes its floats into as_floats(out, scratch): Pd64 then
// widens them into the host's vector, Pd has them there already.
inline void write_back(t_sample* out, const float* written, int n) {
    if constexpr (converts) write(out, written, n);
}

// n zeros into the host's vector, without a call: memset, which the compiler
// makes of a plain loop too, costs a bypassed box more than the fill itself,
// and its call would make the perform routine save registers.
inline void zero(t_sample* samples, int n) {
#if defined(__SSE2__) && defined(__GNUC__)
    // Only the vector stores below write through this cast, and they may alias any type.
    // cppcheck-suppress invalidPointerCast
    float* to = reinterpret_cast<float*>(samples);
    if constexpr (converts) n *= 2; // a double of zero bits is two floats of them
    __m128 zero = _mm_setzero_ps();
    // Hidden from the compiler, which would turn the stores back into memset.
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

} // namespace host_samples

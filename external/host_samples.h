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

#if defined(OMBRA_HOST_AVX)
// Sixteen samples a turn: the conversions take their operand from memory, so
// each four samples cost one conversion and one store.
__attribute__((target("avx"))) inline void round_avx(float* to, const double* from, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        _mm_storeu_ps(to + i, _mm256_cvtpd_ps(_mm256_loadu_pd(from + i)));
        _mm_storeu_ps(to + i + 4, _mm256_cvtpd_ps(_mm256_loadu_pd(from + i + 4)));
        _mm_storeu_ps(to + i + 8, _mm256_cvtpd_ps(_mm256_loadu_pd(from + i + 8)));
        _mm_storeu_ps(to + i + 12, _mm256_cvtpd_ps(_mm256_loadu_pd(from + i + 12)));
    }
    for (; i < n; ++i) to[i] = static_cast<float>(from[i]);
}

__attribute__((target("avx"))) inline void widen_avx(double* to, const float* from, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        _mm256_storeu_pd(to + i, _mm256_cvtps_pd(_mm_loadu_ps(from + i)));
        _mm256_storeu_pd(to + i + 4, _mm256_cvtps_pd(_mm_loadu_ps(from + i + 4)));
        _mm256_storeu_pd(to + i + 8, _mm256_cvtps_pd(_mm_loadu_ps(from + i + 8)));
        _mm256_storeu_pd(to + i + 12, _mm256_cvtps_pd(_mm_loadu_ps(from + i + 12)));
    }
    for (; i < n; ++i) to[i] = static_cast<double>(from[i]);
}
#endif

struct conversions {
    void (*round)(float*, const t_sample*, int);
    void (*widen)(t_sample*, const float*, int);
};

inline conversions& chosen() {
    static conversions c{round_portable, widen_portable};
    return c;
}

} // namespace detail

// Chooses the conversions this CPU runs best, once, at setup; every form
// gives the same bits (a conversion rounds to nearest, as a cast does).
inline void detect() {
#if defined(OMBRA_HOST_AVX)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx"))
        detail::chosen() = detail::conversions{detail::round_avx, detail::widen_avx};
#endif
}

// Rounds the inputs of one block, every channel of every input.
inline void round_inputs(const rounded_input* inputs, int count) {
    const auto round = detail::chosen().round;
    for (int i = 0; i < count; ++i) round(inputs[i].to, inputs[i].from, inputs[i].length);
}

// n float results into the host's vector.
inline void write(t_sample* to, const float* from, int n) {
    if constexpr (converts)
        detail::chosen().widen(to, from, n);
    else
        std::memcpy(to, from, sizeof(float) * static_cast<size_t>(n));
}

} // namespace host_samples

#include "block_passes.h"

#include "truncate.h"

#if defined(__GNUC__) && defined(__x86_64__)
#define OMBRA_HAVE_AVX2 1
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t ring_mask = 0xFFFF;

inline int32_t read_slot(float delay, uint32_t slot_written) {
    const uint32_t d = static_cast<uint32_t>(truncate_to_int32(delay));
    return static_cast<int32_t>((slot_written - d) & ring_mask);
}

void read_slots_portable(const float* delay, int len, uint32_t first, int32_t* slots) {
    for (int i = 0; i < len; ++i) slots[i] = read_slot(delay[i], first + static_cast<uint32_t>(i));
}

// Shared by both sets: the loop carries one double and does nothing that a
// vector could share, so the only gain is in the encoding the target gives it.
__attribute__((always_inline)) inline double recur_body(const float* x, int len, double fb,
                                                        double prev, float* ring, uint32_t first,
                                                        const int32_t* slots, double* delayed) {
    float* written = ring + first;
#pragma GCC unroll 4
    for (int i = 0; i < len; ++i) {
        // A delay of 0 reads the slot just written, so the store must come first.
        written[i] = static_cast<float>(static_cast<double>(x[i]) + fb * prev);
        prev = ring[slots[i]];
        delayed[i] = prev;
    }
    return prev;
}

double recur_portable(const float* x, int len, double fb, double prev, float* ring, uint32_t first,
                      const int32_t* slots, double* delayed) {
    return recur_body(x, len, fb, prev, ring, first, slots, delayed);
}

inline float mix_sample(float x, float m, double delayed) {
    const double md = m;
    return static_cast<float>(static_cast<double>(x) * (1.0 - md) + delayed * md);
}

void mix_portable(const float* x, const float* m, const double* delayed, int len, float* y) {
    for (int i = 0; i < len; ++i) y[i] = mix_sample(x[i], m[i], delayed[i]);
}

const block_passes portable = {read_slots_portable, recur_portable, mix_portable};

#if OMBRA_HAVE_AVX2

// Eight slots at a time. cvttps2dq gives INT32_MIN for every value whose
// truncation does not fit, NaN included, just as truncate_to_int32 does.
__attribute__((target("avx2"))) void read_slots_avx2(const float* delay, int len, uint32_t first,
                                                     int32_t* slots) {
    const __m256i mask = _mm256_set1_epi32(static_cast<int32_t>(ring_mask));
    const __m256i eight = _mm256_set1_epi32(8);
    __m256i written = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(first)),
                                       _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    int i = 0;
    for (; i + 8 <= len; i += 8) {
        const __m256i d = _mm256_cvttps_epi32(_mm256_loadu_ps(delay + i));
        const __m256i slot = _mm256_and_si256(_mm256_sub_epi32(written, d), mask);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(slots + i), slot);
        written = _mm256_add_epi32(written, eight);
    }
    for (; i < len; ++i) slots[i] = read_slot(delay[i], first + static_cast<uint32_t>(i));
}

__attribute__((target("avx2"))) double recur_avx2(const float* x, int len, double fb, double prev,
                                                  float* ring, uint32_t first, const int32_t* slots,
                                                  double* delayed) {
    return recur_body(x, len, fb, prev, ring, first, slots, delayed);
}

// Four samples at a time in double, in the same order of operations as
// mix_sample: dry product plus wet product, one rounding to float.
__attribute__((target("avx2"))) void mix_avx2(const float* x, const float* m, const double* delayed,
                                              int len, float* y) {
    const __m256d one = _mm256_set1_pd(1.0);
    int i = 0;
    for (; i + 4 <= len; i += 4) {
        const __m256d xd = _mm256_cvtps_pd(_mm_loadu_ps(x + i));
        const __m256d md = _mm256_cvtps_pd(_mm_loadu_ps(m + i));
        const __m256d dry = _mm256_mul_pd(xd, _mm256_sub_pd(one, md));
        const __m256d wet = _mm256_mul_pd(_mm256_loadu_pd(delayed + i), md);
        _mm_storeu_ps(y + i, _mm256_cvtpd_ps(_mm256_add_pd(dry, wet)));
    }
    for (; i < len; ++i) y[i] = mix_sample(x[i], m[i], delayed[i]);
}

const block_passes avx2 = {read_slots_avx2, recur_avx2, mix_avx2};

bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#endif

} // namespace

const block_passes& portable_passes() { return portable; }

const block_passes* avx2_passes() {
#if OMBRA_HAVE_AVX2
    static const bool supported = cpu_has_avx2();
    return supported ? &avx2 : nullptr;
#else
    return nullptr;
#endif
}

const block_passes& best_passes() {
    static const block_passes* const vector_set = avx2_passes();
    return vector_set ? *vector_set : portable;
}

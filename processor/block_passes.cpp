#include "block_passes.h"

#include "truncate.h"

#if defined(__GNUC__) && defined(__x86_64__)
#define OMBRA_HAVE_AVX2 1
#include <immintrin.h>
#endif
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#define OMBRA_INLINE __attribute__((always_inline)) inline

namespace {

constexpr uint32_t ring_mask = 0xFFFF;

// The buffers between the passes of one chunk. They live on the stack of the
// chunk's call, so every box shares the same few hot cache lines instead of
// dragging buffers of its own through the cache.
struct chunk_buffers {
    alignas(32) int32_t slots[max_chunk];
    alignas(32) double x[max_chunk];
    alignas(32) double read[max_chunk];
};

inline int32_t read_slot(float delay, uint32_t slot_written) {
    const uint32_t d = static_cast<uint32_t>(truncate_to_int32(delay));
    return static_cast<int32_t>((slot_written - d) & ring_mask);
}

inline float mix_sample(double x, float m, double read) {
    const double md = m;
    return static_cast<float>(x * (1.0 - md) + read * md);
}

OMBRA_INLINE void prepare_portable(const float* x, const float* t, int len, uint32_t first,
                                   chunk_buffers& b) {
    for (int i = 0; i < len; ++i) {
        b.slots[i] = read_slot(t[i], first + static_cast<uint32_t>(i));
        b.x[i] = x[i];
    }
}

// A NaN or an infinity written into the ring would come back through the
// feedback for good, so the ring gets +0 in its place; every finite value,
// subnormals included, is kept as it is. v - v is 0 exactly when v is finite,
// in any rounding or flush mode.
// Without a branch on the value: on x86 a compare mask and an and (the
// compiler turns the plain form into jumps there), elsewhere a select.
OMBRA_INLINE float finite_or_zero(float v) {
#if defined(__SSE__)
    const __m128 w = _mm_move_ss(_mm_undefined_ps(), _mm_set_ss(v));
    const __m128 finite = _mm_cmpeq_ss(_mm_sub_ss(w, w), _mm_setzero_ps());
    return _mm_cvtss_f32(_mm_and_ps(w, finite));
#else
    return (v - v == 0.0f) ? v : 0.0f;
#endif
}

// Shared by both sets: the loop carries one double and does nothing that a
// vector could share. The input comes already widened, so that each sample
// costs one load-and-add; the unrolling spreads the loop's own count.
OMBRA_INLINE double recur(int len, double fb, double prev, float* ring, uint32_t first,
                          chunk_buffers& b) {
    float* written = ring + first;
#pragma GCC unroll 8
    for (int i = 0; i < len; ++i) {
        // A delay of 0 reads the slot just written, so the store must come first.
        written[i] = finite_or_zero(static_cast<float>(b.x[i] + fb * prev));
        prev = ring[b.slots[i]];
        b.read[i] = prev;
    }
    return prev;
}

OMBRA_INLINE void mix_portable(const float* m, int len, const chunk_buffers& b, float* y) {
    for (int i = 0; i < len; ++i) y[i] = mix_sample(b.x[i], m[i], b.read[i]);
}

// The chunking of a block, around a set's chunk function, which it inlines:
// one call per block keeps every pointer in a register.
template <typename Chunk>
OMBRA_INLINE void run_chunks(const float* x, const float* m, const float* t, float* y, int count,
                             double fb, ring_state& state, Chunk chunk) {
    uint32_t pos = state.pos;
    double prev = state.prev;
    for (int done = 0; done < count;) {
        const uint32_t first = (pos + 1) & ring_mask;
        int len = count - done;
        if (len > max_chunk) len = max_chunk;
        const int before_wrap = static_cast<int>(ring_mask + 1 - first);
        if (len > before_wrap) len = before_wrap;
        prev = chunk(x + done, m + done, t + done, y + done, len, fb, prev, state.ring, first);
        pos = first + static_cast<uint32_t>(len) - 1;
        done += len;
    }
    state.pos = pos;
    state.prev = prev;
}

OMBRA_INLINE double chunk_portable(const float* x, const float* m, const float* t, float* y,
                                   int len, double fb, double prev, float* ring, uint32_t first) {
    chunk_buffers b;
    prepare_portable(x, t, len, first, b);
    prev = recur(len, fb, prev, ring, first, b);
    mix_portable(m, len, b, y);
    return prev;
}

void block_portable(const float* x, const float* m, const float* t, float* y, int count, double fb,
                    ring_state& state) {
    run_chunks(x, m, t, y, count, fb, state, chunk_portable);
}

const block_passes portable = {block_portable};

#if OMBRA_HAVE_AVX2

#define OMBRA_AVX2 __attribute__((target("avx2")))

// Eight slots and eight widened inputs at a time. cvttps2dq gives INT32_MIN
// for every value whose truncation does not fit, NaN included, just as
// truncate_to_int32 does.
OMBRA_AVX2 OMBRA_INLINE void prepare_avx2(const float* x, const float* t, int len, uint32_t first,
                                          chunk_buffers& b) {
    const __m256i mask = _mm256_set1_epi32(static_cast<int32_t>(ring_mask));
    const __m256i eight = _mm256_set1_epi32(8);
    __m256i written = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(first)),
                                       _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    int i = 0;
    for (; i + 8 <= len; i += 8) {
        const __m256i d = _mm256_cvttps_epi32(_mm256_loadu_ps(t + i));
        _mm256_store_si256(reinterpret_cast<__m256i*>(b.slots + i),
                           _mm256_and_si256(_mm256_sub_epi32(written, d), mask));
        written = _mm256_add_epi32(written, eight);
        _mm256_store_pd(b.x + i, _mm256_cvtps_pd(_mm_loadu_ps(x + i)));
        _mm256_store_pd(b.x + i + 4, _mm256_cvtps_pd(_mm_loadu_ps(x + i + 4)));
    }
    for (; i < len; ++i) {
        b.slots[i] = read_slot(t[i], first + static_cast<uint32_t>(i));
        b.x[i] = x[i];
    }
}

// Four samples in double, in the same order of operations as mix_sample: dry
// product plus wet product, one rounding to float.
OMBRA_AVX2 OMBRA_INLINE void mix4_avx2(const float* m, const double* x, const double* read,
                                       float* y) {
    const __m256d md = _mm256_cvtps_pd(_mm_loadu_ps(m));
    const __m256d dry = _mm256_mul_pd(_mm256_load_pd(x), _mm256_sub_pd(_mm256_set1_pd(1.0), md));
    const __m256d wet = _mm256_mul_pd(_mm256_load_pd(read), md);
    _mm_storeu_ps(y, _mm256_cvtpd_ps(_mm256_add_pd(dry, wet)));
}

// Eight samples a turn, to halve the loop's own count.
OMBRA_AVX2 OMBRA_INLINE void mix_avx2(const float* m, int len, const chunk_buffers& b, float* y) {
    int i = 0;
    for (; i + 8 <= len; i += 8) {
        mix4_avx2(m + i, b.x + i, b.read + i, y + i);
        mix4_avx2(m + i + 4, b.x + i + 4, b.read + i + 4, y + i + 4);
    }
    for (; i < len; ++i) y[i] = mix_sample(b.x[i], m[i], b.read[i]);
}

OMBRA_AVX2 OMBRA_INLINE double chunk_avx2(const float* x, const float* m, const float* t, float* y,
                                          int len, double fb, double prev, float* ring,
                                          uint32_t first) {
    chunk_buffers b;
    prepare_avx2(x, t, len, first, b);
    prev = recur(len, fb, prev, ring, first, b);
    mix_avx2(m, len, b, y);
    return prev;
}

OMBRA_AVX2 void block_avx2(const float* x, const float* m, const float* t, float* y, int count,
                           double fb, ring_state& state) {
    run_chunks(x, m, t, y, count, fb, state, chunk_avx2);
}

const block_passes avx2 = {block_avx2};

bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#endif

const block_passes* detect_avx2() {
#if OMBRA_HAVE_AVX2
    return cpu_has_avx2() ? &avx2 : nullptr;
#else
    return nullptr;
#endif
}

// Chosen at load rather than on first use, so that compute() pays no guard.
const block_passes* const avx2_if_supported = detect_avx2();
const block_passes& best = avx2_if_supported ? *avx2_if_supported : portable;

} // namespace

const block_passes& portable_passes() { return portable; }

const block_passes* avx2_passes() { return avx2_if_supported; }

const block_passes& best_passes() { return best; }

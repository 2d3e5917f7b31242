#include "block_passes.h"

#include "ombra_delay.h"
#include "truncate.h"

#if defined(__GNUC__) && defined(__x86_64__)
#define OMBRA_HAVE_AVX2 1
#include <immintrin.h>
#endif
#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#if defined(__aarch64__)
#include <arm_neon.h>
#endif
#include <cstring>

#define OMBRA_INLINE __attribute__((always_inline)) inline

namespace {

constexpr uint32_t ring_mask = 0xFFFF;

// The state of the ring that a block carries through its chunks.
struct ring_state {
    float* ring;  // 65536 slots
    uint32_t pos; // the slot written by the latest sample
    double prev;  // the value read for the latest sample
};

inline ring_state state_of(ombra_delay& p) {
    return {p.delay_line, static_cast<uint32_t>(p.write_pos), static_cast<double>(p.delayed_prev)};
}

// Asks for the ring lines that the next block of the same length will write,
// those after the `count` from slot pos + 1 on that this block writes.
// With many boxes every box runs again only after all the others, and the
// lines it writes next were last touched 65536 samples ago, long out of the
// cache: without this they would arrive one miss at a time. A hint with no
// effect on any value, one per cache line whatever the data. Always inlined: a
// function made only of prefetches counts as pure to the compiler, and its
// calls would be dropped.
__attribute__((always_inline)) inline void prefetch_next_block(const float* ring, uint32_t pos,
                                                               int count) {
#if defined(__SSE__)
    // Addresses as integers: where the next block wraps the ring, the lines
    // past its end are asked for instead of those at its start, harmlessly (a
    // prefetch never faults).
    constexpr uintptr_t line_bytes = 64;
    uintptr_t line =
        reinterpret_cast<uintptr_t>(ring + ((pos + 1 + static_cast<uint32_t>(count)) & ring_mask));
    const uintptr_t end = line + static_cast<uintptr_t>(count) * sizeof(float);
    for (; line < end; line += line_bytes)
        _mm_prefetch(reinterpret_cast<const char*>(line), // NOLINT(performance-no-int-to-ptr)
                     _MM_HINT_T0);
#else
    (void)ring, (void)pos, (void)count;
#endif
}

// The state a block leaves in the processor.
OMBRA_INLINE void leave(ombra_delay& p, uint32_t pos, double prev) {
    p.write_pos = static_cast<int32_t>(pos);
    p.delayed_now = static_cast<float>(prev);
    p.delayed_prev = p.delayed_now;
}

#if OMBRA_HAVE_AVX2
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
#endif

inline float mix_sample(double x, float m, double read) {
    const double md = m;
    return static_cast<float>(x * (1.0 - md) + read * md);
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

// The delay a sample reads at, folded into the ring: the slot it reads is the
// slot it writes minus this, modulo the ring.
inline uint32_t ring_delay(float delay) {
    return static_cast<uint32_t>(truncate_to_int32(delay)) & ring_mask;
}

#if OMBRA_HAVE_AVX2
// The serial recurrence of the AVX2 set's short delays: the loop carries one
// double and does nothing that a vector could share. The input comes already
// widened, so that each sample costs one load-and-add; the unrolling spreads
// the loop's own count.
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
#endif

// ring_delay in fewer instructions where the CPU's own conversion saturates:
// every delay that does not fit 32 bits folds to 0, as INT32_MIN does, and
// only the positive ones (2^31 and up) saturate elsewhere; NaN converts to 0.
OMBRA_INLINE uint32_t ring_delay_fast(float delay) {
#if defined(__SSE2__)
    return static_cast<uint32_t>(_mm_cvttss_si32(_mm_set_ss(delay))) & ring_mask;
#elif defined(__aarch64__)
    const int32_t whole = delay < 2147483648.0f ? vcvts_s32_f32(delay) : 0;
    return static_cast<uint32_t>(whole) & ring_mask;
#elif defined(__arm__) && defined(__ARM_FP)
    float converted;
    __asm__("vcvt.s32.f32 %0, %1" : "=t"(converted) : "t"(delay));
    int32_t whole;
    std::memcpy(&whole, &converted, sizeof whole);
    return static_cast<uint32_t>(delay < 2147483648.0f ? whole : 0) & ring_mask;
#else
    return ring_delay(delay);
#endif
}

inline uint32_t bits_of(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// One sample of the recurrence, in the serial order: the write (a delay of 0
// reads the slot just written, so the store comes first), the read, the mix.
// A host of doubles gets the rounded output widened.
template <typename S>
OMBRA_INLINE double one_sample(double fb, double prev, float x, float m, float* written,
                               const float* read, S* y) {
    const double xd = x;
    *written = finite_or_zero(static_cast<float>(xd + fb * prev));
    const double now = *read;
    *y = mix_sample(xd, m, now);
    return now;
}

// The fused loop for any delays: slot, write, read and mix sample by sample,
// from sample `from` to the chunk's end. A host's doubles are rounded to
// float as they are read.
template <typename S>
OMBRA_INLINE double fused_samples(const S* x, const S* m, const S* t, S* y, int from, int len,
                                  double fb, double prev, float* ring, uint32_t first) {
    for (int i = from; i < len; ++i) {
        const uint32_t slot = first + static_cast<uint32_t>(i);
        const uint32_t delay = ring_delay_fast(static_cast<float>(t[i]));
        prev = one_sample(fb, prev, static_cast<float>(x[i]), static_cast<float>(m[i]), ring + slot,
                          ring + ((slot - delay) & ring_mask), y + i);
    }
    return prev;
}

// The fused loop while the delays keep the bits of the first: no conversion,
// the reads one pointer that steps with the writes, in pieces that end where
// the reads cross the ring's end. Returns the samples it did.
template <typename S>
OMBRA_INLINE int fused_one_delay(const S* x, const S* m, const S* t, S* y, int len, double fb,
                                 double& prev, float* ring, uint32_t first) {
    const float delay = static_cast<float>(t[0]);
    const uint32_t delay_bits = bits_of(delay);
    uint32_t read_from = (first - ring_delay(delay)) & ring_mask;
    int i = 0;
    while (i < len) {
        const int room = static_cast<int>(ring_mask + 1 - read_from);
        const int end = len - i < room ? len : i + room;
        const float* reads = ring + read_from;
        for (const int start = i; i < end; ++i) {
            if (bits_of(static_cast<float>(t[i])) != delay_bits) return i;
            prev = one_sample(fb, prev, static_cast<float>(x[i]), static_cast<float>(m[i]),
                              ring + first + i, reads + (i - start), y + i);
        }
        read_from = 0;
    }
    return len;
}

// The portable chunk: the first delay's run without conversions, then
// whatever follows sample by sample.
template <typename S>
OMBRA_INLINE double chunk_fused(const S* x, const S* m, const S* t, S* y, int len, double fb,
                                double prev, float* ring, uint32_t first) {
    const int done = fused_one_delay(x, m, t, y, len, fb, prev, ring, first);
    return fused_samples(x, m, t, y, done, len, fb, prev, ring, first);
}

// The chunking of a block, around a set's chunk function, which it inlines:
// one call per block keeps every pointer in a register. A chunk ends where
// the ring wraps, so that it writes consecutive slots, and is at most
// `longest` samples.
template <int longest, typename S, typename Chunk>
OMBRA_INLINE void run_chunks(const S* x, const S* m, const S* t, S* y, int count, double fb,
                             ring_state& state, Chunk chunk) {
    uint32_t pos = state.pos;
    double prev = state.prev;
    for (int done = 0; done < count;) {
        const uint32_t first = (pos + 1) & ring_mask;
        int len = count - done;
        if (len > longest) len = longest;
        const int before_wrap = static_cast<int>(ring_mask + 1 - first);
        if (len > before_wrap) len = before_wrap;
        prev = chunk(x + done, m + done, t + done, y + done, len, fb, prev, state.ring, first);
        pos = first + static_cast<uint32_t>(len) - 1;
        done += len;
    }
    state.pos = pos;
    state.prev = prev;
}

// The fused loop needs no buffers, so its chunks end only at the ring's end.
constexpr int unbounded = 1 << 30;

template <typename S>
void block_portable(ombra_delay& p, int count, const S* x, const S* m, const S* t, S* y) {
    ring_state s = state_of(p);
    prefetch_next_block(s.ring, s.pos, count);
    run_chunks<unbounded>(x, m, t, y, count, p.feedback, s, chunk_fused<S>);
    leave(p, s.pos, s.prev);
}

using float_block = void (*)(ombra_delay&, int, const float*, const float*, const float*, float*);

// A block of doubles through a set's float block, max_chunk samples at a time:
// the inputs rounded into floats on the stack, the outputs widened. Shorter
// blocks leave the state one long block leaves, and each piece reads its
// inputs before it writes its outputs, so y may be an input.
template <float_block block>
__attribute__((noinline)) void block_doubles_rounded(ombra_delay& p, int count, const double* x,
                                                     const double* m, const double* t, double* y) {
    float xf[max_chunk], mf[max_chunk], tf[max_chunk], yf[max_chunk];
    for (int done = 0; done < count;) {
        const int len = count - done < max_chunk ? count - done : max_chunk;
        for (int i = 0; i < len; ++i) {
            xf[i] = static_cast<float>(x[done + i]);
            mf[i] = static_cast<float>(m[done + i]);
            tf[i] = static_cast<float>(t[done + i]);
        }
        block(p, len, xf, mf, tf, yf);
        for (int i = 0; i < len; ++i) y[done + i] = yf[i];
        done += len;
    }
}

const block_passes portable = {block_portable<float>, block_portable<double>};

#if defined(__aarch64__)

// AArch64: the recurrence four samples at a time, two doubles a vector. A
// group reads its four slots first and then writes, which is exact when its
// delay is at least 4: no sample of a group reads a slot the group writes
// before it. NEON is part of the architecture, so no check at run time.

// Widens four floats into two pairs of doubles.
OMBRA_INLINE float64x2_t low_pair(float32x4_t v) { return vcvt_f64_f32(vget_low_f32(v)); }
OMBRA_INLINE float64x2_t high_pair(float32x4_t v) { return vcvt_high_f64_f32(v); }
OMBRA_INLINE float32x4_t rounded(float64x2_t lo, float64x2_t hi) {
    return vcvt_high_f32_f64(vcvt_f32_f64(lo), hi);
}

// Groups of four whose delays truncate to `whole` (4 or more, folded into the
// ring, not INT32_MIN), reads from one run of slots within the ring; n is a
// multiple of 4. Stops before the first group whose delays truncate to
// another value, so that a delay gliding through fractions stays here while
// its truncation holds. Returns the samples done and leaves in `prev` the
// value read for the last of them.
OMBRA_INLINE int groups_neon(const float* x, const float* m, const float* t, float* y, int n,
                             double fb, double& prev, float* written, const float* reads,
                             int32_t whole) {
    const float64x2_t fbv = vdupq_n_f64(fb);
    const float64x2_t one = vdupq_n_f64(1.0);
    const int32x4_t delay = vdupq_n_s32(whole);
    // Lane 1: the value read one sample before the group.
    float64x2_t before = vdupq_n_f64(prev);
    int i = 0;
    for (; i < n; i += 4) {
        const uint32x4_t same = vceqq_s32(vcvtq_s32_f32(vld1q_f32(t + i)), delay);
        if (vminvq_u32(same) != 0xFFFFFFFFu) break;
        const float32x4_t read = vld1q_f32(reads + i);
        const float64x2_t read_lo = low_pair(read), read_hi = high_pair(read);
        const float64x2_t earlier_lo = vextq_f64(before, read_lo, 1);
        const float64x2_t earlier_hi = vextq_f64(read_lo, read_hi, 1);
        before = read_hi;
        const float32x4_t xv = vld1q_f32(x + i);
        const float64x2_t x_lo = low_pair(xv), x_hi = high_pair(xv);
        const float32x4_t sum = rounded(vaddq_f64(x_lo, vmulq_f64(fbv, earlier_lo)),
                                        vaddq_f64(x_hi, vmulq_f64(fbv, earlier_hi)));
        // finite_or_zero, four at a time.
        const uint32x4_t finite = vceqq_f32(vsubq_f32(sum, sum), vdupq_n_f32(0.0f));
        vst1q_f32(written + i,
                  vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(sum), finite)));
        const float32x4_t mv = vld1q_f32(m + i);
        const float64x2_t m_lo = low_pair(mv), m_hi = high_pair(mv);
        const float64x2_t y_lo =
            vaddq_f64(vmulq_f64(x_lo, vsubq_f64(one, m_lo)), vmulq_f64(read_lo, m_lo));
        const float64x2_t y_hi =
            vaddq_f64(vmulq_f64(x_hi, vsubq_f64(one, m_hi)), vmulq_f64(read_hi, m_hi));
        vst1q_f32(y + i, rounded(y_lo, y_hi));
    }
    if (i > 0) prev = vgetq_lane_f64(before, 1);
    return i;
}

// Groups of four while the delay allows them; a short delay, a delay that
// does not fit or reads about to cross the ring's end go sample by sample.
OMBRA_INLINE double chunk_neon(const float* x, const float* m, const float* t, float* y, int len,
                               double fb, double prev, float* ring, uint32_t first) {
    int i = 0;
    while (i < len) {
        const int32_t whole = truncate_to_int32(t[i]);
        const uint32_t delay = static_cast<uint32_t>(whole) & ring_mask;
        if (delay < 4) return fused_samples(x, m, t, y, i, len, fb, prev, ring, first);
        const uint32_t slot = first + static_cast<uint32_t>(i);
        const uint32_t read_from = (slot - delay) & ring_mask;
        int room = len - i;
        if (room > static_cast<int>(ring_mask + 1 - read_from))
            room = static_cast<int>(ring_mask + 1 - read_from);
        int done = 0;
        if (whole != INT32_MIN && room >= 4)
            done = groups_neon(x + i, m + i, t + i, y + i, room & ~3, fb, prev, ring + slot,
                               ring + read_from, whole);
        if (done == 0) {
            // Fewer than four before the reads wrap, or a delay that does not
            // fit: the next few samples one at a time.
            done = room < 4 ? room : 4;
            prev = fused_samples(x + i, m + i, t + i, y + i, 0, done, fb, prev, ring, slot);
        }
        i += done;
    }
    return prev;
}

void block_neon(ombra_delay& p, int count, const float* x, const float* m, const float* t,
                float* y) {
    ring_state s = state_of(p);
    run_chunks<unbounded>(x, m, t, y, count, p.feedback, s, chunk_neon);
    leave(p, s.pos, s.prev);
}

const block_passes neon = {block_neon, block_doubles_rounded<block_neon>};

#endif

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

// The serial order: the slots, then the recurrence one sample after another,
// then the mix.
OMBRA_AVX2 OMBRA_INLINE double serial_chunk_avx2(const float* x, const float* m, const float* t,
                                                 float* y, int len, double fb, double prev,
                                                 float* ring, uint32_t first) {
    chunk_buffers b;
    prepare_avx2(x, t, len, first, b);
    prev = recur(len, fb, prev, ring, first, b);
    mix_avx2(m, len, b, y);
    return prev;
}

// The smallest ring delay of a chunk.
OMBRA_AVX2 OMBRA_INLINE uint32_t least_delay_avx2(const float* t, int len) {
    const __m256i mask = _mm256_set1_epi32(static_cast<int32_t>(ring_mask));
    __m256i least = mask;
    int i = 0;
    for (; i + 8 <= len; i += 8)
        least = _mm256_min_epu32(
            least, _mm256_and_si256(_mm256_cvttps_epi32(_mm256_loadu_ps(t + i)), mask));
    __m128i l = _mm_min_epu32(_mm256_castsi256_si128(least), _mm256_extracti128_si256(least, 1));
    l = _mm_min_epu32(l, _mm_shuffle_epi32(l, 0x4E));
    l = _mm_min_epu32(l, _mm_shuffle_epi32(l, 0xB1));
    uint32_t r = static_cast<uint32_t>(_mm_cvtsi128_si32(l));
    for (; i < len; ++i) {
        const uint32_t d = ring_delay(t[i]);
        r = d < r ? d : r;
    }
    return r;
}

// Eight writes of the line from the inputs and the values read one sample
// earlier, all widened: each sum in double, rounded once, and guarded as
// finite_or_zero does.
OMBRA_AVX2 OMBRA_INLINE void write8_avx2(__m256d fb, __m256d x_lo, __m256d x_hi, __m256d earlier_lo,
                                         __m256d earlier_hi, float* written) {
    const __m256d sum_lo = _mm256_add_pd(x_lo, _mm256_mul_pd(fb, earlier_lo));
    const __m256d sum_hi = _mm256_add_pd(x_hi, _mm256_mul_pd(fb, earlier_hi));
    const __m256 sum = _mm256_set_m128(_mm256_cvtpd_ps(sum_hi), _mm256_cvtpd_ps(sum_lo));
    const __m256 finite = _mm256_cmp_ps(_mm256_sub_ps(sum, sum), _mm256_setzero_ps(), _CMP_EQ_OQ);
    _mm256_storeu_ps(written, _mm256_and_ps(sum, finite));
}

// Four input samples in double: floats widened, a double host's samples
// rounded to float first, as a cast does.
OMBRA_AVX2 OMBRA_INLINE __m256d widened4(const float* v) {
    return _mm256_cvtps_pd(_mm_loadu_ps(v));
}
OMBRA_AVX2 OMBRA_INLINE __m256d widened4(const double* v) {
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_loadu_pd(v)));
}

// Eight rounded outputs, as floats or widened to doubles.
OMBRA_AVX2 OMBRA_INLINE void store8(float* y, __m128 lo, __m128 hi) {
    _mm256_storeu_ps(y, _mm256_set_m128(hi, lo));
}
OMBRA_AVX2 OMBRA_INLINE void store8(double* y, __m128 lo, __m128 hi) {
    _mm256_storeu_pd(y, _mm256_cvtps_pd(lo));
    _mm256_storeu_pd(y + 4, _mm256_cvtps_pd(hi));
}

// Four outputs in double, as mix_sample computes each: dry product plus wet
// product, one rounding to float.
template <typename S>
OMBRA_AVX2 OMBRA_INLINE __m128 mix4_from(__m256d x, __m256d read, const S* m) {
    const __m256d md = widened4(m);
    const __m256d dry = _mm256_mul_pd(x, _mm256_sub_pd(_mm256_set1_pd(1.0), md));
    return _mm256_cvtpd_ps(_mm256_add_pd(dry, _mm256_mul_pd(read, md)));
}

template <typename S>
OMBRA_AVX2 OMBRA_INLINE void mix8_from(__m256d x_lo, __m256d x_hi, __m256d read_lo, __m256d read_hi,
                                       const S* m, S* y) {
    // Both halves before the store: y may be m.
    const __m128 lo = mix4_from(x_lo, read_lo, m);
    store8(y, lo, mix4_from(x_hi, read_hi, m + 4));
}

// The tail of a reordered chunk, fewer than eight samples, in the serial
// order, which is right for any delay.
OMBRA_AVX2 OMBRA_INLINE double serial_tail(const float* x, const float* m, const float* t, float* y,
                                           int from, int len, double fb, double prev, float* ring,
                                           uint32_t first) {
    for (int i = from; i < len; ++i) {
        const double xi = x[i];
        ring[first + static_cast<uint32_t>(i)] = finite_or_zero(static_cast<float>(xi + fb * prev));
        prev = ring[read_slot(t[i], first + static_cast<uint32_t>(i))];
        y[i] = mix_sample(xi, m[i], prev);
    }
    return prev;
}

// When every ring delay of a chunk is at least 8, no sample of a group of eight
// reads a slot that the group writes before it, so the group can read first
// and then write x[i] + fb * (the value read one sample earlier); what earlier
// groups wrote is in the ring by then. Every bit is the serial recurrence's.
// Exact from 8, but below 16 a group's loads wait on the stores of the group
// before, which costs more than the vectors save; from 16 on it is faster.
constexpr uint32_t least_vector_delay = 16;
//
// One group of eight; in the first group of a chunk, `carried` replaces the
// value read one sample before it (in lane 0).
template <bool first_group, typename S>
OMBRA_AVX2 OMBRA_INLINE void contiguous8_avx2(const S* x, const S* m, S* y, __m256d fb,
                                              const float* reads, float* written,
                                              double carried = 0.0) {
    const __m256d x_lo = widened4(x);
    const __m256d x_hi = widened4(x + 4);
    // Every read before the write: with a delay near the whole ring the group
    // reads the slots it is about to write, and must see their old values.
    const __m256d read_lo = _mm256_cvtps_pd(_mm_loadu_ps(reads));
    const __m256d read_hi = _mm256_cvtps_pd(_mm_loadu_ps(reads + 4));
    __m256d earlier_lo = _mm256_cvtps_pd(_mm_loadu_ps(reads - 1));
    if (first_group) earlier_lo = _mm256_blend_pd(earlier_lo, _mm256_set1_pd(carried), 1);
    write8_avx2(fb, x_lo, x_hi, earlier_lo, _mm256_cvtps_pd(_mm_loadu_ps(reads + 3)), written);
    mix8_from(x_lo, x_hi, read_lo, read_hi, m, y);
}

OMBRA_AVX2 OMBRA_INLINE bool same_bits8(__m256i delay, const float* t) {
    const __m256i same =
        _mm256_cmpeq_epi32(delay, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t)));
    return _mm256_testc_si256(same, _mm256_set1_epi32(-1));
}

OMBRA_AVX2 OMBRA_INLINE bool same_bits16(__m256i delay, const float* t) {
    const __m256i same = _mm256_and_si256(
        _mm256_cmpeq_epi32(delay, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t))),
        _mm256_cmpeq_epi32(delay, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 8))));
    return _mm256_testc_si256(same, _mm256_set1_epi32(-1));
}

// The bits of the first delay, in every lane.
OMBRA_AVX2 OMBRA_INLINE __m256i delay_bits8(const float* t) {
    return _mm256_castps_si256(_mm256_broadcast_ss(t));
}

// A double host's delays: where a delay has the bits of the first, it rounds
// to the same float; where it has others, the group goes the general way,
// which gives the same bits.
OMBRA_AVX2 OMBRA_INLINE __m256i delay_bits8(const double* t) {
    return _mm256_castpd_si256(_mm256_broadcast_sd(t));
}

OMBRA_AVX2 OMBRA_INLINE __m256i same4(__m256i delay, const double* t) {
    return _mm256_cmpeq_epi64(delay, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t)));
}

OMBRA_AVX2 OMBRA_INLINE bool same_bits8(__m256i delay, const double* t) {
    return _mm256_testc_si256(_mm256_and_si256(same4(delay, t), same4(delay, t + 4)),
                              _mm256_set1_epi32(-1));
}

OMBRA_AVX2 OMBRA_INLINE bool same_bits16(__m256i delay, const double* t) {
    const __m256i same =
        _mm256_and_si256(_mm256_and_si256(same4(delay, t), same4(delay, t + 4)),
                         _mm256_and_si256(same4(delay, t + 8), same4(delay, t + 12)));
    return _mm256_testc_si256(same, _mm256_set1_epi32(-1));
}

// Groups whose delays have the bits of the first one, read from slot
// first_read (1 or more) on, within the ring: the values read one sample
// earlier are one load further back, the carried value in place of the first.
// Stops before the first group with another delay; returns how many samples
// it did, a multiple of eight, and leaves in `prev` the value read for the
// last of them.
template <typename S>
OMBRA_AVX2 OMBRA_INLINE int recur_contiguous_avx2(const S* x, const S* m, const S* t, S* y, int len,
                                                  double fb, double& prev, float* ring,
                                                  uint32_t first, uint32_t first_read) {
    float* written = ring + first;
    const float* reads = ring + first_read;
    const __m256d fbv = _mm256_set1_pd(fb);
    const __m256i delay = delay_bits8(t);
    int i = 0;
    // Sixteen a turn, one test of the delays for both groups; the first
    // group apart, for its carried value.
    if (len >= 16 && same_bits16(delay, t)) {
        contiguous8_avx2<true, S>(x, m, y, fbv, reads, written, prev);
        contiguous8_avx2<false, S>(x + 8, m + 8, y + 8, fbv, reads + 8, written + 8);
        for (i = 16; i + 16 <= len && same_bits16(delay, t + i); i += 16) {
            contiguous8_avx2<false, S>(x + i, m + i, y + i, fbv, reads + i, written + i);
            contiguous8_avx2<false, S>(x + i + 8, m + i + 8, y + i + 8, fbv, reads + i + 8,
                                       written + i + 8);
        }
    } else if (len >= 8 && same_bits8(delay, t)) {
        contiguous8_avx2<true, S>(x, m, y, fbv, reads, written, prev);
        i = 8;
    } else {
        return 0;
    }
    if (i + 8 <= len && same_bits8(delay, t + i)) {
        contiguous8_avx2<false, S>(x + i, m + i, y + i, fbv, reads + i, written + i);
        i += 8;
    }
    prev = reads[i - 1];
    return i;
}

// Any delays: a gather per group, and the values read one sample earlier
// moved one lane up, lane 0 carried from the group before.
OMBRA_AVX2 OMBRA_INLINE double recur_gathered_avx2(const float* x, const float* m, const float* t,
                                                   float* y, int len, double fb, double prev,
                                                   float* ring, uint32_t first) {
    float* written = ring + first;
    const __m256d fbv = _mm256_set1_pd(fb);
    const __m256i one_later = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    const __m256i mask = _mm256_set1_epi32(static_cast<int32_t>(ring_mask));
    __m256i slot_written = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(first)),
                                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    __m256 carried = _mm256_set1_ps(static_cast<float>(prev)); // in lane 0
    int i = 0;
    for (; i + 8 <= len; i += 8) {
        const __m256i d = _mm256_cvttps_epi32(_mm256_loadu_ps(t + i));
        const __m256i slots = _mm256_and_si256(_mm256_sub_epi32(slot_written, d), mask);
        slot_written = _mm256_add_epi32(slot_written, _mm256_set1_epi32(8));
        const __m256 read = _mm256_i32gather_ps(ring, slots, 4);
        const __m256 turned = _mm256_permutevar8x32_ps(read, one_later);
        const __m256 earlier = _mm256_blend_ps(turned, carried, 1);
        carried = turned;
        const __m256d x_lo = _mm256_cvtps_pd(_mm_loadu_ps(x + i));
        const __m256d x_hi = _mm256_cvtps_pd(_mm_loadu_ps(x + i + 4));
        write8_avx2(fbv, x_lo, x_hi, _mm256_cvtps_pd(_mm256_castps256_ps128(earlier)),
                    _mm256_cvtps_pd(_mm256_extractf128_ps(earlier, 1)), written + i);
        mix8_from(x_lo, x_hi, _mm256_cvtps_pd(_mm256_castps256_ps128(read)),
                  _mm256_cvtps_pd(_mm256_extractf128_ps(read, 1)), m + i, y + i);
    }
    return serial_tail(x, m, t, y, i, len, fb, _mm256_cvtss_f32(carried), ring, first);
}

// The reordered recurrence where the chunk's delays allow it (one load per
// group while the delay stays the same, else a gather), otherwise the serial
// passes. The first delay alone decides for the short loops.
OMBRA_AVX2 OMBRA_INLINE double chunk_avx2(const float* x, const float* m, const float* t, float* y,
                                          int len, double fb, double prev, float* ring,
                                          uint32_t first) {
    const uint32_t delay = ring_delay(t[0]);
    if (delay >= least_vector_delay) {
        const uint32_t first_read = (first - delay) & ring_mask;
        if (first_read != 0 && first_read + static_cast<uint32_t>(len) <= ring_mask + 1) {
            const int done =
                recur_contiguous_avx2(x, m, t, y, len, fb, prev, ring, first, first_read);
            if (done == len) return prev;
            // The rest, with another delay or fewer than eight samples, as a
            // chunk of its own.
            x += done, m += done, t += done, y += done, len -= done;
            first += static_cast<uint32_t>(done);
        }
    }
    if (ring_delay(t[0]) >= least_vector_delay && least_delay_avx2(t, len) >= least_vector_delay)
        return recur_gathered_avx2(x, m, t, y, len, fb, prev, ring, first);
    return serial_chunk_avx2(x, m, t, y, len, fb, prev, ring, first);
}

OMBRA_AVX2 __attribute__((noinline)) void chunks_avx2(const float* x, const float* m,
                                                      const float* t, float* y, int count,
                                                      double fb, ring_state& state) {
    run_chunks<max_chunk>(x, m, t, y, count, fb, state, chunk_avx2);
}

// A block that is one chunk with a short delay: the serial passes, with the
// buffers between them. Any other block the usual path does not take goes
// through the chunks.
OMBRA_AVX2 __attribute__((noinline)) void block_other_avx2(ombra_delay& p, int count,
                                                           const float* x, const float* m,
                                                           const float* t, float* y) {
    ring_state s = state_of(p);
    prefetch_next_block(s.ring, s.pos, count);
    const uint32_t first = (s.pos + 1) & ring_mask;
    const uint32_t length = static_cast<uint32_t>(count);
    if (count <= max_chunk && length <= ring_mask + 1 - first &&
        ring_delay(t[0]) < least_vector_delay) {
        s.prev = serial_chunk_avx2(x, m, t, y, count, p.feedback, s.prev, s.ring, first);
        s.pos = first + length - 1;
    } else {
        chunks_avx2(x, m, t, y, count, p.feedback, s);
    }
    leave(p, s.pos, s.prev);
}

// A double host's other blocks: rounded, a chunk at a time, into floats.
OMBRA_AVX2 void block_other_avx2(ombra_delay& p, int count, const double* x, const double* m,
                                 const double* t, double* y) {
    block_doubles_rounded<block_other_avx2>(p, count, x, m, t, y);
}

// The usual block first: one chunk with one delay of 16 or more, read from
// within the ring. What is left of it, from the first group with another
// delay on, and any other block go to block_other_avx2. The short delays are
// sent on first, before this function saves any register.
template <typename S>
OMBRA_AVX2 void block_avx2(ombra_delay& p, int count, const S* x, const S* m, const S* t, S* y) {
    const uint32_t delay = ring_delay(static_cast<float>(t[0]));
    if (delay < least_vector_delay) return block_other_avx2(p, count, x, m, t, y);
    const uint32_t pos = static_cast<uint32_t>(p.write_pos);
    const uint32_t first = (pos + 1) & ring_mask;
    const uint32_t first_read = (first - delay) & ring_mask;
    const uint32_t length = static_cast<uint32_t>(count);
    if (count <= max_chunk && length <= ring_mask + 1 - first && first_read != 0 &&
        first_read + length <= ring_mask + 1) {
        prefetch_next_block(p.delay_line, pos, count);
        double prev = p.delayed_prev;
        const int done = recur_contiguous_avx2(x, m, t, y, count, p.feedback, prev, p.delay_line,
                                               first, first_read);
        leave(p, (first + static_cast<uint32_t>(done) - 1) & ring_mask, prev);
        if (done == count) return;
        x += done, m += done, t += done, y += done, count -= done;
    }
    block_other_avx2(p, count, x, m, t, y);
}

const block_passes avx2 = {block_avx2<float>, block_avx2<double>};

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
} // namespace

#if defined(__aarch64__)
const block_passes* const chosen_passes = &neon;
#else
const block_passes* const chosen_passes = avx2_if_supported ? avx2_if_supported : &portable;
#endif

const block_passes& portable_passes() { return portable; }

const block_passes* avx2_passes() { return avx2_if_supported; }

const block_passes* neon_passes() {
#if defined(__aarch64__)
    return &neon;
#else
    return nullptr;
#endif
}

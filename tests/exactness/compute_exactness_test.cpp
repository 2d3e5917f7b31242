// The chunked, multi-pass compute() against a plain loop of the recurrence,
// written here from the definition one sample at a time. Outputs, the whole
// ring and the history values must agree to the bit, for every set of passes
// this machine can run, over random and hostile inputs and many block sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "block_passes.h"
#include "ombra_delay.h"

namespace {

uint32_t bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Bits must agree exactly, except that any NaN matches any NaN: when several
// operands are NaN, which payload and sign survive is left open by IEEE 754 and
// by the language, and compilers commute operands freely.
uint32_t canonical(float v) { return std::isnan(v) ? 0x7FC00000u : bits(v); }

float from_bits(uint32_t b) {
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Truncation toward zero; whatever does not fit 32 bits becomes INT32_MIN.
int32_t reference_truncate(float t) {
    const double v = t;
    if (std::isnan(v) || v >= 2147483648.0 || v <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(std::trunc(v));
}

struct reference_delay {
    std::vector<float> ring = std::vector<float>(65536, 0.0f);
    uint32_t pos = 0;
    float now = 0.0f;
    float prev = 0.0f;

    void run(int count, float fb, const float* x, const float* m, const float* t, float* y) {
        for (int i = 0; i < count; ++i) {
            const float xi = x[i], mi = m[i], ti = t[i];
            pos = (pos + 1) & 0xFFFF;
            const float w = static_cast<float>(static_cast<double>(xi) +
                                               static_cast<double>(fb) * static_cast<double>(prev));
            ring[pos] = std::isfinite(w) ? w : 0.0f; // nothing non-finite enters the line
            const uint32_t d = static_cast<uint32_t>(reference_truncate(ti));
            now = ring[(pos - d) & 0xFFFF];
            y[i] = static_cast<float>(static_cast<double>(xi) * (1.0 - static_cast<double>(mi)) +
                                      static_cast<double>(now) * static_cast<double>(mi));
            prev = now;
        }
    }
};

const float inf = std::numeric_limits<float>::infinity();
const float nan_quiet = std::numeric_limits<float>::quiet_NaN();
const float max_float = std::numeric_limits<float>::max();
const float min_sub = std::numeric_limits<float>::denorm_min();

// Values that break naive arithmetic or conversions.
const std::vector<float> hostile_samples = {0.0f,
                                            -0.0f,
                                            nan_quiet,
                                            -nan_quiet,
                                            from_bits(0x7FC12345),
                                            from_bits(0xFFA00001),
                                            inf,
                                            -inf,
                                            max_float,
                                            -max_float,
                                            3e38f,
                                            -2e38f,
                                            min_sub,
                                            -min_sub,
                                            1e-40f,
                                            -3e-39f,
                                            1.17549435e-38f,
                                            1.0f,
                                            -1.0f,
                                            0.5f,
                                            1e20f,
                                            -1e20f,
                                            16777217.0f,
                                            5.9604645e-8f};

// Delays on and around every boundary of the conversion and of the ring.
const std::vector<float> hostile_delays = {
    nan_quiet,     -nan_quiet,     inf,       -inf,     2147483648.0f, -2147483648.0f,
    2147483520.0f, -2147483904.0f, 4e9f,      -4e9f,    1e30f,         -1e30f,
    65535.0f,      65535.9f,       65536.0f,  65537.0f, -1.0f,         -0.5f,
    -0.0f,         0.0f,           0.99f,     1.0f,     2.9f,          -2.9f,
    min_sub,       -min_sub,       63.0f,     64.0f,    65.0f,         1000.0f,
    8388608.5f,    16777216.0f,    -65536.0f, 32767.5f};

const std::vector<float> hostile_mixes = {0.0f,    1.0f,   0.5f,        -0.0f, nan_quiet,
                                          inf,     -inf,   max_float,   -1.0f, 2.0f,
                                          min_sub, 1e-30f, 0.99999994f, 1e-8f, -min_sub};

// Draws mostly ordinary values with a share of hostile ones.
struct signal_source {
    std::mt19937 rng;
    int hostile_percent;

    float pick(const std::vector<float>& table, float ordinary) {
        if (static_cast<int>(rng() % 100) < hostile_percent) return table[rng() % table.size()];
        return ordinary;
    }
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    float sample() { return pick(hostile_samples, uniform(-1.0f, 1.0f)); }
    float mix() { return pick(hostile_mixes, uniform(0.0f, 1.0f)); }
    float delay() {
        // Whole and fractional delays over the ring, a few negative and beyond.
        const float ordinary =
            (rng() % 4 == 0) ? static_cast<float>(rng() % 8) : uniform(-70000.0f, 140000.0f);
        return pick(hostile_delays, ordinary);
    }
};

// The delay of sample n of a run, counted from its start.
using delay_schedule = std::function<float(long n)>;

struct exactness_case {
    std::string name;
    std::vector<int> block_sizes; // repeated in turn until total samples are run
    int total;
    float fb;
    int hostile_percent;
    bool in_place;                  // output buffer is the signal input's buffer
    delay_schedule delay = nullptr; // none: random delays, some hostile
};

class ComputeExactness : public ::testing::TestWithParam<exactness_case> {};

struct candidate {
    std::string name;
    const block_passes* passes; // null: the virtual compute() itself
    bool doubles = false;       // the entry for a host of doubles (computeDoubles)
    std::unique_ptr<ombra_delay> processor = std::make_unique<ombra_delay>();
};

// compute() and every set of passes this machine runs, each with a processor
// of its own, initialised; with doubles, each one's entry for doubles too.
std::vector<candidate> all_candidates(int rate, float fb, bool with_doubles = false) {
    std::vector<candidate> candidates;
    candidates.push_back({"compute", nullptr});
    candidates.push_back({"portable passes", &portable_passes()});
    if (avx2_passes()) candidates.push_back({"avx2 passes", avx2_passes()});
    if (neon_passes()) candidates.push_back({"neon passes", neon_passes()});
    if (with_doubles) {
        const size_t sets = candidates.size();
        for (size_t k = 0; k < sets; ++k)
            candidates.push_back({candidates[k].name + " of doubles", candidates[k].passes, true});
    }
    for (candidate& k : candidates) {
        k.processor->init(rate);
        k.processor->feedback = fb;
    }
    return candidates;
}

// Doubles that round to the given floats, as a host of doubles may hand them,
// in one of four forms by block: the floats themselves; a shade above them or
// a shade below, so that equal floats stay equal doubles (and a delay a shade
// below a whole number truncates one lower as a double than as its float);
// above and below by turns, so that a delay's doubles differ from sample to
// sample while its float holds.
std::vector<double> host_doubles(const std::vector<float>& v, size_t block) {
    std::vector<double> d(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        // Zeros, infinities and NaNs as they are, which keeps a zero's sign.
        const double shade = static_cast<double>(v[i]) * 0x1p-27;
        const size_t form = block % 4;
        d[i] = v[i];
        if (std::isfinite(v[i]) && v[i] != 0.0f && form != 0)
            d[i] += (form == 1 || (form == 3 && i % 2 == 0)) ? shade : -shade;
        EXPECT_EQ(canonical(static_cast<float>(d[i])), canonical(v[i])) << "the fixture";
    }
    return d;
}

// One block through a candidate's entry for doubles; its output as the floats
// it widened, each checked to be one.
std::vector<float> block_of_doubles(candidate& k, size_t block, bool in_place,
                                    const std::vector<float>& x, const std::vector<float>& m,
                                    const std::vector<float>& t) {
    const int n = static_cast<int>(x.size());
    std::vector<double> dx = host_doubles(x, block), dm = host_doubles(m, block),
                        dt = host_doubles(t, block);
    std::vector<double> y(x.size(), std::numeric_limits<double>::signaling_NaN());
    double* const out = in_place ? dx.data() : y.data();
    if (k.passes)
        k.passes->block_doubles(*k.processor, n, dx.data(), dm.data(), dt.data(), out);
    else
        k.processor->computeDoubles(n, dx.data(), dm.data(), dt.data(), out);
    std::vector<float> got(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        got[i] = static_cast<float>(out[i]);
        if (!std::isnan(out[i])) {
            EXPECT_EQ(static_cast<double>(got[i]), out[i]) << "sample " << i;
        }
    }
    return got;
}

TEST_P(ComputeExactness, MatchesPlainLoopToTheBit) {
    const exactness_case& c = GetParam();
    std::vector<candidate> candidates = all_candidates(44100, c.fb, true);
    reference_delay ref;

    signal_source source{std::mt19937(std::hash<std::string>{}(c.name)), c.hostile_percent};
    int done = 0;
    for (size_t b = 0; done < c.total; ++b) {
        const int n = c.block_sizes[b % c.block_sizes.size()];
        std::vector<float> x(n), m(n), t(n);
        for (int i = 0; i < n; ++i) {
            x[i] = source.sample();
            m[i] = source.mix();
            t[i] = c.delay ? c.delay(done + i) : source.delay();
        }
        std::vector<float> expected(n);
        std::vector<float> ref_x = x;
        ref.run(n, c.fb, ref_x.data(), m.data(), t.data(),
                c.in_place ? ref_x.data() : expected.data());
        if (c.in_place) expected = ref_x;

        for (candidate& k : candidates) {
            std::vector<float> kx = x;
            std::vector<float> y(n, from_bits(0x7F800001));
            float* ins[3] = {kx.data(), m.data(), t.data()};
            float* outs[1] = {c.in_place ? kx.data() : y.data()};
            if (k.doubles)
                y = block_of_doubles(k, b, c.in_place, x, m, t);
            else if (k.passes)
                k.processor->computeWith(*k.passes, n, ins, outs);
            else
                k.processor->compute(n, ins, outs);
            const std::vector<float>& got = c.in_place && !k.doubles ? kx : y;
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(canonical(got[i]), canonical(expected[i]))
                    << k.name << ": block " << b << " sample " << i << " x=" << x[i]
                    << " m=" << m[i] << " t=" << t[i];
            ASSERT_EQ(static_cast<uint32_t>(k.processor->write_pos), ref.pos) << k.name;
            ASSERT_EQ(canonical(k.processor->delayed_now), canonical(ref.now)) << k.name;
            ASSERT_EQ(canonical(k.processor->delayed_prev), canonical(ref.prev)) << k.name;
        }
        done += n;
    }
    for (candidate& k : candidates)
        for (int s = 0; s < 65536; ++s)
            ASSERT_EQ(canonical(k.processor->delay_line[s]), canonical(ref.ring[s]))
                << k.name << " slot " << s;
}

const float fb_nan = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Blocks, ComputeExactness,
    ::testing::Values(
        exactness_case{"single_samples", {1}, 3000, 0.5f, 10, false},
        exactness_case{"around_the_vector_width", {63, 64, 65}, 140000, 0.9f, 10, false},
        exactness_case{"odd_sizes",
                       {1, 2, 3, 5, 7, 9, 15, 17, 31, 33, 255, 256, 257, 513},
                       70000,
                       -0.7f,
                       20,
                       false},
        exactness_case{"long_blocks", {1000}, 70000, 1.0f, 10, false},
        exactness_case{"block_longer_than_the_ring", {70000}, 140000, 0.25f, 10, false},
        exactness_case{"growing_feedback", {64}, 20000, 1.5f, 5, false},
        exactness_case{"mostly_hostile", {64, 1, 63, 65}, 30000, 0.5f, 80, false},
        exactness_case{"hostile_feedback_nan", {64}, 2000, fb_nan, 10, false},
        exactness_case{"hostile_feedback_huge", {65}, 2000, max_float, 10, false},
        exactness_case{"hostile_feedback_subnormal", {63}, 2000, 1e-40f, 10, false},
        exactness_case{"in_place", {64, 1000, 7}, 20000, 0.5f, 20, true},
        exactness_case{
            "in_place_one_delay", {64, 300, 7}, 20000, 0.5f, 5, true, [](long) { return 300.0f; }}),
    [](const ::testing::TestParamInfo<exactness_case>& info) { return info.param.name; });

// Where every delay of a chunk is at least its length, the chunk reads before
// it writes; elsewhere it runs the serial recurrence. Delays that cross the
// chunk's length inside a block and from block to block, that stay the same
// (one load per group) or vary (a gather), whose reads cross the end of the
// ring or start at slot 0, that reach back the whole ring; NaN and infinities
// into the line from the input, and fb large enough to overflow it.
INSTANTIATE_TEST_SUITE_P(
    ReorderedOrSerial, ComputeExactness,
    ::testing::Values(
        exactness_case{
            "one_delay_of_a_block", {64}, 70000, 0.9f, 5, false, [](long) { return 64.0f; }},
        exactness_case{"one_delay_around_the_block_length",
                       {63, 64, 65, 128, 256, 300},
                       70000,
                       -0.95f,
                       5,
                       false,
                       [](long) { return 64.0f; }},
        exactness_case{"one_long_delay_reads_across_the_ring_end",
                       {64, 7, 64},
                       140000,
                       0.5f,
                       5,
                       false,
                       [](long) { return 1000.0f; }},
        exactness_case{"reads_from_slot_0", {64}, 3000, 0.5f, 5, false, [](long) { return 65.0f; }},
        exactness_case{"the_whole_ring",
                       {64, 1, 256, 100},
                       140000,
                       0.999f,
                       5,
                       false,
                       [](long) { return 65535.0f; }},
        exactness_case{"reads_of_slots_the_chunk_writes_later",
                       {256, 64},
                       70000,
                       1.0f,
                       5,
                       false,
                       [](long n) { return 65500.0f + static_cast<float>(n % 37); }},
        exactness_case{"steps_across_the_length_inside_blocks",
                       {64, 100},
                       30000,
                       0.8f,
                       10,
                       false,
                       [](long n) { return (n / 37) % 2 ? 200.0f : 10.0f; }},
        exactness_case{"steps_at_block_joins",
                       {64},
                       30000,
                       0.8f,
                       10,
                       false,
                       [](long n) { return (n / 64) % 3 ? 64.0f : 63.0f; }},
        exactness_case{"ramp_across_the_length",
                       {64, 128},
                       30000,
                       -0.6f,
                       10,
                       false,
                       [](long n) { return 40.0f + static_cast<float>(n % 97); }},
        exactness_case{"long_delays_that_vary",
                       {64, 256},
                       30000,
                       0.7f,
                       10,
                       false,
                       [](long n) { return 300.0f + static_cast<float>(n % 5); }},
        exactness_case{"same_truncation_other_bits",
                       {64},
                       20000,
                       0.7f,
                       10,
                       false,
                       [](long n) { return n % 2 ? 100.0f : 100.5f; }},
        exactness_case{"a_shorter_delay_late_in_the_block",
                       {64, 256},
                       30000,
                       0.9f,
                       10,
                       false,
                       [](long n) { return (n % 64) < 40 ? 500.0f : 20.0f; }},
        exactness_case{"non_finite_delays_among_long_ones",
                       {64},
                       20000,
                       0.9f,
                       10,
                       false,
                       [](long n) {
                           return n % 101 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                               : (n % 211 == 0 ? -inf : 500.0f);
                       }},
        exactness_case{
            "overflowing_feedback", {64, 65}, 20000, 1e30f, 10, false, [](long) { return 100.0f; }},
        exactness_case{
            "mostly_hostile_signal", {64}, 20000, 1.5f, 80, false, [](long) { return 64.0f; }},
        exactness_case{
            "in_place_one_delay", {64, 256}, 20000, 0.5f, 20, true, [](long) { return 128.0f; }}),
    [](const ::testing::TestParamInfo<exactness_case>& info) { return info.param.name; });

// The seams of the vector paths: their group lengths (NEON 4, AVX2 8) and the
// delay the AVX2 set starts from (16), with delays that step across them
// inside a group and at block joins, whose reads cross the ring's end or
// start at slot 0, that keep their slot with other bits, and a delay that
// glides through fractions as a [line~] into the delay inlet does, whose
// every sample has other bits while its truncation holds for many groups.
delay_schedule cycle_every(long samples, const std::vector<float>& delays) {
    return [samples, delays](long n) { return delays[(n / samples) % delays.size()]; };
}
delay_schedule glide(double from, double to, long over) {
    return [from, to, over](long n) {
        return static_cast<float>(from + (to - from) * static_cast<double>(n % over) /
                                             static_cast<double>(over));
    };
}
const std::vector<float> seam_delays = {3.0f,  4.0f,  5.0f,  7.0f,  8.0f,  9.0f,
                                        15.0f, 16.0f, 17.0f, 63.0f, 64.0f, 65.0f};

INSTANTIATE_TEST_SUITE_P(
    Seams, ComputeExactness,
    ::testing::Values(
        exactness_case{"seams_inside_groups",
                       {64, 100, 17},
                       40000,
                       0.9f,
                       5,
                       false,
                       cycle_every(37, seam_delays)},
        exactness_case{
            "seams_at_block_joins", {64}, 40000, -0.8f, 5, false, cycle_every(64, seam_delays)},
        exactness_case{"seams_one_sample_into_a_group",
                       {64, 128},
                       40000,
                       0.7f,
                       5,
                       false,
                       [](long n) { return (n % 64) < 5 ? 9.0f : ((n / 64) % 2 ? 16.0f : 4.0f); }},
        exactness_case{"delay_16_reads_across_the_ring_end",
                       {64, 7, 64},
                       140000,
                       0.5f,
                       5,
                       false,
                       [](long) { return 16.0f; }},
        exactness_case{"delay_4_reads_across_the_ring_end",
                       {64, 7, 64},
                       140000,
                       0.5f,
                       5,
                       false,
                       [](long) { return 4.0f; }},
        exactness_case{
            "delay_17_reads_from_slot_0", {16}, 3000, 0.5f, 5, false, [](long) { return 17.0f; }},
        exactness_case{
            "delay_5_reads_from_slot_0", {4}, 3000, 0.5f, 5, false, [](long) { return 5.0f; }},
        exactness_case{"short_delays_keep_their_slot_with_other_bits",
                       {64, 100},
                       30000,
                       0.9f,
                       10,
                       false,
                       cycle_every(3, {16.0f, 16.5f, 4.0f, 4.75f, 8.0f, 8.99f})},
        exactness_case{"a_delay_gliding_through_fractions",
                       {64},
                       128000,
                       0.9f,
                       0,
                       false,
                       glide(20.3, 57.1, 128000)},
        exactness_case{"gliding_across_the_short_seams",
                       {64, 100},
                       64000,
                       0.95f,
                       2,
                       false,
                       glide(1.0, 24.0, 32000)},
        exactness_case{"gliding_down_in_odd_blocks",
                       {63, 65, 256},
                       64000,
                       -0.9f,
                       2,
                       false,
                       glide(70.0, 2.0, 64000)},
        exactness_case{"gliding_past_the_whole_ring",
                       {64},
                       70000,
                       0.99f,
                       2,
                       false,
                       glide(65533.0, 65537.0, 70000)}),
    [](const ::testing::TestParamInfo<exactness_case>& info) { return info.param.name; });

// Delays 0 and 1 make the ring read depend on the write of the same or the
// previous sample within the block, and any delay shorter than a group of
// eight on a write of the same group; all-zero signals check the chunk joins.
TEST(ComputeExactnessShortLoops, DelaysZeroAndOneFollowTheWritesOfTheBlock) {
    for (const int n : {777, 64})
        for (const float d : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 7.0f, 8.0f, 9.0f, 15.0f, 16.0f,
                              17.0f, 63.0f, 64.0f, 65.0f, 255.0f, 256.0f, 257.0f}) {
            std::vector<candidate> candidates = all_candidates(48000, 0.999f);
            reference_delay ref;
            std::mt19937 rng(7); // NOLINT(cert-msc32-c,cert-msc51-cpp): fixed, so a failure repeats
            for (int b = 0; b < 40; ++b) {
                std::vector<float> x(n), m(n, 1.0f), t(n, d), expected(n);
                for (float& v : x) v = (rng() % 50 == 0) ? 1.0f : 0.0f;
                ref.run(n, 0.999f, x.data(), m.data(), t.data(), expected.data());
                for (candidate& k : candidates) {
                    std::vector<float> y(n);
                    float* ins[3] = {x.data(), m.data(), t.data()};
                    float* outs[1] = {y.data()};
                    if (k.passes)
                        k.processor->computeWith(*k.passes, n, ins, outs);
                    else
                        k.processor->compute(n, ins, outs);
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ(canonical(y[i]), canonical(expected[i]))
                            << k.name << " delay " << d << " blocks of " << n << ", block " << b
                            << " sample " << i;
                }
            }
        }
}

} // namespace

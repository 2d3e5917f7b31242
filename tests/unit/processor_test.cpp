// The feedback delay processor, driven directly through its dsp interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "block_passes.h"
#include "ombra_delay.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

class Processor : public ::testing::Test {
protected:
    void SetUp() override {
        dsp_ = std::make_unique<ombra_delay>();
        dsp_->init(44100);
    }

    // One block through the dsp interface; mix and delay are per-sample.
    std::vector<float> run(const std::vector<float>& x, const std::vector<float>& mix,
                           const std::vector<float>& delay) {
        std::vector<float> in0 = x, in1 = mix, in2 = delay, out(x.size(), -7.0f);
        float* inputs[] = {in0.data(), in1.data(), in2.data()};
        float* outputs[] = {out.data()};
        static_cast<dsp*>(dsp_.get())->compute(static_cast<int>(x.size()), inputs, outputs);
        return out;
    }

    // Same mix and delay for every sample.
    std::vector<float> run(const std::vector<float>& x, float mix, float delay) {
        return run(x, std::vector<float>(x.size(), mix), std::vector<float>(x.size(), delay));
    }

    // An impulse at sample 0, then silence, in blocks of 64; returns n outputs.
    std::vector<float> impulse_response(size_t n, float mix, float delay) {
        std::vector<float> y;
        for (size_t done = 0; done < n; done += 64) {
            std::vector<float> x(64, 0.0f);
            if (done == 0) x[0] = 1.0f;
            std::vector<float> block = run(x, mix, delay);
            y.insert(y.end(), block.begin(), block.end());
        }
        y.resize(n);
        return y;
    }

    std::unique_ptr<ombra_delay> dsp_;
};

TEST_F(Processor, ReportsThreeInputsAndOneOutput) {
    EXPECT_EQ(dsp_->getNumInputs(), 3);
    EXPECT_EQ(dsp_->getNumOutputs(), 1);
}

TEST_F(Processor, CountZeroOrLessReadsAndWritesNothing) {
    dsp_->feedback = 0.5f;
    run({1.0f, -2.0f, 3.0f}, 0.5f, 1.0f);
    const auto before = std::make_unique<ombra_delay>(*dsp_);
    for (int count : {0, -1, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(count);
        float out = -7.0f;
        // Input buffers that are never to be dereferenced.
        float* inputs[] = {nullptr, nullptr, nullptr};
        float* outputs[] = {&out};
        dsp_->compute(count, inputs, outputs);
        EXPECT_EQ(bits(out), bits(-7.0f));
        EXPECT_EQ(dsp_->write_pos, before->write_pos);
        EXPECT_EQ(bits(dsp_->feedback), bits(before->feedback));
        EXPECT_EQ(bits(dsp_->delayed_now), bits(before->delayed_now));
        EXPECT_EQ(bits(dsp_->delayed_prev), bits(before->delayed_prev));
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c): bits
        EXPECT_EQ(std::memcmp(dsp_->delay_line, before->delay_line, sizeof dsp_->delay_line), 0);
    }
}

// Mix 1, fb 0: the impulse comes out at sample D and nowhere else, including
// across the wrap of the ring at 65535.
TEST_F(Processor, ImpulseComesOutAfterTheDelayOnly) {
    for (int d : {0, 1, 63, 64, 65535}) {
        SCOPED_TRACE(d);
        dsp_->init(44100);
        const std::vector<float> y =
            impulse_response(static_cast<size_t>(d) + 130, 1.0f, static_cast<float>(d));
        for (size_t i = 0; i < y.size(); ++i)
            if (bits(y[i]) != (i == static_cast<size_t>(d) ? bits(1.0f) : 0u))
                ADD_FAILURE() << "sample " << i << " is " << y[i];
    }
}

// Fills the ring so that a single read tells which slot it reached: after
// 65536 samples of 1, 2, ..., 65536 (delay 0, mix 0), a sample with input 0,
// mix 1 and fb 0 reads 0 for an effective delay of 0 and 65537 - D otherwise.
TEST_F(Processor, DelayTimesFoldIntoTheRing) {
    struct Case {
        float delay;
        uint32_t effective;
    };
    const Case cases[] = {
        {0.0f, 0},
        {65536.0f, 0},
        {65537.0f, 1},
        {-1.0f, 65535},
        {2.9f, 2},
        {-2.9f, 65534},
        {-0.5f, 0},
        {0.99f, 0},
        {kNaN, 0},
        {kInf, 0},
        {-kInf, 0},
        {3e9f, 0},
        {-3e9f, 0},
        {2147483520.0f, 65408}, // 0x7FFFFF80, not saturated
        {-2147483520.0f, 128},  // 0x80000080 as 32 bits
        {-2147483648.0f, 0},
        {65535.5f, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        dsp_->init(44100);
        std::vector<float> ramp(65536);
        for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1);
        run(ramp, 0.0f, 0.0f);
        const float y = run({0.0f}, 1.0f, c.delay)[0];
        const float expected = c.effective == 0 ? 0.0f : static_cast<float>(65537 - c.effective);
        EXPECT_EQ(bits(y), bits(expected)) << "read " << y;
    }
}

// Delay 0, mix 1, fb 1: each output is the sum of all inputs so far, across
// blocks of different sizes.
TEST_F(Processor, DelayZeroWithFullFeedbackIsARunningSum) {
    dsp_->feedback = 1.0f;
    const std::vector<std::vector<float>> blocks = {
        {1.0f, 2.0f, -0.5f}, {4.0f}, {0.25f, -8.0f, 0.0f, 3.0f}};
    float sum = 0.0f;
    for (const auto& x : blocks) {
        const std::vector<float> y = run(x, 1.0f, 0.0f);
        for (size_t i = 0; i < x.size(); ++i) {
            sum += x[i];
            EXPECT_EQ(bits(y[i]), bits(sum)) << "input " << x[i];
        }
    }
}

// With delay D an impulse comes back at D, 2D+1, 3D+2, ..., scaled by fb once
// more for each pass around the loop; fb is used as given, not clamped.
TEST_F(Processor, EchoesRecurEveryDPlusOneSamples) {
    struct Case {
        int delay;
        float fb;
    };
    for (const Case c : {Case{5, 1.0f}, Case{64, 1.0f}, Case{1, 1.0f}, Case{0, 1.0f},
                         Case{7, -1.0f}, Case{3, -0.5f}, Case{4, 2.0f}}) {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay << " fb " << c.fb);
        dsp_->init(44100);
        dsp_->feedback = c.fb;
        const size_t period = static_cast<size_t>(c.delay) + 1;
        const std::vector<float> y =
            impulse_response(period * 5, 1.0f, static_cast<float>(c.delay));
        std::vector<float> expected(y.size(), 0.0f);
        float gain = 1.0f;
        for (size_t k = 0; k < 5; ++k) {
            expected[c.delay + k * period] = gain;
            gain *= c.fb;
        }
        for (size_t i = 0; i < y.size(); ++i)
            EXPECT_EQ(bits(y[i]), bits(expected[i])) << "sample " << i;
    }
}

TEST_F(Processor, FeedbackWrittenBetweenBlocksIsUsedFromTheNextBlock) {
    // Delay 0, mix 1: each output is x + fb * (previous output).
    EXPECT_EQ(run({0.0f, 0.0f, 1.0f}, 1.0f, 0.0f), (std::vector<float>{0.0f, 0.0f, 1.0f}));
    dsp_->feedback = 0.5f;
    EXPECT_EQ(run({0.0f, 0.0f}, 1.0f, 0.0f), (std::vector<float>{0.5f, 0.25f}));
    dsp_->feedback = -2.0f;
    EXPECT_EQ(run({0.0f, 1.0f}, 1.0f, 0.0f), (std::vector<float>{-0.5f, 2.0f}));
    dsp_->feedback = 0.0f;
    EXPECT_EQ(run({0.0f}, 1.0f, 0.0f), (std::vector<float>{0.0f}));
}

TEST_F(Processor, InitClearsTheStateAndTheFeedback) {
    struct Probe : ombra_delay {
        int calls = 0;
        int last_rate = 0;
        void instanceInit(int rate) override {
            ++calls;
            last_rate = rate;
            ombra_delay::instanceInit(rate);
        }
    };
    auto probe = std::make_unique<Probe>();
    probe->init(44100);
    dsp_ = std::move(probe);
    dsp_->feedback = 0.7f;
    std::vector<float> noise(70000);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<float>(i % 7) - 3.0f;
    run(noise, 0.5f, 3.0f);

    static_cast<dsp*>(dsp_.get())->init(48000);
    const Probe& p = static_cast<const Probe&>(*dsp_);
    EXPECT_EQ(p.calls, 2); // init goes through the virtual instanceInit
    EXPECT_EQ(p.last_rate, 48000);
    EXPECT_EQ(dsp_->rate, 48000);
    EXPECT_EQ(dsp_->write_pos, 0);
    EXPECT_EQ(bits(dsp_->feedback), 0u);
    EXPECT_EQ(bits(dsp_->delayed_now), 0u);
    EXPECT_EQ(bits(dsp_->delayed_prev), 0u);
    const std::vector<float> zeros(ombra_delay::ring_size, 0.0f);
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c): bits
    EXPECT_EQ(std::memcmp(dsp_->delay_line, zeros.data(), sizeof dsp_->delay_line), 0);
}

// Two exact cases where evaluating in float instead of double, with a single
// rounding at the store, gives a different last bit. Mix and fb are the float
// nearest 0.1, m = 0x3DCCCCCD = 13421773 * 2^-27.
TEST_F(Processor, ExpressionsAreEvaluatedInDoubleAndRoundedOnce) {
    // Output: delay 1, x = 3, delayed value 3, mix m. In double every step is
    // exact: 3 * (1 - m) + 3 * m = 3, so y = 3.0f = 0x40400000. In float:
    //   1 - m = 120795955 * 2^-27 -> 15099494 * 2^-24 (0x3F666666);
    //   3 * that = 45298482 * 2^-24, a tie at 2^-22 -> 11324620 * 2^-22 (0x402CCCCC);
    //   3 * m = 40265319 * 2^-27 -> 10066330 * 2^-25 (0x3E99999A);
    //   sum = 100663290 * 2^-25 -> 12582911 * 2^-22 = 0x403FFFFF, one ulp below 3.
    const std::vector<float> y = run({3.0f, 3.0f}, {0.0f, 0.1f}, {1.0f, 1.0f});
    EXPECT_EQ(bits(y[1]), 0x40400000u) << "float evaluation gives 0x403FFFFF";

    // Feedback: delay 0, mix 1, fb m, inputs 9 then 1; the second write is 1 + m * 9.
    // In double: 1 + 120795957 * 2^-27 = 255013685 * 2^-27 -> 15938355 * 2^-23
    // = 0x3FF33333. In float: m * 9 -> 15099495 * 2^-24 (0x3F666667); 1 + that =
    // 31876711 * 2^-24, a tie at 2^-23 -> even 15938356 * 2^-23 = 0x3FF33334.
    dsp_->init(44100);
    dsp_->feedback = 0.1f;
    const std::vector<float> z = run({9.0f, 1.0f}, 1.0f, 0.0f);
    EXPECT_EQ(bits(z[0]), bits(9.0f));
    EXPECT_EQ(bits(z[1]), 0x3FF33333u) << "float evaluation gives 0x3FF33334";
}

// The output is dry * (1 - mix) + delayed * mix as floating point gives it,
// non-finite values included; a non-finite value sent into the line comes
// back as +0.
TEST_F(Processor, OutputMixesDryAndDelayed) {
    struct Case {
        float delayed, x, mix, expected;
    };
    const Case cases[] = {
        {5.0f, 2.0f, 0.0f, 2.0f}, {5.0f, 2.0f, 1.0f, 5.0f},   {5.0f, 2.0f, 0.5f, 3.5f},
        {5.0f, 2.0f, 2.0f, 8.0f}, {5.0f, 2.0f, -1.0f, -1.0f}, {kInf, 2.0f, 0.0f, 2.0f},
        {kInf, 2.0f, 0.5f, 1.0f}, {kNaN, 2.0f, 1.0f, 0.0f},   {1.0f, kInf, 1.0f, kNaN},
        {3.0f, 2.0f, kNaN, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.delayed << " " << c.x << " " << c.mix);
        dsp_->init(44100);
        const float y = run({c.delayed, c.x}, {0.0f, c.mix}, {1.0f, 1.0f})[1];
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(y)) << y;
        else
            EXPECT_EQ(bits(y), bits(c.expected)) << y;
    }
}

// The recurrence one sample at a time, as the line has always computed it;
// with `guarded`, a value that is not finite is written as +0 instead.
struct plain_line {
    bool guarded;
    std::vector<float> ring = std::vector<float>(ombra_delay::ring_size, 0.0f);
    uint32_t pos = 0;
    float prev = 0.0f;

    float step(float fb, float x, float m, float t) {
        pos = (pos + 1) & ombra_delay::ring_mask;
        float w = static_cast<float>(static_cast<double>(x) +
                                     static_cast<double>(fb) * static_cast<double>(prev));
        if (guarded && !std::isfinite(w)) w = 0.0f;
        ring[pos] = w;
        // Delays whose truncation does not fit 32 bits read the slot just written.
        const double td = t;
        const uint32_t d = (std::isnan(td) || std::fabs(td) >= 2147483648.0)
                               ? 0u
                               : static_cast<uint32_t>(static_cast<int64_t>(td));
        prev = ring[(pos - d) & ombra_delay::ring_mask];
        return static_cast<float>(static_cast<double>(x) * (1.0 - static_cast<double>(m)) +
                                  static_cast<double>(prev) * static_cast<double>(m));
    }
};

// Any NaN matches any NaN; every other value must agree to the bit.
bool same_value(float a, float b) { return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b); }

// Each way a block can be run: the virtual compute() and every set of passes
// this machine has, in blocks of 1, 2, 64 (Pd's) and 100.
struct block_runner {
    std::string name;
    const block_passes* passes; // null: compute() itself
    int block;
};

std::vector<block_runner> every_block_path() {
    std::vector<const block_passes*> sets = {nullptr, &portable_passes()};
    if (avx2_passes()) sets.push_back(avx2_passes());
    if (neon_passes()) sets.push_back(neon_passes());
    std::vector<block_runner> runners;
    for (const block_passes* set : sets)
        for (int n : {1, 2, 64, 100}) {
            const char* which = !set                   ? "compute"
                                : set == avx2_passes() ? "avx2"
                                : set == neon_passes() ? "neon"
                                                       : "portable";
            runners.push_back({std::string(which) + " in blocks of " + std::to_string(n), set, n});
        }
    return runners;
}

// Runs the signals through a fresh processor, `r.block` samples a block.
std::vector<float> run_in_blocks(ombra_delay& p, const block_runner& r, float fb,
                                 const std::vector<float>& x, const std::vector<float>& m,
                                 const std::vector<float>& t) {
    p.init(44100);
    p.feedback = fb;
    std::vector<float> y(x.size());
    const auto length = static_cast<std::ptrdiff_t>(x.size());
    for (std::ptrdiff_t at = 0; at < length; at += r.block) {
        const int n = static_cast<int>(std::min<std::ptrdiff_t>(length - at, r.block));
        std::vector<float> in0(x.begin() + at, x.begin() + at + n);
        std::vector<float> in1(m.begin() + at, m.begin() + at + n);
        std::vector<float> in2(t.begin() + at, t.begin() + at + n);
        float* inputs[] = {in0.data(), in1.data(), in2.data()};
        float* outputs[] = {y.data() + at};
        if (r.passes)
            p.computeWith(*r.passes, n, inputs, outputs);
        else
            p.compute(n, inputs, outputs);
    }
    return y;
}

// A NaN or an infinity, whether it comes in or arises in the recurrence, is
// written into the line as +0, so the box recovers once the input is finite
// again; the output sample itself is the plain formula's, NaN included.
void check_nonfinite_cases() {
    constexpr size_t length = 700, burst_begin = 200, burst_end = 230;
    auto in_burst = [](size_t i) { return i >= burst_begin && i < burst_end; };
    struct Case {
        const char* name;
        float fb;
        float burst_x, burst_m, burst_t; // in the burst; NaN in x/m/t only where named
        float mix, delay;                // elsewhere
    };
    const Case cases[] = {
        {"NaN input", 0.3f, kNaN, 0.5f, 100.0f, 0.5f, 100.0f},
        {"+inf input", 0.9f, kInf, 0.5f, 37.0f, 0.5f, 37.0f},
        {"-inf input", -0.9f, -kInf, 1.0f, 3.0f, 1.0f, 3.0f},
        {"overflowing running sum", 1.0f, 3e38f, 1.0f, 0.0f, 1.0f, 0.0f},
        {"fb 1e30", 1e30f, 0.5f, 0.5f, 10.0f, 0.5f, 10.0f},
        {"fb 3e38", 3e38f, 0.5f, 1.0f, 64.0f, 1.0f, 64.0f},
        {"NaN mix", 0.5f, 0.25f, kNaN, 5.0f, 0.5f, 5.0f},
        {"NaN delay", 0.5f, 0.25f, 0.5f, kNaN, 0.5f, 150.0f},
    };
    for (const Case& c : cases) {
        std::vector<float> x(length), m(length), t(length);
        for (size_t i = 0; i < length; ++i) {
            const float ordinary = 0.5f * std::sin(0.05f * static_cast<float>(i));
            x[i] = in_burst(i) ? c.burst_x : ordinary;
            m[i] = in_burst(i) ? c.burst_m : c.mix;
            t[i] = in_burst(i) ? c.burst_t : c.delay;
        }
        plain_line model{true};
        std::vector<float> expected(length);
        for (size_t i = 0; i < length; ++i) expected[i] = model.step(c.fb, x[i], m[i], t[i]);
        for (const block_runner& r : every_block_path()) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << r.name);
            auto p = std::make_unique<ombra_delay>();
            const std::vector<float> y = run_in_blocks(*p, r, c.fb, x, m, t);
            size_t mismatches = 0;
            for (size_t i = 0; i < length; ++i)
                if (!same_value(y[i], expected[i]) && mismatches++ < 3)
                    ADD_FAILURE() << "sample " << i << " is " << y[i] << ", expected "
                                  << expected[i];
            for (int s = 0; s < ombra_delay::ring_size; ++s)
                ASSERT_TRUE(std::isfinite(p->delay_line[s]))
                    << "slot " << s << " holds " << p->delay_line[s];
            EXPECT_TRUE(std::isfinite(p->delayed_prev));
            // Heard again: long after the burst, every output is finite.
            for (size_t i = length - 300; i < length; ++i)
                ASSERT_TRUE(std::isfinite(y[i])) << "sample " << i << " is " << y[i];
        }
    }
}

// Finite values pass unchanged: on finite signals, subnormal samples and
// feedback above 1 included, every output and every slot is the one the
// unguarded recurrence gives.
void check_finite_signals() {
    std::mt19937 rng(20); // NOLINT(cert-msc32-c,cert-msc51-cpp): fixed, so a failure repeats
    auto uniform = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    for (const float fb : {0.5f, -0.999f, 1.0f, 1.001f, 1e-39f}) {
        constexpr size_t length = 3000;
        std::vector<float> x(length), m(length), t(length);
        for (size_t i = 0; i < length; ++i) {
            x[i] = (rng() % 10 == 0) ? uniform(-1e-38f, 1e-38f) * 1e-3f : uniform(-1.0f, 1.0f);
            m[i] = uniform(-0.5f, 1.5f);
            // Mostly one delay, shorter or longer than a block, sometimes another.
            t[i] = (rng() % 8 == 0) ? uniform(-3.0f, 300.0f) : ((i / 500) % 2 ? 80.0f : 1.0f);
        }
        plain_line before{false};
        std::vector<float> expected(length);
        for (size_t i = 0; i < length; ++i) expected[i] = before.step(fb, x[i], m[i], t[i]);
        for (const block_runner& r : every_block_path()) {
            SCOPED_TRACE(testing::Message() << "fb " << fb << ", " << r.name);
            auto p = std::make_unique<ombra_delay>();
            const std::vector<float> y = run_in_blocks(*p, r, fb, x, m, t);
            for (size_t i = 0; i < length; ++i)
                ASSERT_EQ(bits(y[i]), bits(expected[i])) << "sample " << i;
            for (int s = 0; s < ombra_delay::ring_size; ++s)
                ASSERT_EQ(bits(p->delay_line[s]), bits(before.ring[static_cast<size_t>(s)]))
                    << "slot " << s;
        }
    }
}

// Subnormal results flushed to zero and subnormal operands read as zero, as
// some hosts and processors run, for the life of the scope.
class flush_to_zero_scope {
public:
#if defined(__SSE__)
    flush_to_zero_scope() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }
    ~flush_to_zero_scope() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#elif defined(__aarch64__)
    flush_to_zero_scope() {
        asm volatile("mrs %0, fpcr" : "=r"(saved_));
        asm volatile("msr fpcr, %0" : : "r"(saved_ | (uint64_t{1} << 24)));
    }
    ~flush_to_zero_scope() { asm volatile("msr fpcr, %0" : : "r"(saved_)); }

private:
    uint64_t saved_;
#elif defined(__arm__)
    flush_to_zero_scope() {
        asm volatile("vmrs %0, fpscr" : "=r"(saved_));
        asm volatile("vmsr fpscr, %0" : : "r"(saved_ | (1u << 24)));
    }
    ~flush_to_zero_scope() { asm volatile("vmsr fpscr, %0" : : "r"(saved_)); }

private:
    uint32_t saved_;
#endif
};

TEST(ProcessorNonFinite, TheLineHoldsOnlyFiniteValuesAndTheBoxRecovers) { check_nonfinite_cases(); }

TEST(ProcessorNonFinite, FiniteSignalsGiveTheSameBitsAsBefore) { check_finite_signals(); }

// The same under flush to zero; the plain loops run in that mode too.
TEST(ProcessorNonFinite, TheSameWithSubnormalsFlushed) {
    // cppcheck-suppress unusedVariable
    const flush_to_zero_scope flushed;
    check_nonfinite_cases();
    check_finite_signals();
}

// Records every call a processor makes on its UI sink.
class RecordingUI : public UI {
public:
    struct Call {
        std::string op;
        std::string label;
        const float* cell;
        std::vector<uint32_t> floats;
        bool operator==(const Call& o) const {
            return op == o.op && label == o.label && cell == o.cell && floats == o.floats;
        }
    };
    std::vector<Call> calls;

    void addButton(const char* l, float* c) override { add("addButton", l, c, {}); }
    void addToggleButton(const char* l, float* c) override { add("addToggleButton", l, c, {}); }
    void addCheckButton(const char* l, float* c) override { add("addCheckButton", l, c, {}); }
    void addVerticalSlider(const char* l, float* c, float i, float lo, float hi, float s) override {
        add("addVerticalSlider", l, c, {i, lo, hi, s});
    }
    void addHorizontalSlider(const char* l, float* c, float i, float lo, float hi,
                             float s) override {
        add("addHorizontalSlider", l, c, {i, lo, hi, s});
    }
    void addNumEntry(const char* l, float* c, float i, float lo, float hi, float s) override {
        add("addNumEntry", l, c, {i, lo, hi, s});
    }
    void addNumDisplay(const char* l, float* c, int) override { add("addNumDisplay", l, c, {}); }
    void addTextDisplay(const char* l, float* c, const char*[], float lo, float hi) override {
        add("addTextDisplay", l, c, {lo, hi});
    }
    void addHorizontalBargraph(const char* l, float* c, float lo, float hi) override {
        add("addHorizontalBargraph", l, c, {lo, hi});
    }
    void addVerticalBargraph(const char* l, float* c, float lo, float hi) override {
        add("addVerticalBargraph", l, c, {lo, hi});
    }
    void openFrameBox(const char* l) override { add("openFrameBox", l, nullptr, {}); }
    void openTabBox(const char* l) override { add("openTabBox", l, nullptr, {}); }
    void openHorizontalBox(const char* l) override { add("openHorizontalBox", l, nullptr, {}); }
    void openVerticalBox(const char* l) override { add("openVerticalBox", l, nullptr, {}); }
    void closeBox() override { add("closeBox", nullptr, nullptr, {}); }
    void run() override { add("run", nullptr, nullptr, {}); }
    void declare(float* c, const char* k, const char* v) override {
        add("declare", (std::string(k ? k : "") + "=" + (v ? v : "")).c_str(), c, {});
    }

private:
    void add(const char* op, const char* label, const float* cell, const std::vector<float>& fs) {
        std::vector<uint32_t> b;
        b.reserve(fs.size());
        for (float f : fs) b.push_back(bits(f));
        calls.push_back({op, label ? label : "<null>", cell, b});
    }
};

TEST_F(Processor, DescribesOneSliderInOneBox) {
    RecordingUI ui;
    static_cast<dsp*>(dsp_.get())->buildUserInterface(&ui);
    const std::vector<RecordingUI::Call> expected = {
        {"openVerticalBox", "ombra_delay", nullptr, {}},
        {"addVerticalSlider",
         "fb",
         &dsp_->feedback,
         {0u, 0u, bits(1.0f), 0x3A83126Fu}}, // init 0, min 0, max 1, float nearest 0.001
        {"closeBox", "<null>", nullptr, {}},
    };
    EXPECT_EQ(ui.calls, expected);
}

} // namespace

// The audio path: DSP starts (rate adoption, crossfade length, scheduling)
// and every block's output, compared sample by sample with a model of the
// regimes and the crossfade written from their formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "box_access.h"
#include "host.h"
#include "noise.h"
#include "ombra_delay.h"
#include "probe_processor.h"
#include "truncate.h"

namespace {

using standin::float_atom;

// NOLINTNEXTLINE(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c): the bits
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A host sample that must be a float result, widened where Pd's samples are doubles.
bool same_sample(t_sample got, float want) {
    const t_sample wide = want;
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c): the bits
    return std::memcmp(&got, &wide, sizeof got) == 0;
}

// What the box is fed for a float v, sample i: v itself where Pd's samples
// are floats; where they are doubles, a double off v by a third of v's float
// spacing, alternately up and down, which rounds back to v (0 stays 0, whose
// neighbours below would round to -0). So a box that
// used a host sample without rounding it once to float (a delay truncated
// from the double, a product in double) gives other output than the model.
t_sample host_input(float v, int i) {
#if PD_FLOATSIZE == 64
    const double up = std::nextafter(v, INFINITY) - static_cast<double>(v);
    const double down = static_cast<double>(v) - std::nextafter(v, -INFINITY);
    if (v == 0.0f) return v;
    return i % 2 ? v + up / 3 : v - down / 3;
#else
    (void)i;
    return v;
#endif
}

// ---------------------------------------------------------------- DSP start

struct StartCase {
    const char* name;
    std::vector<t_atom> creation;
    float host_rate;
    int n;
    int fade_blocks;
    int sample_rate;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class DspStart : public testing::TestWithParam<StartCase> {};

TEST_P(DspStart, SetsRateAndFadeLengthAndSchedulesThePerformRoutine) {
    const StartCase& c = GetParam();
    standin::reset();
    standin::Box* box = make_box(Which::external, c.creation);
    ASSERT_TRUE(box && box->object);
    t_ombra* x = ombra(box);
    Chain chain(3, 1, c.n, c.host_rate);
    ASSERT_TRUE(chain.build(box));
    EXPECT_EQ(x->fade_blocks, c.fade_blocks);
    EXPECT_EQ(x->sample_rate, c.sample_rate);
    EXPECT_EQ(static_cast<ombra_delay*>(x->processor)->rate, c.sample_rate);

    // Word 1 the instance, word 2 the block size; the routine returns word 3.
    standin::Scheduled& s = chain.routine();
    ASSERT_EQ(s.words.size(), 3u);
    EXPECT_EQ(s.words[1], reinterpret_cast<t_int>(x));
    EXPECT_EQ(s.words[2], static_cast<t_int>(c.n));
#if PD_FLOATSIZE == 64
    // The processor reads each input's floats, rounded from the host's vector.
    const host_samples::rounded_input* rounded = box_access::rounded_inputs(x);
    ASSERT_TRUE(rounded);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(rounded[k].from, chain.in(k));
        EXPECT_EQ(rounded[k].length, c.n);
        EXPECT_EQ(x->in_vecs[k], rounded[k].to);
    }
#else
    for (int k = 0; k < 3; ++k) EXPECT_EQ(x->in_vecs[k], chain.in(k));
#endif
    EXPECT_EQ(x->out_vecs[0], chain.out(0));
    ASSERT_TRUE(x->scratch);
    EXPECT_NE(x->scratch[0], nullptr);
    chain.block();
    EXPECT_EQ(s.returned, s.words.data() + 3);
    EXPECT_EQ(standin::record().exceptions, 0);
    standin::destroy(box);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, DspStart,
    testing::Values(StartCase{"adopt44100n64", {}, 44100, 64, 68, 44100},
                    StartCase{"adopt44100n128", {}, 44100, 128, 34, 44100},
                    StartCase{"adopt44100n8192", {}, 44100, 8192, 0, 44100},
                    StartCase{"adopt44100n1", {}, 44100, 1, 4410, 44100},
                    StartCase{"adopt48000n64", {}, 48000, 64, 75, 48000},
                    StartCase{"adoptFraction", {}, 44100.7f, 64, 68, 44100},
                    StartCase{"adoptAfterRate0", {float_atom(0)}, 96000, 32, 300, 96000},
                    StartCase{"adoptAfterRateMinus5", {float_atom(-5)}, 22050, 64, 34, 22050},
                    StartCase{"keep48000In44100", {float_atom(48000)}, 44100, 64, 75, 48000},
                    StartCase{"keep22050n128", {float_atom(22050)}, 44100, 128, 17, 22050},
                    StartCase{"emptyBlockKeepsLength", {}, 44100, 0, 68, 44100}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST(RateAdoption, ControlValuesSurviveAndTheRateIsAdoptedOnce) {
    standin::reset();
    standin::Box* box = make_box(Which::external);
    ASSERT_TRUE(box && box->object);
    t_ombra* x = ombra(box);
    auto* p = static_cast<ombra_delay*>(x->processor);
    send(box, "fb", {float_atom(0.5f)});
    {
        Chain chain(3, 1, 64, 48000);
        ASSERT_TRUE(chain.build(box));
    }
    EXPECT_EQ(x->sample_rate, 48000);
    EXPECT_EQ(p->rate, 48000);
    EXPECT_EQ(p->feedback, 0.5f);
    EXPECT_EQ(x->fade_blocks, 75);

    // A later chain at another rate re-initialises nothing.
    Chain chain(3, 1, 64, 22050);
    ASSERT_TRUE(chain.build(box));
    for (int i = 0; i < 64; ++i) chain.in(0)[i] = 1.0f;
    chain.block();
    const int32_t pos = p->write_pos;
    send(box, "fb", {float_atom(0.75f)});
    Chain again(3, 1, 128, 22050);
    ASSERT_TRUE(again.build(box));
    EXPECT_EQ(x->sample_rate, 48000);
    EXPECT_EQ(p->rate, 48000);
    EXPECT_EQ(p->feedback, 0.75f);
    // The module ran in between, out of cppcheck's sight.
    // cppcheck-suppress knownConditionTrueFalse
    EXPECT_EQ(p->write_pos, pos);
    EXPECT_EQ(x->fade_blocks, 37);
    standin::destroy(box);
}

TEST(RateAdoption, ARateGivenAtCreationIsNeverReplaced) {
    standin::reset();
    standin::Box* box = make_box(Which::external, {float_atom(48000)});
    ASSERT_TRUE(box && box->object);
    send(box, "fb", {float_atom(0.5f)});
    Chain chain(3, 1, 64, 44100);
    ASSERT_TRUE(chain.build(box));
    EXPECT_EQ(ombra(box)->sample_rate, 48000);
    EXPECT_EQ(static_cast<ombra_delay*>(ombra(box)->processor)->rate, 48000);
    EXPECT_EQ(static_cast<ombra_delay*>(ombra(box)->processor)->feedback, 0.5f);
    EXPECT_EQ(ombra(box)->fade_blocks, 75);
    standin::destroy(box);
}

// Every control keeps its own value through the re-initialisation, each
// restored through its own cell.
TEST(RateAdoption, EveryControlOfManyKeepsItsValue) {
    standin::reset();
    standin::Box* box = make_box(Which::probe);
    ASSERT_TRUE(box && box->object);
    auto* p = static_cast<probe_processor*>(ombra(box)->processor);
    const char* names[] = {"button", "toggle", "check", "gain",        "pan",
                           "steps",  "level",  "meter", "probe/clear", "probe/active"};
    for (int k = 0; k < 10; ++k) send(box, names[k], {float_atom(10.0f + static_cast<float>(k))});
    Chain chain(2, 2, 64, 96000);
    ASSERT_TRUE(chain.build(box));
    EXPECT_EQ(p->rate, 96000);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(p->cells[k], 10.0f + k) << names[k];
    EXPECT_EQ(p->gain, 13.0f);
    for (int k = 3; k < 7; ++k) EXPECT_EQ(p->cells[k], 11.0f + k) << names[k + 1];
    EXPECT_EQ(p->wipe, 18.0f);
    EXPECT_EQ(p->flag, 19.0f);
    standin::destroy(box);
}

// ------------------------------------------------------------------ model

// The audio path as its formulas state it, around a reference processor of
// the same class that the box runs.
class Model {
public:
    Model(Which which, int creation_rate) {
        if (which == Which::external)
            processor_ = std::make_unique<ombra_delay>();
        else
            processor_ = std::make_unique<probe_processor>();
        sample_rate = creation_rate;
        fade_blocks = creation_rate > 0 ? creation_rate / 640 : 68;
        processor_->init(creation_rate > 0 ? creation_rate : 44100);
        inputs = processor_->getNumInputs();
        outputs = processor_->getNumOutputs();
    }

    // The one control the scenarios set: "fb", or the probe's gain.
    float& control() {
        if (auto* d = dynamic_cast<ombra_delay*>(processor_.get())) return d->feedback;
        return static_cast<probe_processor*>(processor_.get())->gain;
    }

    void start(int n, float host_rate) {
        if (sample_rate <= 0) {
            const float saved = control();
            sample_rate = truncate_to_int32(host_rate);
            processor_->init(sample_rate);
            control() = saved;
        }
        if (n > 0) fade_blocks = truncate_to_int32(sample_rate * static_cast<double>(0.1f) / n);
        if (fade_left > 0 && fade_blocks <= 0) fade_left = 0;
        scratch_.assign(static_cast<size_t>(outputs), std::vector<float>(n > 0 ? n : 1));
    }

    // The same regime again leaves everything as it is; a switch during a fade
    // turns it around at the block boundary where it stands.
    void set_active(float value) {
        const int v = truncate_to_int32(value);
        if ((v == 0) != (active == 0))
            fade_left =
                fade_left <= 0 ? fade_blocks : fade_blocks - std::min(fade_left, fade_blocks);
        active = v;
    }

    // One block over vectors laid out as the host's (an output may be an input).
    void block(int n, std::vector<float*>& in, std::vector<float*>& out) {
        std::vector<float*> w;
        for (auto& s : scratch_) w.push_back(s.data());
        const bool equal = inputs == outputs;
        if (fade_left <= 0) {
            if (active) {
                processor_->compute(n, in.data(), w.data());
                for (int j = 0; j < outputs; ++j)
                    for (int i = 0; i < n; ++i) out[j][i] = w[j][i];
            } else if (equal) {
                for (int j = 0; j < inputs; ++j)
                    for (int i = 0; i < n; ++i) w[j][i] = in[j][i];
                for (int j = 0; j < outputs; ++j)
                    for (int i = 0; i < n; ++i) out[j][i] = w[j][i];
            } else {
                for (int j = 0; j < outputs; ++j)
                    for (int i = 0; i < n; ++i) out[j][i] = 0.0f;
            }
            return;
        }
        const double inverse = 1.0 / fade_blocks;
        const float g0 = static_cast<float>(fade_left * inverse);
        const float s = static_cast<float>(inverse / n);
        --fade_left;
        processor_->compute(n, in.data(), w.data());
        // D is this block's input as the host gave it, even where an output
        // vector is another input's and has already been written.
        std::vector<std::vector<float>> dry;
        dry.reserve(static_cast<size_t>(inputs));
        for (int j = 0; j < inputs; ++j) dry.emplace_back(in[j], in[j] + n);
        for (int i = 0; i < n; ++i) {
            const double g = std::min(1.0, g0 - i * static_cast<double>(s));
            for (int j = 0; j < outputs; ++j) {
                const double W = w[j][i];
                double y;
                if (active && equal)
                    y = g * dry[j][i] + (1 - g) * W;
                else if (active)
                    y = (1 - g) * W;
                else if (equal)
                    y = g * W + (1 - g) * dry[j][i];
                else
                    y = g * W;
                out[j][i] = static_cast<float>(y);
            }
        }
    }

    int active = 1;
    int fade_left = 0;
    int fade_blocks;
    int sample_rate;
    int inputs;
    int outputs;

private:
    std::unique_ptr<dsp> processor_;
    std::vector<std::vector<float>> scratch_;
};

// A box and the model driven side by side; every block is compared exactly.
class Lockstep {
public:
    Lockstep(Which which, int creation_rate) : which_(which), model_(which, creation_rate) {
        standin::reset();
        std::vector<t_atom> atoms;
        if (creation_rate != -1) atoms.push_back(float_atom(static_cast<t_float>(creation_rate)));
        box_ = make_box(which, atoms);
    }
    ~Lockstep() {
        if (box_) standin::destroy(box_);
    }
    bool ok() const { return box_ && box_->object && ombra(box_)->processor; }
    t_ombra* x() { return ombra(box_); }
    Model& model() { return model_; }

    void start(int n, float rate, bool alias = false) {
        chain_ = std::make_unique<Chain>(model_.inputs, model_.outputs, n, rate);
        aliased_ = alias;
        if (alias) // each output on another input's vector
            for (int j = 0; j < model_.outputs; ++j) chain_->alias_output(j, model_.inputs - 1 - j);
        ASSERT_TRUE(chain_->build(box_));
        model_.start(n, rate);
        EXPECT_EQ(x()->fade_blocks, model_.fade_blocks);
        EXPECT_EQ(x()->sample_rate, model_.sample_rate);
    }

    void control(float value) {
        send(box_, which_ == Which::external ? "fb" : "gain", {float_atom(value)});
        model_.control() = value;
    }

    void active(float value) {
        if (which_ == Which::external) send(box_, "active", {float_atom(value)});
        model_.set_active(value);
        // The probe's own control named "active" takes every "active" message,
        // so its box is switched as the model says the message would switch it.
        if (which_ == Which::probe) {
            box_access::set_switch(x(), model_.active, model_.fade_left);
        }
    }

    // Runs blocks; returns the box's output 0 of the last one.
    std::vector<float> blocks(int count) {
        std::vector<float> last;
        for (int b = 0; b < count && !testing::Test::HasFailure(); ++b) last = block();
        return last;
    }

    std::vector<float> block() {
        const int n = chain_->n();
        std::vector<std::vector<float>> in(static_cast<size_t>(model_.inputs),
                                           std::vector<float>(static_cast<size_t>(n)));
        for (int k = 0; k < model_.inputs; ++k)
            for (int i = 0; i < n; ++i) in[k][i] = input(k, i);
        // Fill the box's vectors; outputs get a pattern that must not survive.
        for (int j = 0; j < model_.outputs; ++j)
            for (int i = 0; i < n; ++i) chain_->out(j)[i] = -777.0f;
        for (int k = 0; k < model_.inputs; ++k)
            for (int i = 0; i < n; ++i) chain_->in(k)[i] = host_input(in[k][i], i + k);
        // The model's own vectors, laid out the same way.
        std::vector<std::vector<float>> own(static_cast<size_t>(model_.outputs),
                                            std::vector<float>(static_cast<size_t>(n)));
        std::vector<float*> min, mout;
        for (auto& v : in) min.push_back(v.data());
        for (int j = 0; j < model_.outputs; ++j)
            mout.push_back(aliased_ ? in[model_.inputs - 1 - j].data() : own[j].data());

        last_in_ = in;
        chain_->block();
        model_.block(n, min, mout);
        ++blocks_run_;
        for (int j = 0; j < model_.outputs; ++j)
            for (int i = 0; i < n; ++i)
                if (!same_sample(chain_->out(j)[i], mout[j][i])) {
                    ADD_FAILURE() << "block " << blocks_run_ << " output " << j << " sample " << i
                                  << ": " << chain_->out(j)[i] << " != " << mout[j][i];
                    return {};
                }
        EXPECT_EQ(x()->fade_left, model_.fade_left) << "block " << blocks_run_;
        EXPECT_EQ(x()->active, model_.active);
        return std::vector<float>(chain_->out(0), chain_->out(0) + n);
    }

    t_sample* output(int j) { return chain_->out(j); }
    const std::vector<float>& last_input(int k) const { return last_in_[k]; }

    // Signals per input: for the delay, a signal, a mix and a delay time.
    float input(int k, int i) {
        if (which_ == Which::external && k == 1)
            return constant_ ? 0.0f : mix_.next() * 0.5f + 0.5f;
        if (which_ == Which::external && k == 2)
            return constant_ ? 0.0f : static_cast<float>(i % 97 + 3);
        return constant_ ? 1.0f : noise_.next();
    }
    // Input 1 everywhere and no mix: the delay then outputs exactly 1, so its
    // output in a crossfade is the gain itself.
    void constant_input() { constant_ = true; }

private:
    Which which_;
    Model model_;
    standin::Box* box_ = nullptr;
    std::unique_ptr<Chain> chain_;
    bool aliased_ = false;
    bool constant_ = false;
    std::vector<std::vector<float>> last_in_;
    long blocks_run_ = 0;
    Noise noise_{12345};
    Noise mix_{777};
};

// ------------------------------------------------------------ crossfades

// What happens between chain builds and messages in one scenario.
struct Step {
    enum Kind { start, active, control, blocks } kind;
    float value; // the rate for start, else the value or the block count
    int n = 0;   // for start
    bool alias = false;
};
Step start(int n, float rate, bool alias = false) { return {Step::start, rate, n, alias}; }
Step active(float v) { return {Step::active, v}; }
Step control(float v) { return {Step::control, v}; }
Step blocks(int count) { return {Step::blocks, static_cast<float>(count)}; }

struct Scenario {
    const char* name;
    Which which;
    int creation_rate;
    std::vector<Step> steps;
};
void PrintTo(const Scenario& c, std::ostream* os) { *os << c.name; }

class Crossfade : public testing::TestWithParam<Scenario> {};

TEST_P(Crossfade, EveryBlockMatchesTheFormulas) {
    const Scenario& c = GetParam();
    Lockstep box(c.which, c.creation_rate);
    ASSERT_TRUE(box.ok());
    for (const Step& s : c.steps) {
        switch (s.kind) {
        case Step::start: box.start(s.n, s.value, s.alias); break;
        case Step::active: box.active(s.value); break;
        case Step::control: box.control(s.value); break;
        case Step::blocks: box.blocks(static_cast<int>(s.value)); break;
        }
        ASSERT_FALSE(testing::Test::HasFailure());
    }
    EXPECT_EQ(standin::record().exceptions, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Regimes, Crossfade,
    testing::Values(
        Scenario{"processingToSilence",
                 Which::external,
                 -1,
                 {control(0.5f), start(64, 44100), blocks(3), active(0), blocks(72)}},
        Scenario{"silenceToProcessing",
                 Which::external,
                 -1,
                 {control(0.5f), start(64, 44100), blocks(2), active(0), blocks(75), active(1),
                  blocks(72)}},
        Scenario{"oneAgainWhileProcessing",
                 Which::external,
                 -1,
                 {start(64, 44100), blocks(2), active(1), blocks(70)}},
        Scenario{"reversedMidFade",
                 Which::external,
                 -1,
                 {start(64, 44100), blocks(1), active(0), blocks(10), active(1), blocks(70)}},
        Scenario{"twoIsProcessing",
                 Which::external,
                 -1,
                 {start(64, 44100), active(0), blocks(70), active(2), blocks(70)}},
        Scenario{"at48000In44100",
                 Which::external,
                 48000,
                 {control(0.25f), start(64, 44100), active(0), blocks(80)}},
        Scenario{"blocksOf128",
                 Which::external,
                 -1,
                 {start(128, 44100), blocks(1), active(0), blocks(36), active(1), blocks(36)}},
        Scenario{"blocksOf8192SwitchAtOnce",
                 Which::external,
                 -1,
                 {start(8192, 44100), blocks(1), active(0), blocks(2), active(1), blocks(2)}},
        Scenario{
            "setWhileDspOffWaits", Which::external, -1, {active(0), start(64, 44100), blocks(70)}},
        Scenario{"shorterChainHoldsTheGain",
                 Which::external,
                 -1,
                 {start(64, 44100), active(0), blocks(10), start(128, 44100), blocks(60)}},
        Scenario{"zeroLengthChainEndsFade",
                 Which::external,
                 -1,
                 {start(64, 44100), active(0), blocks(10), start(8192, 44100), blocks(3)}},
        Scenario{"passThroughToProcessing",
                 Which::probe,
                 -1,
                 {control(2), start(64, 44100), active(0), blocks(70), active(1), blocks(70)}},
        Scenario{"processingToPassThrough",
                 Which::probe,
                 22050,
                 {start(32, 44100), blocks(3), active(0), blocks(72)}},
        Scenario{"passThroughStretchedAndReversed",
                 Which::probe,
                 -1,
                 {control(0.5f), start(64, 44100), active(0), blocks(10), start(128, 44100),
                  blocks(40), active(1), blocks(10), active(1), blocks(30)}},
        Scenario{"passThroughOnAliasedVectors",
                 Which::probe,
                 -1,
                 {control(0.5f), start(64, 44100, true), blocks(2), active(0), blocks(70),
                  active(1), blocks(70)}},
        // Every regime at the block sizes Pd runs from [block~ 1] up: fades of
        // 4410, 2205 and 68 blocks, and none at 8192.
        Scenario{"everyRegimeBlocksOf1",
                 Which::external,
                 -1,
                 {control(0.5f), start(1, 44100), blocks(300), active(0), blocks(4420), active(1),
                  blocks(4420)}},
        Scenario{"everyRegimeBlocksOf2",
                 Which::external,
                 -1,
                 {control(0.5f), start(2, 44100), blocks(200), active(0), blocks(2210), active(1),
                  blocks(2210)}},
        Scenario{"everyRegimeBlocksOf8192",
                 Which::external,
                 -1,
                 {control(0.5f), start(8192, 44100), blocks(2), active(0), blocks(2), active(1),
                  blocks(2)}},
        Scenario{"passThroughBlocksOf1",
                 Which::probe,
                 -1,
                 {control(0.5f), start(1, 44100, true), blocks(5), active(0), blocks(4420),
                  active(1), blocks(4420)}},
        Scenario{"passThroughBlocksOf2",
                 Which::probe,
                 -1,
                 {control(0.5f), start(2, 44100), blocks(5), active(0), blocks(2210), active(1),
                  blocks(2210)}},
        Scenario{"passThroughBlocksOf8192",
                 Which::probe,
                 -1,
                 {control(0.5f), start(8192, 44100, true), blocks(2), active(0), blocks(2),
                  active(1), blocks(2)}}),
    [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// The gain itself, read off a delay that outputs exactly 1: a fade of 68
// blocks of 64 starts at 1, falls by 1/4352 per sample, ends near 1/4352,
// and the block after it is steady.
TEST(CrossfadeGain, FullFadeOutAt44100) {
    Lockstep box(Which::external, -1);
    ASSERT_TRUE(box.ok());
    box.constant_input();
    box.start(64, 44100);
    box.blocks(2);
    box.active(0);
    ASSERT_EQ(box.x()->fade_left, 68);
    const float step = static_cast<float>(1.0 / 68 / 64);
    float previous = 2.0f;
    std::vector<float> out;
    for (int k = 0; k < 68; ++k) {
        out = box.block();
        ASSERT_EQ(out.size(), 64u);
        EXPECT_EQ(out[0], static_cast<float>((68 - k) * (1.0 / 68))) << k;
        EXPECT_EQ(out[1], static_cast<float>(out[0] - static_cast<double>(step))) << k;
        EXPECT_LT(out[0], previous);
        previous = out[63];
    }
    EXPECT_EQ(box.x()->fade_left, 0);
    EXPECT_NEAR(out[63], 1.0 / 4352, 1e-9);
    out = box.block();
    for (float v : out) ASSERT_TRUE(same_bits(v, 0.0f));
}

// The level of the processed signal, read off a delay that outputs exactly 1,
// with the box and the model in lockstep. Within one chain no sample may differ
// from the one before by more than one step of the fade (and a float's rounding
// near 1). A new chain may move it once: a fade keeps its count of blocks, not
// its gain, over a new length.
class Level {
public:
    explicit Level(int creation_rate) : box(Which::external, creation_rate) {}

    bool ok() {
        if (!box.ok()) return false;
        box.constant_input();
        return true;
    }

    void start(int n, float rate) {
        box.start(n, rate);
        bound_ = box.x()->fade_blocks > 0
                     ? static_cast<float>(1.0 / box.x()->fade_blocks / n) * 1.001 + 0x1p-23
                     : 1.0;
        have_previous_ = false;
    }

    std::vector<float> block() {
        std::vector<float> out = box.block();
        ++blocks_;
        for (size_t i = 0; i < out.size(); ++i) {
            if (have_previous_ && std::fabs(static_cast<double>(out[i]) - previous_) > bound_)
                ADD_FAILURE() << "block " << blocks_ << " sample " << i << ": " << previous_
                              << " then " << out[i];
            previous_ = out[i];
            have_previous_ = true;
        }
        return out;
    }

    std::vector<float> blocks(int count) {
        std::vector<float> out;
        for (int b = 0; b < count && !testing::Test::HasFailure(); ++b) out = block();
        return out;
    }

    Lockstep box;

private:
    double bound_ = 1.0;
    double previous_ = 0.0;
    bool have_previous_ = false;
    long blocks_ = 0;
};

class GainNeverSteps : public testing::TestWithParam<Scenario> {};

TEST_P(GainNeverSteps, FromSampleToSample) {
    const Scenario& c = GetParam();
    Level level(c.creation_rate);
    ASSERT_TRUE(level.ok());
    for (const Step& s : c.steps) {
        switch (s.kind) {
        case Step::start: level.start(s.n, s.value); break;
        case Step::active: level.box.active(s.value); break;
        case Step::control: level.box.control(s.value); break;
        case Step::blocks: level.blocks(static_cast<int>(s.value)); break;
        }
        ASSERT_FALSE(testing::Test::HasFailure());
    }
}

// Fades of 68 blocks of 64 at 44100 Hz; a box made at 48000 fades over 75
// blocks of 64, and over 37 once its chain runs blocks of 128.
INSTANTIATE_TEST_SUITE_P(
    RepeatsReversalsAndStretches, GainNeverSteps,
    testing::Values(Scenario{"oneToAProcessingBox",
                             Which::external,
                             -1,
                             {start(64, 44100), blocks(2), active(1), blocks(3), active(2),
                              blocks(3)}},
                    Scenario{"zeroToABypassedBox",
                             Which::external,
                             -1,
                             {start(64, 44100), active(0), blocks(70), active(0), blocks(3),
                              active(0.5f), blocks(3)}},
                    Scenario{"zeroDuringAFadeOut",
                             Which::external,
                             -1,
                             {start(64, 44100), blocks(1), active(0), blocks(20), active(0),
                              blocks(20), active(-0.5f), blocks(30)}},
                    Scenario{"oneDuringAFadeIn",
                             Which::external,
                             -1,
                             {start(64, 44100), active(0), blocks(68), active(1), blocks(30),
                              active(1), blocks(10), active(2), blocks(30)}},
                    Scenario{"reversedEarly",
                             Which::external,
                             -1,
                             {start(64, 44100), active(0), blocks(5), active(1), blocks(10)}},
                    Scenario{"reversedHalfway",
                             Which::external,
                             -1,
                             {start(64, 44100), active(0), blocks(34), active(1), blocks(36)}},
                    Scenario{"reversedLate",
                             Which::external,
                             -1,
                             {start(64, 44100), active(0), blocks(66), active(1), blocks(70)}},
                    Scenario{"reversedAfterTheFirstBlock",
                             Which::external,
                             -1,
                             {start(64, 44100), active(0), blocks(1), active(1), blocks(3)}},
                    Scenario{"reversedBeforeTheFirstBlock",
                             Which::external,
                             -1,
                             {start(64, 44100), blocks(1), active(0), active(1), blocks(3)}},
                    Scenario{"fadeInReversedTwice",
                             Which::external,
                             -1,
                             {start(64, 44100), active(0), blocks(68), active(1), blocks(20),
                              active(0), blocks(5), active(1), blocks(70)}},
                    Scenario{"stretchedFadeOut",
                             Which::external,
                             48000,
                             {start(64, 44100), blocks(1), active(0), blocks(10), start(128, 44100),
                              blocks(70)}},
                    Scenario{"stretchedFadeIn",
                             Which::external,
                             48000,
                             {start(64, 44100), active(0), blocks(80), active(1), blocks(10),
                              start(128, 44100), blocks(70)}},
                    Scenario{"reversedWhileHeld",
                             Which::external,
                             48000,
                             {start(64, 44100), active(0), blocks(10), start(128, 44100), blocks(5),
                              active(1), blocks(3), active(0), blocks(70)}},
                    Scenario{"reversedAfterTheHold",
                             Which::external,
                             48000,
                             {start(64, 44100), active(0), blocks(10), start(128, 44100),
                              blocks(40), active(1), blocks(40)}},
                    Scenario{"stretchedFromDspOff",
                             Which::external,
                             -1,
                             {active(0), start(256, 44100), blocks(70)}}),
    [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// A message that repeats the regime moves nothing, also in the middle of a fade.
TEST(CrossfadeGain, TheSameRegimeAgainChangesNothing) {
    Level level(-1);
    ASSERT_TRUE(level.ok());
    level.start(64, 44100);
    level.box.active(1);
    EXPECT_EQ(level.box.x()->fade_left, 0);
    for (float v : level.blocks(2)) ASSERT_EQ(v, 1.0f);
    level.box.active(0);
    level.blocks(68);
    level.box.active(0);
    EXPECT_EQ(level.box.x()->fade_left, 0);
    for (float v : level.block()) ASSERT_TRUE(same_bits(v, 0.0f));
    level.box.active(1);
    level.blocks(10);
    level.box.active(3);
    EXPECT_EQ(level.box.x()->fade_left, 58);
    EXPECT_EQ(level.box.x()->active, 3);
}

// Turned around at a block boundary, the regime now left weighs what the other
// one would have weighed there; turned around before its first block, a fade
// leaves the box where it was.
TEST(CrossfadeGain, AReversalTurnsAroundWhereTheFadeStands) {
    for (int run : {1, 17, 34, 60, 67}) {
        Level level(-1);
        ASSERT_TRUE(level.ok());
        level.start(64, 44100);
        level.box.active(0);
        const std::vector<float> before = level.blocks(run);
        ASSERT_EQ(before.size(), 64u) << run;
        const float last = before.back();
        level.box.active(1);
        EXPECT_EQ(level.box.x()->fade_left, run) << run;
        const std::vector<float> out = level.block();
        ASSERT_EQ(out.size(), 64u) << run;
        // Had the fade gone on, the level would have started this block at
        // (68 - run) / 68; rounded to floats in two ways, within one step.
        EXPECT_NEAR(out[0], (68 - run) / 68.0, 1e-7) << run;
        EXPECT_GT(out[1], out[0]) << run;
        EXPECT_LT(out[0], last) << run;
    }
    Level level(-1);
    ASSERT_TRUE(level.ok());
    level.start(64, 44100);
    level.box.active(0);
    level.box.active(1);
    EXPECT_EQ(level.box.x()->fade_left, 0);
    for (float v : level.block()) ASSERT_EQ(v, 1.0f);
}

// 67 blocks left of a fade that the new chain makes 17 blocks long: held at 1
// for 50 blocks, then one ramp down to silence.
TEST(CrossfadeGain, AStretchedFadeHoldsAtOneThenFalls) {
    Level level(-1);
    ASSERT_TRUE(level.ok());
    level.start(64, 44100);
    level.box.active(0); // 68 blocks to go
    level.block();
    level.start(256, 44100);
    ASSERT_EQ(level.box.x()->fade_blocks, 17);
    for (int k = 0; k < 50; ++k)
        for (float v : level.block()) ASSERT_EQ(v, 1.0f) << k;
    EXPECT_EQ(level.box.x()->fade_left, 17);
    std::vector<float> out = level.block();
    ASSERT_EQ(out.size(), 256u);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_LT(out[1], 1.0f);
    out = level.blocks(16);
    ASSERT_EQ(out.size(), 256u);
    EXPECT_EQ(level.box.x()->fade_left, 0);
    EXPECT_NEAR(out[255], 1.0 / (17 * 256), 1e-9);
    for (float v : level.block()) ASSERT_TRUE(same_bits(v, 0.0f));
}

// At a very high rate one step is smaller than the rounding of the start gain,
// so the ramp of the block just before the hold ends can come down to 1 in the
// middle of a block. Blocks of 255, then 256 samples: 392156 fade blocks, then
// 390625.
TEST(CrossfadeGain, AStretchedRampMayReachOneInTheMiddleOfABlock) {
    Level level(1000000000);
    ASSERT_TRUE(level.ok());
    level.start(255, 44100);
    level.box.active(0);
    const int first_length = level.box.x()->fade_blocks;
    level.start(256, 44100);
    const int second_length = level.box.x()->fade_blocks;
    ASSERT_GT(first_length, second_length + 1);
    level.start(255, 44100);
    level.blocks(first_length - second_length - 1);
    level.start(256, 44100);
    ASSERT_EQ(level.box.x()->fade_left, second_length + 1);
    const std::vector<float> out = level.block();
    ASSERT_FALSE(out.empty());
    const auto below = std::find_if(out.begin(), out.end(), [](float v) { return v < 1.0f; });
    ASSERT_NE(below, out.end());
    EXPECT_GT(below - out.begin(), 0);
    level.blocks(3);
}

// ---------------------------------------------------------------- bypass

TEST(Bypass, FreezesTheDelayAndOutputsExactZeros) {
    Lockstep box(Which::external, -1);
    ASSERT_TRUE(box.ok());
    box.control(0.5f);
    box.start(64, 44100);
    box.blocks(4);
    box.active(0);
    box.blocks(68);
    ASSERT_EQ(box.x()->fade_left, 0);
    const auto* p = static_cast<const ombra_delay*>(box.x()->processor);
    const std::vector<float> ring(p->delay_line, p->delay_line + ombra_delay::ring_size);
    const int32_t pos = p->write_pos;
    const float now = p->delayed_now;
    for (int k = 0; k < 20; ++k) {
        std::vector<float> out = box.block(); // inputs are noise, outputs were -777
        ASSERT_EQ(out.size(), 64u);
        for (float v : out) ASSERT_TRUE(same_bits(v, 0.0f));
    }
    // The module ran in between, out of cppcheck's sight.
    // cppcheck-suppress knownConditionTrueFalse
    EXPECT_EQ(p->write_pos, pos);
    EXPECT_TRUE(same_bits(p->delayed_now, now));
    EXPECT_EQ(0, std::memcmp(ring.data(), p->delay_line, sizeof(float) * ring.size()));
    // It resumes from there: the model's processor was frozen too.
    box.active(1);
    box.blocks(70);
}

TEST(Bypass, PassThroughReproducesEveryInputAlsoOnAliasedVectors) {
    for (bool alias : {false, true}) {
        Lockstep box(Which::probe, -1);
        ASSERT_TRUE(box.ok());
        box.start(64, 44100, alias);
        box.active(0);
        box.blocks(68);
        const auto* p = static_cast<const probe_processor*>(box.x()->processor);
        const long frames = p->frames;
        for (int k = 0; k < 3; ++k) {
            box.block();
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 64; ++i)
                    ASSERT_TRUE(same_sample(box.output(j)[i], box.last_input(j)[i]))
                        << "alias " << alias << " output " << j << " sample " << i;
        }
        // The module ran in between, out of cppcheck's sight.
        // cppcheck-suppress knownConditionTrueFalse
        EXPECT_EQ(p->frames, frames) << alias;
    }
}

} // namespace

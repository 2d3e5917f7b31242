// Multichannel signals: a box set up in a host with multichannel signals runs
// one channel per channel of its widest input, and each output channel must
// equal, bit for bit, what a single-channel box (set up in a 0.53 host) gives
// when fed that channel of each input and sent the same messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_injection.h"
#include "box_access.h"
#include "host.h"
#include "noise.h"
#include "ombra_delay.h"
#include "probe_processor.h"

namespace {

namespace ai = alloc_injection;
using standin::float_atom;

// NOLINTNEXTLINE(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c): the bits
bool same_bits(t_sample a, t_sample b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The module under test and the single-channel module it is compared with.
struct Shape {
    const char* name;
    Which multi;
    Which single;
    int inputs;
    int outputs;
    const char* control; // set by message to every box
    // The processor has a control named "active", which takes every "active"
    // message: the boxes are then switched as the message would switch them.
    bool active_is_a_control;
};
const Shape delay{"delay", Which::external_mc, Which::external, 3, 1, "fb", false};
const Shape probe{"probe", Which::probe_mc, Which::probe, 2, 2, "gain", true};

struct Reference {
    standin::Box* box;
    std::unique_ptr<Chain> chain;
};

// One multichannel box and one single-channel box per channel, run side by side.
class Lockstep {
public:
    // atoms: the multichannel box's creation arguments.
    Lockstep(const Shape& shape, float rate, std::vector<t_atom> atoms = {})
        : shape_(shape), rate_(rate), atoms_(std::move(atoms)) {}
    ~Lockstep() {
        if (box_) standin::destroy(box_);
        if (switcher_) standin::destroy(switcher_);
        for (Reference& r : refs_) standin::destroy(r.box);
    }
    Lockstep(const Lockstep&) = delete;
    Lockstep& operator=(const Lockstep&) = delete;

    // A DSP start with these input channel counts; references for channels
    // that remain keep running, new channels get new boxes with the control
    // value last sent, removed channels lose theirs.
    // The leftmost inlet carries `leftmost` channels, which only clock the chain.
    void start(const std::vector<int>& channels, int n, int alias_input = -1, int leftmost = 1) {
        prepare(channels, n, leftmost);
        if (alias_input >= 0) chain_->alias_output(0, alias_input);
        int widest = 1;
        for (int c : channels) widest = c > widest ? c : widest;
        standin::record().multiout.clear();
        ASSERT_TRUE(chain_->build(box_));
        EXPECT_EQ(standin::record().multiout,
                  std::vector<int>(static_cast<size_t>(shape_.outputs), widest));
        for (int j = 0; j < shape_.outputs; ++j) EXPECT_EQ(chain_->out_channels(j), widest);
        while (static_cast<int>(refs_.size()) > widest) {
            standin::destroy(refs_.back().box);
            refs_.pop_back();
        }
        while (static_cast<int>(refs_.size()) < widest) {
            Reference r{make_box(shape_.single), nullptr};
            if (has_value_) send(r.box, shape_.control, {float_atom(value_)});
            refs_.push_back(std::move(r));
        }
        for (Reference& r : refs_) {
            r.chain = std::make_unique<Chain>(shape_.inputs, shape_.outputs, n, rate_);
            ASSERT_TRUE(r.chain->build(r.box));
        }
        EXPECT_TRUE(standin::record().host_errors.empty());
    }

    // A new chain for the multichannel box only, its references left as they
    // were: for a build that is to fail. The chain is made before the build,
    // so that the build allocates only what the box does.
    void prepare(const std::vector<int>& channels, int n, int leftmost = 1) {
        if (!box_) box_ = make_box(shape_.multi, atoms_);
        channels_ = channels;
        chain_ = std::make_unique<Chain>(channels, shape_.outputs, n, rate_, leftmost);
    }
    bool build_box_only() { return chain_->build(box_); }

    void message(const char* selector, float value) {
        if (std::strcmp(selector, shape_.control) == 0) value_ = value, has_value_ = true;
        if (shape_.active_is_a_control && std::strcmp(selector, "active") == 0) {
            switch_as_the_message_would(value);
            return;
        }
        send(box_, selector, {float_atom(value)});
        for (Reference& r : refs_) send(r.box, selector, {float_atom(value)});
    }

    // Blocks of fresh input through every box; false at the first sample that
    // differs, described in what().
    bool blocks(int count) {
        const int n = chain_->n();
        for (int b = 0; b < count; ++b) {
            fill_inputs();
            for (size_t c = 0; c < refs_.size(); ++c)
                for (int k = 0; k < shape_.inputs; ++k) {
                    // An input without channels is silence on every channel.
                    const int width = channels_[static_cast<size_t>(k)];
                    t_sample* to = refs_[c].chain->in(k);
                    if (width <= 0)
                        std::fill(to, to + n, t_sample{0});
                    else
                        std::memcpy(to, chain_->in(k, static_cast<int>(c) % width),
                                    sizeof(t_sample) * static_cast<size_t>(n));
                }
            chain_->block();
            for (Reference& r : refs_) r.chain->block();
            for (size_t c = 0; c < refs_.size(); ++c)
                for (int j = 0; j < shape_.outputs; ++j)
                    for (int i = 0; i < n; ++i) {
                        const t_sample got = chain_->out(j, static_cast<int>(c))[i];
                        const t_sample want = refs_[c].chain->out(j)[i];
                        if (!same_bits(got, want)) {
                            std::ostringstream s;
                            s << "block " << blocks_ << ", channel " << c << ", output " << j
                              << ", sample " << i << ": " << got << " where one channel gives "
                              << want;
                            what_ = s.str();
                            return false;
                        }
                    }
            const t_ombra* x = ombra(box_);
            if (x->fade_left != ombra(refs_[0].box)->fade_left) {
                what_ = "block " + std::to_string(blocks_) + ": the fade moved differently";
                return false;
            }
            ++blocks_;
        }
        return true;
    }

    // Blocks of a box that must be silent: every channel of every outlet 0,
    // its fade held; the references do not run.
    bool silent_blocks(int count) {
        const int n = chain_->n();
        const int fade = ombra(box_)->fade_left;
        for (int b = 0; b < count; ++b) {
            fill_inputs();
            for (int j = 0; j < shape_.outputs; ++j)
                for (int i = 0; i < n * chain_->out_channels(j); ++i) chain_->out(j)[i] = 7.0f;
            chain_->block();
            for (int j = 0; j < shape_.outputs; ++j)
                for (int i = 0; i < n * chain_->out_channels(j); ++i)
                    if (chain_->out(j)[i] != 0.0f) {
                        what_ = "output " + std::to_string(j) + " sample " + std::to_string(i) +
                                " not silent";
                        return false;
                    }
        }
        if (ombra(box_)->fade_left != fade) {
            what_ = "the fade moved while silent";
            return false;
        }
        return true;
    }

    t_ombra* multi() { return ombra(box_); }
    standin::Box* box() { return box_; }
    const std::string& what() const { return what_; }

private:
    // What "active" does to a box's regime and fade, worked out by a box of
    // the shipped processor in the same state, then given to every box.
    void switch_as_the_message_would(float value) {
        if (!switcher_) switcher_ = make_box(Which::external);
        t_ombra* s = ombra(switcher_);
        const t_ombra* x = multi();
        s->active = x->active;
        s->fade_left = x->fade_left;
        s->fade_blocks = x->fade_blocks;
        send(switcher_, "active", {float_atom(value)});
        for (t_ombra* to : all_boxes()) box_access::set_switch(to, s->active, s->fade_left);
    }
    std::vector<t_ombra*> all_boxes() {
        std::vector<t_ombra*> all{multi()};
        for (Reference& r : refs_) all.push_back(ombra(r.box));
        return all;
    }

    void fill_inputs() {
        const int n = chain_->n();
        for (int k = 0; k < shape_.inputs; ++k)
            for (int c = 0; c < channels_[static_cast<size_t>(k)]; ++c) {
                t_sample* v = chain_->in(k, c);
                for (int i = 0; i < n; ++i) {
                    const float r = noise_.next();
                    if (shape_.inputs == 3 && k == 1)
                        v[i] = r * 0.5f + 0.5f; // mix in [0, 1)
                    else if (shape_.inputs == 3 && k == 2)
                        v[i] = (r + 1.0f) * 150.0f; // delays up to 300 samples, with fractions
                    else
                        v[i] = r;
                }
            }
    }

    const Shape& shape_;
    float rate_;
    std::vector<t_atom> atoms_;
    standin::Box* box_ = nullptr;
    standin::Box* switcher_ = nullptr;
    std::unique_ptr<Chain> chain_;
    std::vector<int> channels_;
    std::vector<Reference> refs_;
    Noise noise_{12345};
    float value_ = 0;
    bool has_value_ = false;
    int blocks_ = 0;
    std::string what_;
};

// ---------------------------------------------------------------- setup

TEST(Multichannel, TheClassTakesMultichannelInputsOnlyInAHostThatHasThem) {
    ASSERT_TRUE(load(Which::external).cls) << load(Which::external).error;
    ASSERT_TRUE(load(Which::external_mc).cls) << load(Which::external_mc).error;
    EXPECT_EQ(load(Which::external).cls->flags, 0);
    EXPECT_EQ(load(Which::external_mc).cls->flags, 0x10);
    // The same banner in both.
    ASSERT_EQ(load(Which::external_mc).setup_console.size(), 1u);
    EXPECT_EQ(load(Which::external_mc).setup_console[0].text,
              load(Which::external).setup_console[0].text);

    // In the 0.53 host the box never asks for multichannel outlets.
    standin::reset();
    standin::Box* box = make_box(Which::external);
    Chain chain(3, 1, 64, 44100);
    ASSERT_TRUE(chain.build(box));
    chain.block();
    EXPECT_TRUE(standin::record().multiout.empty());
    EXPECT_TRUE(standin::record().host_errors.empty());
    EXPECT_EQ(box_access::out_channels(ombra(box)), 1);
    standin::destroy(box);
}

// A host that links the box in may call the setup again, here from a host
// that plays 0.53: nothing happens, no second class or banner, and the boxes
// already made run on, channels and all, as do their later DSP starts.
TEST(Multichannel, ASecondSetupCallDoesNothing) {
    const Loaded& loaded = load(Which::external_mc);
    ASSERT_TRUE(loaded.cls) << loaded.error;
    auto setup = reinterpret_cast<void (*)()>(loaded.module->symbol("ombra_delay_tilde_setup"));
    ASSERT_TRUE(setup);
    standin::reset();
    Lockstep l(delay, 44100);
    l.start({2, 1, 2}, 64);
    l.message("fb", 0.5f);
    ASSERT_TRUE(l.blocks(10)) << l.what();
    const size_t classes = standin::record().classes.size();
    standin::reset();
    setup();
    EXPECT_EQ(standin::record().classes.size(), classes);
    EXPECT_TRUE(standin::record().console.empty());
    EXPECT_TRUE(standin::record().interned.empty());
    ASSERT_TRUE(l.blocks(10)) << l.what();
    l.start({3, 1, 1}, 64);
    EXPECT_EQ(box_access::channel_count(l.multi()), 3);
    ASSERT_TRUE(l.blocks(10)) << l.what();
}

// ---------------------------------------------------------------- every regime

struct ChannelCase {
    const char* name;
    const Shape* shape;
    std::vector<int> channels; // per input
    int alias_input;           // the input whose vector output 0 takes, or -1
};
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

class Channels : public testing::TestWithParam<std::tuple<ChannelCase, int>> {};

// Processing, a fade out, steady bypass, a fade in cut short by a fade out,
// then a full fade in: at every block size, each channel as one box gives it.
TEST_P(Channels, EachChannelIsWhatASingleChannelBoxGives) {
    const ChannelCase& c = std::get<0>(GetParam());
    const int n = std::get<1>(GetParam());
    standin::reset();
    Lockstep l(*c.shape, 44100);
    l.start(c.channels, n, c.alias_input);
    const int fade = l.multi()->fade_blocks;
    const int warm = n >= 600 ? 3 : 600 / n;
    l.message(c.shape->control, 0.5f);
    ASSERT_TRUE(l.blocks(warm)) << l.what();
    l.message("active", 0);
    ASSERT_TRUE(l.blocks(fade + 3)) << l.what();
    l.message(c.shape->control, 0.25f);
    l.message("active", 1);
    ASSERT_TRUE(l.blocks(fade / 2 + 1)) << l.what();
    l.message("active", 0);
    ASSERT_TRUE(l.blocks(fade / 3 + 1)) << l.what();
    l.message("active", 1);
    ASSERT_TRUE(l.blocks(fade + warm)) << l.what();
    EXPECT_EQ(standin::record().exceptions, 0);
}

const ChannelCase channel_cases[] = {
    {"delay1", &delay, {1, 1, 1}, -1},
    {"delay2", &delay, {2, 2, 2}, -1},
    {"delay2SharedMixAndDelay", &delay, {2, 1, 1}, -1},
    {"delay8", &delay, {8, 8, 8}, -1},
    {"delay8SharedMixAndDelay", &delay, {8, 1, 1}, -1},
    {"delay8Wrapping", &delay, {8, 3, 5}, -1},
    {"delay8FromTheMix", &delay, {1, 8, 3}, -1},
    {"delay4FromTheDelay", &delay, {1, 1, 4}, -1},
    {"delay8OutputOnTheInput", &delay, {8, 8, 8}, 0},
    {"delay8OutputOnTheMix", &delay, {8, 8, 2}, 1},
    {"delay8OutputOnANarrowDelay", &delay, {8, 8, 2}, 2},
    {"delay8OutputOnANarrowInput", &delay, {3, 8, 8}, 0},
    {"probe2", &probe, {2, 2}, -1},
    {"probe3Wrapping", &probe, {3, 2}, -1},
    {"probe8OutputOnTheInput", &probe, {8, 8}, 1},
    {"probe4OutputOnANarrowInput", &probe, {4, 1}, 1},
    // Inputs without channels (0, or Pd's dummy signal) read as silence; the
    // widest input that has channels sets the box's width, at least 1.
    {"delay1WithoutSignal", &delay, {0, 1, 1}, -1},
    {"delay1DummySignal", &delay, {Chain::dummy_signal, 1, 1}, -1},
    {"delay1WithoutAnyInput", &delay, {0, Chain::dummy_signal, 0}, -1},
    {"delay2WithoutMix", &delay, {2, 0, 1}, -1},
    {"delay8DummyDelay", &delay, {8, 3, Chain::dummy_signal}, -1},
    {"delay8FromTheMixWithoutSignal", &delay, {Chain::dummy_signal, 8, 0}, -1},
    {"probe2WithoutSecondInput", &probe, {2, 0}, -1},
    {"probe4DummyFirstInputOutputOnTheOther", &probe, {Chain::dummy_signal, 4}, 1},
    {"probe1WithoutAnyInput", &probe, {Chain::dummy_signal, 0}, -1},
};

INSTANTIATE_TEST_SUITE_P(Boxes, Channels,
                         testing::Combine(testing::ValuesIn(channel_cases),
                                          testing::Values(1, 2, 64, 8192)),
                         [](const testing::TestParamInfo<std::tuple<ChannelCase, int>>& info) {
                             return std::string(std::get<0>(info.param).name) + "Block" +
                                    std::to_string(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------- channel counts

// The leftmost inlet's channels only clock the chain: however many it has,
// the signal inlets alone set the box's channel count.
TEST(Multichannel, TheLeftmostInletsChannelsDoNotCount) {
    struct Case {
        std::vector<int> channels;
        int leftmost;
    };
    for (const Case& c : {Case{{1, 1, 1}, 4}, Case{{2, 1, 3}, 8}}) {
        SCOPED_TRACE(c.leftmost);
        standin::reset();
        Lockstep l(delay, 44100);
        l.start(c.channels, 64, -1, c.leftmost);
        l.message("fb", 0.5f);
        ASSERT_TRUE(l.blocks(20)) << l.what();
        l.message("active", 0);
        ASSERT_TRUE(l.blocks(70)) << l.what();
    }
}

// The delay writes the host's outputs itself where no channel reads what
// another one writes first: an output on its own channel's inputs, or apart
// from every input. Elsewhere, and for a processor of a test build, whose
// interface promises nothing about its outputs, it goes through the buffers.
// Either way every channel is what a box of one gives.
TEST(Multichannel, ProcessorsWriteTheOutputsOnlyWhereNoOtherChannelReadsThem) {
    struct Case {
        const Shape* shape;
        std::vector<int> channels;
        int alias_input;
        bool itself;
    };
    const Case cases[] = {
        {&delay, {1, 1, 1}, -1, true},
        {&delay, {8, 3, 5}, -1, true},
        {&delay, {8, 8, 8}, 0, true},
        {&delay, {8, 8, 2}, 1, true},
        // Channel 2 reads the delay's channel 0, where channel 0 writes.
        {&delay, {8, 8, 2}, 2, false},
        {&delay, {3, 8, 8}, 0, false},
        {&delay, {1, 1, 1}, 2, true},
        {&delay, {2, 0, 1}, -1, false},
        {&delay, {Chain::dummy_signal, 1, 1}, -1, false},
        {&probe, {2, 2}, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.channels) + " alias " +
                     std::to_string(c.alias_input));
        standin::reset();
        Lockstep l(*c.shape, 44100);
        l.start(c.channels, 64, c.alias_input);
        EXPECT_EQ(box_access::writes_outputs_itself(l.multi()), c.itself);
        l.message(c.shape->control, 0.5f);
        ASSERT_TRUE(l.blocks(40)) << l.what();
    }
}

// An output that overlaps an input by a part of it, which Pd never hands over:
// through the buffers, as a box whose output is apart from its inputs gives.
TEST(Multichannel, AnOutputOverlappingPartOfAnInputGoesThroughTheBuffers) {
    constexpr int n = 64;
    standin::reset();
    standin::Box* overlapped = make_box(Which::external);
    standin::Box* apart = make_box(Which::external);
    Chain on(3, 1, n, 44100), off(3, 1, n, 44100);
    // The signal input and the output share half a block.
    std::vector<t_sample> shared(2 * static_cast<size_t>(n));
    on.array()[1]->s_vec = shared.data();
    on.array()[4]->s_vec = shared.data() + n / 2;
    ASSERT_TRUE(on.build(overlapped));
    ASSERT_TRUE(off.build(apart));
    EXPECT_FALSE(box_access::writes_outputs_itself(ombra(overlapped)));
    EXPECT_TRUE(box_access::writes_outputs_itself(ombra(apart)));
    for (standin::Box* box : {overlapped, apart}) send(box, "fb", {float_atom(0.5f)});
    Noise noise(27);
    for (int b = 0; b < 20; ++b) {
        for (int i = 0; i < n; ++i) {
            const t_sample x = noise.next();
            // One delay, then several.
            const auto t = static_cast<t_sample>(b < 10 ? 40 : 20 + i % 30);
            on.in(0)[i] = off.in(0)[i] = x;
            on.in(1)[i] = off.in(1)[i] = 0.5f;
            on.in(2)[i] = off.in(2)[i] = t;
        }
        on.block();
        off.block();
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(on.out(0)[i], off.out(0)[i]) << "block " << b << " sample " << i;
    }
    standin::destroy(overlapped);
    standin::destroy(apart);
}

// A chain rebuilt with longer blocks in the middle of a fade leaves more fade
// blocks to run than the new length has: every channel's gain is held at 1
// until the ramp comes down to it, as in a box of one channel. Both kinds of
// fade: into silence (the delay) and into pass-through (the probe).
TEST(Multichannel, AFadeStretchedByLongerBlocksHoldsEveryChannel) {
    for (const Shape* shape : {&delay, &probe}) {
        SCOPED_TRACE(shape->name);
        standin::reset();
        Lockstep l(*shape, 44100);
        const std::vector<int> eight(static_cast<size_t>(shape->inputs), 8);
        l.start(eight, 64);
        l.message(shape->control, 0.5f);
        ASSERT_TRUE(l.blocks(12)) << l.what();
        l.message("active", 0);
        ASSERT_TRUE(l.blocks(1)) << l.what();
        l.start(eight, 256); // 67 blocks left of a fade now 17 long
        ASSERT_GT(l.multi()->fade_left, l.multi()->fade_blocks);
        ASSERT_TRUE(l.blocks(70)) << l.what();
        l.message("active", 1);
        ASSERT_TRUE(l.blocks(2)) << l.what();
        l.start(eight, 1024); // 15 blocks left of a fade now 4 long
        ASSERT_GT(l.multi()->fade_left, l.multi()->fade_blocks);
        ASSERT_TRUE(l.blocks(20)) << l.what();
    }
}

// From 2 channels to 8, down to 3, to 1 and back to 3: the channels that
// remain go on where they were (their processors kept), new ones start as new
// boxes with the current control value.
TEST(Multichannel, ChannelCountChangesKeepTheChannelsThatRemain) {
    for (const Shape* shape : {&delay, &probe}) {
        SCOPED_TRACE(shape->name);
        standin::reset();
        Lockstep l(*shape, 44100);
        const std::vector<int> two(static_cast<size_t>(shape->inputs), 2);
        const std::vector<int> eight(static_cast<size_t>(shape->inputs), 8);
        const std::vector<int> one(static_cast<size_t>(shape->inputs), 1);
        std::vector<int> three(static_cast<size_t>(shape->inputs), 1);
        three[0] = 3;
        l.start(two, 64);
        l.message(shape->control, 0.75f);
        ASSERT_TRUE(l.blocks(20)) << l.what();
        l.start(eight, 64);
        EXPECT_EQ(box_access::channel_count(l.multi()), 8);
        ASSERT_TRUE(l.blocks(20)) << l.what();
        const std::vector<dsp*> first_three{box_access::channel_processor(l.multi(), 0),
                                            box_access::channel_processor(l.multi(), 1),
                                            box_access::channel_processor(l.multi(), 2)};
        l.start(three, 64);
        EXPECT_EQ(box_access::channel_count(l.multi()), 3);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(box_access::channel_processor(l.multi(), c),
                      first_three[static_cast<size_t>(c)])
                << "channel " << c;
        ASSERT_TRUE(l.blocks(20)) << l.what();
        l.start(one, 128);
        EXPECT_EQ(box_access::channel_count(l.multi()), 1);
        EXPECT_FALSE(box_access::holds_further_channels(l.multi()));
        ASSERT_TRUE(l.blocks(10)) << l.what();
        l.start(three, 32);
        EXPECT_EQ(box_access::channel_count(l.multi()), 3);
        l.message(shape->control, 0.125f);
        ASSERT_TRUE(l.blocks(40)) << l.what();
    }
}

// Every allocation of a DSP start that adds channels fails in turn: the box is
// silent on all its channels, says so once, keeps its channels, its fade and
// its processors' state, and frees what it made; the next start that succeeds
// goes on from them.
TEST(Multichannel, AFailedAllocationForMoreChannelsSilencesTheBoxAndKeepsItsState) {
    ASSERT_TRUE(ai::available());
    ASSERT_TRUE(load(Which::external_mc).cls);
    ASSERT_TRUE(load(Which::external).cls);
    struct Counted {
        std::vector<ai::Allocation> log;
        size_t failures;
        size_t outstanding;
    };
    // id: the box's, or null.
    auto grow = [](size_t fail, const char* id) {
        standin::reset();
        Lockstep l(delay, 44100,
                   id ? std::vector<t_atom>{standin::symbol_atom(id)} : std::vector<t_atom>{});
        l.start({2, 2, 2}, 64);
        l.message("fb", 0.5f);
        EXPECT_TRUE(l.blocks(30)) << l.what();
        const int channels_before = box_access::channel_count(l.multi());
        dsp* const kept_processor = box_access::channel_processor(l.multi(), 1);
        float* const* const kept_inputs = box_access::channel_inputs(l.multi(), 1);
        l.prepare({8, 8, 8}, 64);
        standin::record().console.clear();
        ai::start();
        ai::fail_nth(fail);
        l.build_box_only();
        Counted counted{ai::log(), ai::failures(), ai::outstanding()};
        ai::stop();
        if (fail == 0) return counted;
        const t_ombra* x = l.multi();
        EXPECT_TRUE(box_access::channels_missing(x));
        EXPECT_EQ(box_access::channel_count(x), channels_before);
        EXPECT_EQ(box_access::channel_processor(x, 1), kept_processor);
        EXPECT_EQ(box_access::channel_inputs(x, 1), kept_inputs);
        const std::string label = id ? std::string("ombra_delay~ ") + id : "ombra_delay~";
        if (standin::record().console.size() == 1u) {
            EXPECT_EQ(standin::record().console[0].kind, standin::ConsoleKind::error);
            EXPECT_EQ(standin::record().console[0].object, static_cast<const void*>(x));
            EXPECT_EQ(standin::record().console[0].text,
                      "[ombra] " + label + ": out of memory for 8 channels");
        } else {
            ADD_FAILURE() << standin::record().console.size() << " console lines, not one";
        }
        // Silent, and a fade started now waits: switched back before the
        // next start, it is none.
        l.message("active", 0);
        EXPECT_TRUE(l.silent_blocks(5)) << l.what();
        l.message("active", 1);
        // The next start gives it its 8 channels; the first two go on.
        l.start({8, 8, 8}, 64);
        EXPECT_FALSE(box_access::channels_missing(x));
        EXPECT_TRUE(l.blocks(30)) << l.what();
        return counted;
    };
    const Counted normal = grow(0, nullptr);
    // The first channel's scratch buffer (and where samples are doubles, the
    // block its inputs are rounded into), then the new channels' three arrays
    // and their six processors.
    ASSERT_EQ(normal.log.size(), 1u + rounded_allocations + 3u + 6u);
    EXPECT_EQ(normal.log[0].size, 64 * sizeof(float));
    if (rounded_allocations) {
        EXPECT_EQ(normal.log[1].size, rounded_size({8, 8, 8}, 64));
    }
    EXPECT_EQ(normal.outstanding, normal.log.size());
    for (size_t k = 2 + rounded_allocations; k <= normal.log.size(); ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        const Counted failed = grow(k, nullptr);
        EXPECT_EQ(failed.failures, 1u);
        EXPECT_EQ(failed.outstanding, 1u + rounded_allocations)
            << "only the first channel's buffers are kept";
    }
    // The line names the box by its id, one with a "/" in it too.
    for (const char* id : {"foo", "a/b"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(grow(2 + rounded_allocations, id).failures, 1u);
    }
}

// A chain with an input without channels makes one block more at its DSP
// start, the zeros such an input reads, and only such a chain does. Each
// allocation of such a start fails in turn: the box is silent on every
// channel with its fade held, frees all it made, and where it lost its own
// buffers, no later start allocates again.
TEST(Multichannel, TheZerosOfInputsWithoutChannelsAreOneMoreBufferFailedInTurn) {
    ASSERT_TRUE(ai::available());
    ASSERT_TRUE(load(Which::external_mc).cls);
    struct Seen {
        std::vector<ai::Allocation> log;
        size_t failures = 0;
        bool silent = true;
        bool fade_held = false;
        size_t later = 0;
        size_t outstanding = 0;
        size_t double_frees = 0;
    };
    auto start = [](const std::vector<int>& channels, size_t fail) {
        Seen seen;
        standin::reset();
        // Made with a rate: the DSP starts adopt none, and save no controls.
        standin::Box* box = make_box(Which::external_mc, {float_atom(44100)});
        send(box, "active", {float_atom(0)}); // a fade, in which the processors run
        Chain chain(channels, 1, 64, 44100.0f);
        Chain again(channels, 1, 64, 44100.0f);
        const t_ombra* x = ombra(box);
        ai::start();
        ai::fail_nth(fail);
        chain.build(box);
        seen.log = ai::log();
        seen.failures = ai::failures();
        const int fade = x->fade_left;
        const size_t samples = 64 * static_cast<size_t>(chain.out_channels(0));
        for (int b = 0; b < 3; ++b) {
            std::fill(chain.out(0), chain.out(0) + samples, t_sample{7});
            chain.block();
            seen.silent = seen.silent && std::all_of(chain.out(0), chain.out(0) + samples,
                                                     [](t_sample v) { return v == 0; });
        }
        seen.fade_held = x->fade_left == fade;
        again.build(box);
        seen.later = ai::log().size() - seen.log.size();
        standin::destroy(box);
        seen.outstanding = ai::outstanding();
        seen.double_frees = ai::double_frees();
        ai::stop();
        return seen;
    };
    const size_t own = 2 + rounded_allocations; // scratch buffer, zeros, rounded inputs
    for (const auto& channels : {std::vector<int>{0, 1, 1}, std::vector<int>{2, -1, 2}}) {
        SCOPED_TRACE(::testing::PrintToString(channels));
        const Seen normal = start(channels, 0);
        EXPECT_EQ(normal.outstanding, 0u);
        ASSERT_GE(normal.log.size(), own);
        EXPECT_EQ(normal.log[1].kind, ai::Kind::calloc);
        EXPECT_EQ(normal.log[1].size, 64 * sizeof(float));
        if (rounded_allocations) {
            EXPECT_EQ(normal.log[2].size, rounded_size(channels, 64))
                << "no floats to round into for an input without channels";
        }
        // The box of two channels makes its second channel after them (three
        // arrays and a processor), and keeps that processor at the next start.
        const bool two = channels[0] == 2;
        EXPECT_EQ(normal.log.size(), two ? own + 4 : own);
        EXPECT_EQ(normal.later, two ? normal.log.size() - 1 : normal.log.size());
        for (size_t k = 1; k <= normal.log.size(); ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
            const Seen failed = start(channels, k);
            EXPECT_EQ(failed.failures, 1u);
            EXPECT_TRUE(failed.silent);
            EXPECT_TRUE(failed.fade_held);
            EXPECT_EQ(failed.outstanding, 0u);
            EXPECT_EQ(failed.double_frees, 0u);
            if (k <= own) {
                EXPECT_EQ(failed.later, 0u) << "no buffers at a later start";
            }
        }
    }
    EXPECT_EQ(standin::record().exceptions, 0);
    // A chain whose inputs all have channels keeps no zeros.
    standin::Box* box = make_box(Which::external_mc, {float_atom(44100)});
    Chain without(std::vector<int>{0, 1, 1}, 1, 64, 44100.0f);
    Chain plain(std::vector<int>{1, 1, 1}, 1, 64, 44100.0f);
    ASSERT_TRUE(without.build(box));
    EXPECT_NE(box_access::zeros(ombra(box)), nullptr);
    ASSERT_TRUE(plain.build(box));
    EXPECT_EQ(box_access::zeros(ombra(box)), nullptr);
    standin::destroy(box);
}

// A control value reaches every channel's processor, also after a DSP restart
// (any patch edit with DSP on) that keeps, narrows or widens the channels:
// the channels kept carry their cells over. A message walks no processor's
// description: each channel's cells were collected when it was made.
struct FanoutCase {
    const char* name;
    int width;     // of the first chain
    int restarted; // of a second chain; 0: none
};
void PrintTo(const FanoutCase& c, std::ostream* os) { *os << c.name; }

class Fanout : public testing::TestWithParam<FanoutCase> {};

TEST_P(Fanout, AControlMessageWritesEveryChannelWithoutDescribingAny) {
    const FanoutCase& f = GetParam();
    ASSERT_TRUE(load(Which::probe_mc).cls);
    standin::reset();
    standin::Box* box = make_box(Which::probe_mc);
    auto chain = std::make_unique<Chain>(std::vector<int>{f.width, 3}, 2, 64, 44100.0f);
    ASSERT_TRUE(chain->build(box));
    int width = f.width;
    if (f.restarted > 0) {
        chain = std::make_unique<Chain>(std::vector<int>{f.restarted, 3}, 2, 64, 44100.0f);
        ASSERT_TRUE(chain->build(box));
        width = f.restarted;
    }
    const t_ombra* x = ombra(box);
    ASSERT_EQ(box_access::channel_count(x), width);
    auto channel = [x](int c) {
        return static_cast<const probe_processor*>(box_access::channel_processor(x, c));
    };
    std::vector<int> described(static_cast<size_t>(width));
    for (int c = 0; c < width; ++c) described[static_cast<size_t>(c)] = channel(c)->descriptions;
    send(box, "gain", {float_atom(2.5f)});
    send(box, "probe/pan", {float_atom(0.75f)});
    send(box, "", {}); // every value, read from the first channel
    send(box, "bang");
    for (int c = 0; c < width; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        EXPECT_EQ(channel(c)->gain, 2.5f);
        EXPECT_EQ(channel(c)->cells[3], 0.75f);
        EXPECT_EQ(channel(c)->descriptions, described[static_cast<size_t>(c)]);
    }
    standin::destroy(box);
}

INSTANTIATE_TEST_SUITE_P(
    Restarts, Fanout,
    testing::Values(FanoutCase{"oneChain", 8, 0}, FanoutCase{"restartKeepingTheWidth", 8, 8},
                    FanoutCase{"restartNarrowing", 8, 3}, FanoutCase{"restartWidening", 3, 8}),
    [](const testing::TestParamInfo<FanoutCase>& info) { return std::string(info.param.name); });

// A fade over several channels is one fade: the box reports it once, and
// after it the box is silent on every channel, also where its inputs narrow
// through the wrap.
TEST(Multichannel, OneFadeForAllChannels) {
    standin::reset();
    Lockstep l(delay, 44100);
    l.start({8, 1, 1}, 64);
    l.message("active", 0);
    const int fade = l.multi()->fade_left;
    ASSERT_TRUE(l.blocks(1)) << l.what();
    EXPECT_EQ(l.multi()->fade_left, fade - 1);
    ASSERT_TRUE(l.blocks(fade - 1)) << l.what();
    EXPECT_EQ(l.multi()->fade_left, 0);
    EXPECT_TRUE(l.silent_blocks(3)) << l.what();
    standin::reset();
    send(l.box(), "active");
    ASSERT_EQ(standin::record().messages.size(), 1u);
    send(l.box(), "bang");
    EXPECT_EQ(standin::record().messages.size(), 2u) << "one description for the box's one control";
}

// Messages to every channel and blocks in every regime allocate nothing: a
// box of several channels allocates only at a DSP start.
TEST(Multichannel, MessagesAndBlocksOfSeveralChannelsAllocateNothing) {
    ASSERT_TRUE(ai::available());
    for (const Shape* shape : {&delay, &probe}) {
        SCOPED_TRACE(shape->name);
        standin::reset();
        Lockstep l(*shape, 44100);
        l.start(std::vector<int>(static_cast<size_t>(shape->inputs), 8), 64);
        // Everything the test itself allocates is made before the counting.
        standin::Scheduled r = standin::record().scheduled.back();
        const std::vector<t_atom> half{float_atom(0.5f)};
        const std::vector<t_atom> off{float_atom(0)};
        const std::vector<t_atom> on{float_atom(1)};
        ai::start();
        for (const char* m : {"bang", shape->control, "active"}) send(l.box(), m);
        send(l.box(), shape->control, half);
        send(l.box(), "active", off);
        for (int b = 0; b < 80; ++b) standin::run(r);
        send(l.box(), "active", on);
        for (int b = 0; b < 80; ++b) standin::run(r);
        const std::vector<ai::Allocation> log = ai::log();
        ai::stop();
        EXPECT_TRUE(log.empty()) << log.size() << " allocations";
    }
}

} // namespace

// "clear" empties every channel's line: with the inputs silent, the block
// after it is exact zeros on every channel, whatever the regime, while a tail
// at fb 1 would ring for ever; the controls keep their values.
struct ClearCase {
    const char* name;
    Which which;
    std::vector<int> channels; // of the signal, mix and delay inputs
    float active_before;       // sent before the tail's blocks; -1: none
    int blocks_into_fade;      // blocks run after "active" before "clear"
};
void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.name; }

class Clear : public testing::TestWithParam<ClearCase> {};

TEST_P(Clear, TheNextBlockIsSilentOnEveryChannelAndTheControlsStay) {
    const ClearCase& c = GetParam();
    ASSERT_TRUE(load(c.which).cls);
    standin::reset();
    standin::Box* box = make_box(c.which);
    // A box set up in a host without multichannel signals gets the 0.53 layout.
    Chain chain =
        is_multichannel(c.which) ? Chain(c.channels, 1, 64, 44100.0f) : Chain(3, 1, 64, 44100.0f);
    ASSERT_TRUE(chain.build(box));
    const t_ombra* x = ombra(box);
    const int width = box_access::channel_count(x);
    send(box, "fb", {float_atom(1)});
    auto fill = [&](int k, float v) {
        for (int ch = 0; ch < std::max(c.channels[static_cast<size_t>(k)], 1); ++ch)
            std::fill(chain.in(k, ch), chain.in(k, ch) + 64, t_sample(v));
    };
    auto silent = [&] {
        for (int ch = 0; ch < width; ++ch)
            for (int i = 0; i < 64; ++i)
                if (!same_bits(chain.out(0, ch)[i], 0)) return false;
        return true;
    };
    fill(1, 1.0f);  // wet only
    fill(2, 10.0f); // delay 10: the tail recurs every 11 samples
    fill(0, 0.0f);
    for (int ch = 0; ch < std::max(c.channels[0], 1); ++ch) chain.in(0, ch)[0] = 1;
    chain.block();
    fill(0, 0.0f);
    for (int b = 0; b < 4; ++b) chain.block();
    ASSERT_FALSE(silent()) << "the tail rings at fb 1";
    if (c.active_before >= 0) send(box, "active", {float_atom(c.active_before)});
    for (int b = 0; b < c.blocks_into_fade; ++b) chain.block();
    standin::reset();
    send(box, "clear");
    EXPECT_TRUE(standin::record().messages.empty()) << "clear replies nothing";
    EXPECT_TRUE(standin::record().console.empty());
    // Through a whole fade back in, if the box was switched off.
    if (c.active_before == 0) send(box, "active", {float_atom(1)});
    for (int b = 0; b < 80; ++b) {
        chain.block();
        ASSERT_TRUE(silent()) << "block " << b << " after clear";
    }
    for (int ch = 0; ch < width; ++ch)
        EXPECT_EQ(static_cast<const ombra_delay*>(box_access::channel_processor(x, ch))->feedback,
                  1.0f)
            << "channel " << ch;
    standin::destroy(box);
}

INSTANTIATE_TEST_SUITE_P(
    Regimes, Clear,
    testing::Values(ClearCase{"processing", Which::external, {1, 1, 1}, -1, 0},
                    ClearCase{"processingChannels", Which::external_mc, {4, 1, 2}, -1, 0},
                    ClearCase{"bypassed", Which::external_mc, {3, 1, 1}, 0, 70},
                    ClearCase{"fadingOut", Which::external_mc, {3, 1, 1}, 0, 10},
                    ClearCase{"fadingIn", Which::external_mc, {2, 2, 1}, 1, 10}),
    [](const testing::TestParamInfo<ClearCase>& info) { return std::string(info.param.name); });

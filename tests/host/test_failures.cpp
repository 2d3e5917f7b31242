// Running out of memory: each allocation the glue tests failing in turn, the
// box that results, and that nothing is leaked or released twice.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "alloc_injection.h"
#include "host.h"
#include "ombra_delay.h"
#include "probe_processor.h"

namespace {

namespace ai = alloc_injection;
using ai::Kind;
using standin::float_atom;
using standin::symbol_atom;

#define REQUIRE_INJECTION() ASSERT_TRUE(ai::available()) << "no allocation injection"

// Counting from construction on, but only inside counted(): the test's own
// allocations (its chains, its atom lists) stay out of the log, the failure
// rules and the outstanding blocks.
class Accounting {
public:
    Accounting() {
        ai::start();
        pause_.emplace();
    }
    ~Accounting() {
        pause_.reset();
        ai::stop();
    }
    template <class F> void counted(F&& module_calls) {
        pause_.reset();
        module_calls();
        pause_.emplace();
    }

private:
    std::optional<ai::Pause> pause_;
};

// The counted allocations that the rule made fail.
std::vector<ai::Allocation> failed() {
    std::vector<ai::Allocation> hit;
    for (const ai::Allocation& a : ai::log())
        if (a.failed) hit.push_back(a);
    return hit;
}

// Everything the module allocated since counting started has been released,
// and nothing twice.
void expect_all_released(const char* when) {
    EXPECT_EQ(ai::outstanding(), 0u) << when;
    EXPECT_EQ(ai::double_frees(), 0u) << when;
}

// The inert box of a failed creation: only its leftmost inlet, no outlets,
// no members, and it answers nothing.
void expect_inert(standin::Box* box) {
    ASSERT_TRUE(box && box->object);
    const t_ombra* x = ombra(box);
    EXPECT_EQ(x->processor, nullptr);
    EXPECT_EQ(x->controls, nullptr);
    EXPECT_EQ(x->label, nullptr);
    EXPECT_EQ(x->in_vecs, nullptr);
    EXPECT_EQ(x->out_vecs, nullptr);
    EXPECT_EQ(x->scratch, nullptr);
    EXPECT_TRUE(box->inlets.empty());
    EXPECT_TRUE(box->outlets.empty());
    EXPECT_TRUE(standin::record().console.empty()); // no message for a failed creation

    standin::send(box, &s_bang, {});
    send(box, "fb");
    send(box, "fb", {float_atom(0.5f)});
    send(box, "fb", {symbol_atom("x")});
    send(box, "active");
    send(box, "active", {float_atom(0)});
    send(box, "");
    EXPECT_TRUE(standin::record().messages.empty());
    EXPECT_TRUE(standin::record().console.empty());
    EXPECT_EQ(x->fade_left, 0);

    // Pd gives such a box only the leftmost inlet's signal; the entries a
    // complete box would read are left null here, so touching one crashes.
    t_signal only{};
    std::vector<t_sample> vec(64, 5.0f);
    only.s_n = 64;
    only.s_sr = 44100;
    only.s_vec = vec.data();
    only.s_vecsize = 64;
    t_signal* signals[8] = {&only};
    const size_t before = standin::record().scheduled.size();
    standin::build_chain(box, signals);
    for (size_t i = before; i < standin::record().scheduled.size(); ++i)
        standin::run(standin::record().scheduled[i]);
    for (t_sample v : vec) EXPECT_EQ(v, 5.0f);
    EXPECT_EQ(x->processor, nullptr);
    EXPECT_EQ(x->scratch, nullptr);
    EXPECT_EQ(standin::record().exceptions, 0);
}

// -------------------------------------------------------------- creation

struct CreationFailure {
    const char* name;
    Kind kind;
    size_t size;
    size_t occurrence; // among allocations of this kind and size
};
void PrintTo(const CreationFailure& c, std::ostream* os) { *os << c.name; }

class CreationOutOfMemory : public testing::TestWithParam<CreationFailure> {};

TEST_P(CreationOutOfMemory, GivesTheInertBoxAndLeaksNothing) {
    REQUIRE_INJECTION();
    const CreationFailure& c = GetParam();
    load(Which::external);
    standin::reset();
    const std::vector<t_atom> atoms = {symbol_atom("foo"), float_atom(48000)};
    standin::Box* box = nullptr;
    Accounting accounting;
    ai::fail_matching(c.kind, c.size, c.occurrence);
    accounting.counted([&] { box = make_box(Which::external, atoms); });
    ai::clear_rule();
    ASSERT_EQ(failed().size(), 1u) << "the allocation was not made";
    EXPECT_EQ(standin::record().exceptions, 0);
    expect_inert(box);
    accounting.counted([&] { standin::destroy(box); });
    expect_all_released("after the box was freed");
}

INSTANTIATE_TEST_SUITE_P(
    Allocations, CreationOutOfMemory,
    testing::Values(
        CreationFailure{"label", ai::seen_as(Kind::new_nothrow), sizeof(std::string), 1},
        CreationFailure{"processor", ai::seen_as(Kind::new_nothrow), sizeof(ombra_delay), 1},
        CreationFailure{"registry", ai::seen_as(Kind::new_nothrow), sizeof(PdUI), 1},
        CreationFailure{"in_vecs", Kind::malloc, 3 * sizeof(float*), 1},
        CreationFailure{"out_vecs", Kind::malloc, sizeof(float*), 1},
        CreationFailure{"scratch", Kind::calloc, sizeof(float*), 1}),
    [](const testing::TestParamInfo<CreationFailure>& info) {
        return std::string(info.param.name);
    });

// Every allocation a creation makes, the glue's own and those inside the
// registry and the label string, failing in turn: each gives either the
// inert box or a complete one, never an exception, and frees cleanly.
TEST(CreationOutOfMemorySweep, EveryAllocationInTurn) {
    REQUIRE_INJECTION();
    const std::vector<t_atom> atoms = {symbol_atom("an-id-too-long-to-fit-inline")};
    for (Which which : {Which::external, Which::probe}) {
        load(which);
        size_t total = 0;
        {
            standin::Box* box = nullptr;
            Accounting accounting;
            accounting.counted([&] { box = make_box(which, atoms); });
            total = ai::log().size();
            ASSERT_TRUE(box && box->object);
            accounting.counted([&] { standin::destroy(box); });
            expect_all_released("after a complete box was freed");
        }
        ASSERT_GE(total, 7u); // at least the label, processor, registry and arrays
        size_t inert = 0;
        for (size_t k = 1; k <= total; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k));
            standin::reset();
            standin::Box* box = nullptr;
            Accounting accounting;
            ai::fail_nth(k);
            accounting.counted([&] { box = make_box(which, atoms); });
            ai::clear_rule();
            ASSERT_EQ(ai::failures(), 1u);
            EXPECT_EQ(standin::record().exceptions, 0);
            ASSERT_TRUE(box && box->object);
            const t_ombra* x = ombra(box);
            if (!x->processor) {
                ++inert;
                expect_inert(box);
            } else {
                EXPECT_TRUE(x->controls && x->label && x->in_vecs && x->out_vecs && x->scratch);
                EXPECT_EQ(box->inlets.size(), static_cast<size_t>(x->num_inputs));
                EXPECT_EQ(box->outlets.size(), static_cast<size_t>(1 + x->num_outputs));
                accounting.counted([&] {
                    standin::send(box, &s_bang, {});
                    send(box, "");
                });
                EXPECT_EQ(standin::record().exceptions, 0);
            }
            accounting.counted([&] { standin::destroy(box); });
            expect_all_released("after the box was freed");
        }
        EXPECT_GE(inert, 7u);
    }
}

// ------------------------------------------------------------ DSP start

// A box that could not get its scratch buffers is silent: every block fills
// its outputs with zeros over whatever the host's buffer held, runs nothing
// and leaves the crossfade where it was.
struct ScratchFailure {
    const char* name;
    Which which;
    int outputs;
    size_t buffer; // which buffer of the step fails, 1-based
    bool after_a_good_start;
};
void PrintTo(const ScratchFailure& c, std::ostream* os) { *os << c.name; }

class ScratchOutOfMemory : public testing::TestWithParam<ScratchFailure> {};

TEST_P(ScratchOutOfMemory, TheBoxOutputsSilenceAndFreesCleanly) {
    REQUIRE_INJECTION();
    const ScratchFailure& c = GetParam();
    const int inputs = c.which == Which::external ? 3 : probe_processor::channels;
    const int n = 64;
    load(c.which);
    standin::reset();
    Chain good(inputs, c.outputs, 32, 44100);
    Chain chain(inputs, c.outputs, n, 44100);
    Chain later(inputs, c.outputs, 128, 44100);
    const std::vector<t_atom> off = {float_atom(0)};
    standin::Box* box = nullptr;
    Accounting accounting;
    accounting.counted([&] { box = make_box(c.which); });
    ASSERT_TRUE(box && box->object);
    t_ombra* x = ombra(box);
    ASSERT_EQ(x->num_outputs, c.outputs);
    if (c.after_a_good_start) {
        bool built = false;
        accounting.counted([&] {
            built = good.build(box);
            good.block();
        });
        ASSERT_TRUE(built);
    }
    const size_t outstanding = ai::outstanding();

    bool built = false;
    ai::fail_matching(Kind::malloc, sizeof(float) * n, c.buffer);
    accounting.counted([&] { built = chain.build(box); });
    ai::clear_rule();
    ASSERT_TRUE(built); // the routine is scheduled all the same
    ASSERT_EQ(failed().size(), 1u);
    EXPECT_EQ(x->scratch, nullptr);
    // The buffers of this step, and of an earlier one, are gone with the array.
    EXPECT_EQ(
        ai::outstanding(),
        outstanding - 1 -
            (c.after_a_good_start ? static_cast<size_t>(c.outputs) + rounded_allocations : 0));
    EXPECT_EQ(ai::double_frees(), 0u);

    // A crossfade under way, which the silent box must leave where it is (the
    // probe's own "active" control takes the message, so it is set directly).
    if (c.which == Which::external)
        accounting.counted([&] { send(box, "active", off); });
    else
        x->fade_left = x->fade_blocks;
    const int fade_left = x->fade_left;
    EXPECT_GT(fade_left, 0);
    const auto* delay =
        c.which == Which::external ? static_cast<const ombra_delay*>(x->processor) : nullptr;
    const auto* probe =
        c.which == Which::probe ? static_cast<const probe_processor*>(x->processor) : nullptr;
    const int32_t write_pos = delay ? delay->write_pos : 0;
    const int computes = probe ? probe->computes : 0;
    for (int b = 0; b < 3; ++b) {
        for (int k = 0; k < inputs; ++k)
            for (int i = 0; i < n; ++i)
                chain.in(k)[i] = 0.25f * static_cast<float>(k + 1) + static_cast<float>(i);
        for (int j = 0; j < c.outputs; ++j)
            for (int i = 0; i < n; ++i)
                chain.out(j)[i] = -777.0f + static_cast<float>(i); // stale audio
        accounting.counted([&] { chain.block(); });
        for (int j = 0; j < c.outputs; ++j)
            for (int i = 0; i < n; ++i) {
                const t_sample v = chain.out(j)[i], zero = 0;
                // The bits, so that only +0 passes.
                // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c)
                ASSERT_EQ(std::memcmp(&v, &zero, sizeof v), 0)
                    << "block " << b << " output " << j << " sample " << i << ": " << v;
            }
        EXPECT_EQ(chain.routine().returned, chain.routine().words.data() + 3);
    }
    // The module ran in between, out of cppcheck's sight.
    // cppcheck-suppress knownConditionTrueFalse
    EXPECT_EQ(x->fade_left, fade_left);
    if (delay) {
        EXPECT_EQ(delay->write_pos, write_pos);
    }
    if (probe) {
        EXPECT_EQ(probe->computes, computes);
    }

    // Later starts allocate nothing for it, and it stays silent.
    const size_t allocations = ai::log().size();
    accounting.counted([&] { built = later.build(box); });
    ASSERT_TRUE(built);
    EXPECT_EQ(ai::log().size(), allocations);
    for (int j = 0; j < c.outputs; ++j)
        for (int i = 0; i < 128; ++i) later.out(j)[i] = 3.0f;
    accounting.counted([&] { later.block(); });
    for (int j = 0; j < c.outputs; ++j)
        for (int i = 0; i < 128; ++i) ASSERT_EQ(later.out(j)[i], 0.0f) << j << " " << i;

    EXPECT_EQ(standin::record().exceptions, 0);
    accounting.counted([&] { standin::destroy(box); });
    expect_all_released("after the box was freed");
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, ScratchOutOfMemory,
    testing::Values(ScratchFailure{"delayFirstStart", Which::external, 1, 1, false},
                    ScratchFailure{"delayLaterStart", Which::external, 1, 1, true},
                    ScratchFailure{"probeFirstBuffer", Which::probe, 2, 1, false},
                    ScratchFailure{"probeSecondBuffer", Which::probe, 2, 2, false},
                    ScratchFailure{"probeSecondBufferLaterStart", Which::probe, 2, 2, true}),
    [](const testing::TestParamInfo<ScratchFailure>& info) {
        return std::string(info.param.name);
    });

// Without the save buffer the host's rate is still adopted; the controls are
// left at their initial values and the box runs.
TEST(SaveBufferOutOfMemory, RateAdoptedAndControlsBackToTheirDefaults) {
    REQUIRE_INJECTION();
    load(Which::external);
    standin::reset();
    Chain chain(3, 1, 64, 48000);
    const std::vector<t_atom> half = {float_atom(0.5f)};
    standin::Box* box = nullptr;
    Accounting accounting;
    accounting.counted([&] {
        box = make_box(Which::external);
        send(box, "fb", half);
    });
    ASSERT_TRUE(box && box->object);
    t_ombra* x = ombra(box);
    auto* p = static_cast<ombra_delay*>(x->processor);
    ASSERT_EQ(p->feedback, 0.5f);
    bool built = false;
    ai::fail_matching(Kind::malloc, sizeof(float) * 1, 1); // one control, one float
    accounting.counted([&] { built = chain.build(box); });
    ai::clear_rule();
    ASSERT_TRUE(built);
    ASSERT_EQ(failed().size(), 1u);
    EXPECT_EQ(x->sample_rate, 48000);
    EXPECT_EQ(p->rate, 48000);
    EXPECT_EQ(p->feedback, 0.0f);
    EXPECT_EQ(x->fade_blocks, 75);
    ASSERT_TRUE(x->scratch);
    ASSERT_TRUE(x->scratch[0]);
    const int32_t write_pos = p->write_pos;
    for (int i = 0; i < 64; ++i) chain.out(0)[i] = -777.0f;
    accounting.counted([&] { chain.block(); });
    for (int i = 0; i < 64; ++i) EXPECT_EQ(chain.out(0)[i], 0.0f) << i; // silent input
    // The module ran in between, out of cppcheck's sight.
    // cppcheck-suppress knownConditionTrueFalse
    EXPECT_NE(p->write_pos, write_pos);
    accounting.counted([&] { standin::destroy(box); });
    expect_all_released("after the box was freed");
}

// Many chain builds keep one set of buffers: each start releases the last's.
TEST(DspStartMemory, RepeatedStartsDoNotGrow) {
    REQUIRE_INJECTION();
    load(Which::probe);
    standin::reset();
    standin::Box* box = nullptr;
    Accounting accounting;
    accounting.counted([&] { box = make_box(Which::probe); });
    ASSERT_TRUE(box && box->object);
    size_t after_first = 0;
    for (int k = 0; k < 50; ++k) {
        Chain chain(2, 2, k % 2 ? 64 : 256, 44100);
        bool built = false;
        accounting.counted([&] {
            built = chain.build(box);
            chain.block();
        });
        ASSERT_TRUE(built);
        if (k == 0) after_first = ai::outstanding();
        EXPECT_EQ(ai::outstanding(), after_first) << k;
    }
    accounting.counted([&] { standin::destroy(box); });
    expect_all_released("after the box was freed");
}

} // namespace

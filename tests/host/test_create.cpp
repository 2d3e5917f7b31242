// Creation arguments, the record they give and the box's shape.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "host.h"
#include "ombra_delay.h"

namespace {

using standin::float_atom;
using standin::symbol_atom;
using standin::typed_atom;

// One row: the atoms given to the box and the state the finished record must show, so a new rule
// for arguments needs only a new row.
struct CreationCase {
    const char* name;
    std::vector<t_atom> atoms;
    // The float argument cut toward zero, kept even when unusable: 22050.9 gives 22050, 0.5 gives
    // 0 and -5 stays -5. Without a float it is -1.
    int sample_rate;
    // In these rows it is processor_rate / 640 in whole numbers: 44100 gives 68, 640 gives 1 and
    // 639 gives 0. It follows the rate in use, so a sample_rate of -5 still expects 68.
    int fade_blocks;
    // Equals sample_rate when that is positive, otherwise 44100.
    int processor_rate;
    const char* label;
    const char* path; // of the one control, showing the registry's id
};

// Floats and symbols are picked out independently, so their order relative to each other does not
// matter. Within a type the last wins: 44100, 48000, a, b gives rate 48000 and id b.
std::vector<CreationCase> creation_cases() {
    // Neither this nor infinity fits an int. Both rows expect INT_MIN, which is not positive, so
    // the processor runs at 44100.
    const float huge = 1e12f;
    const float inf = INFINITY;
    return {
        {"none", {}, -1, 68, 44100, "ombra_delay~", "/ombra-delay/fb"},
        {"rate48000", {float_atom(48000)}, 48000, 75, 48000, "ombra_delay~", "/ombra-delay/fb"},
        {"rate22050_9",
         {float_atom(22050.9f)},
         22050,
         34,
         22050,
         "ombra_delay~",
         "/ombra-delay/fb"},
        {"rate0", {float_atom(0)}, 0, 68, 44100, "ombra_delay~", "/ombra-delay/fb"},
        {"rateMinus5", {float_atom(-5)}, -5, 68, 44100, "ombra_delay~", "/ombra-delay/fb"},
        {"rate0_5", {float_atom(0.5f)}, 0, 68, 44100, "ombra_delay~", "/ombra-delay/fb"},
        {"rate639", {float_atom(639)}, 639, 0, 639, "ombra_delay~", "/ombra-delay/fb"},
        {"rate640", {float_atom(640)}, 640, 1, 640, "ombra_delay~", "/ombra-delay/fb"},
        {"rate1e12", {float_atom(huge)}, INT_MIN, 68, 44100, "ombra_delay~", "/ombra-delay/fb"},
        {"rateInf", {float_atom(inf)}, INT_MIN, 68, 44100, "ombra_delay~", "/ombra-delay/fb"},
        {"fooThen48000",
         {symbol_atom("foo"), float_atom(48000)},
         48000,
         75,
         48000,
         "ombra_delay~ foo",
         "/foo/ombra-delay/fb"},
        {"48000ThenFoo",
         {float_atom(48000), symbol_atom("foo")},
         48000,
         75,
         48000,
         "ombra_delay~ foo",
         "/foo/ombra-delay/fb"},
        {"lastOfEachWins",
         {float_atom(44100), float_atom(48000), symbol_atom("a"), symbol_atom("b")},
         48000,
         75,
         48000,
         "ombra_delay~ b",
         "/b/ombra-delay/fb"},
        {"otherAtomsSkipped",
         {typed_atom(A_SEMI), float_atom(32000), typed_atom(A_COMMA), typed_atom(A_DOLLAR)},
         32000,
         50,
         32000,
         "ombra_delay~",
         "/ombra-delay/fb"},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CreationCase; without it a failure would show the row's raw bytes.
void PrintTo(const CreationCase& c, std::ostream* os) { *os << c.name; }

class Creation : public testing::TestWithParam<CreationCase> {};

TEST_P(Creation, RecordHoldsWhatTheArgumentsGive) {
    const CreationCase& c = GetParam();
    // Must come before make_box: a reset after it would wipe the output that the last checks look
    // for.
    standin::reset();
    standin::Box* box = make_box(Which::external, c.atoms);
    // ASSERT leaves the test at once, where EXPECT would go on and dereference a null pointer
    // below.
    ASSERT_TRUE(box && box->object);
    const t_ombra* x = ombra(box);
    EXPECT_EQ(x->sample_rate, c.sample_rate);
    EXPECT_EQ(x->fade_blocks, c.fade_blocks);
    EXPECT_EQ(x->active, 1);
    EXPECT_EQ(x->fade_left, 0);
    ASSERT_TRUE(x->processor);
    EXPECT_EQ(static_cast<const ombra_delay*>(x->processor)->rate, c.processor_rate);
    ASSERT_TRUE(x->label);
    EXPECT_EQ(*x->label, c.label);
    ASSERT_TRUE(x->controls);
    ASSERT_EQ(x->controls->element_count, 1);
    // Compared as text, since EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(x->controls->elements[0].path, c.path);
    // The control points at the processor's own field, not at a copy.
    EXPECT_EQ(x->controls->elements[0].value_ptr,
              &static_cast<ombra_delay*>(x->processor)->feedback);
    EXPECT_EQ(x->num_inputs, 3);
    EXPECT_EQ(x->num_outputs, 1);
    EXPECT_TRUE(x->in_vecs);
    EXPECT_TRUE(x->out_vecs);
    // The array exists from creation, but its entries stay null until a DSP start allocates the
    // buffers, as the block size is not known before then.
    ASSERT_TRUE(x->scratch);
    EXPECT_EQ(x->scratch[0], nullptr);
    // Nothing printed, nothing scheduled, nothing sent at creation.
    EXPECT_TRUE(standin::record().console.empty());
    EXPECT_TRUE(standin::record().scheduled.empty());
    EXPECT_TRUE(standin::record().messages.empty());
    standin::destroy(box);
}

INSTANTIATE_TEST_SUITE_P(Arguments, Creation, testing::ValuesIn(creation_cases()),
                         [](const testing::TestParamInfo<CreationCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // each name must be unique, hence spellings such as rate0_5.
                             return std::string(info.param.name);
                         });

// Four inlets (the leftmost, then three signal inlets) and two outlets (the
// control outlet, then the signal outlet).
TEST(BoxShape, FourInletsAndTwoOutletsOfTheRightKinds) {
    standin::reset();
    standin::Box* box = make_box(Which::external);
    ASSERT_TRUE(box && box->object);
    t_ombra* x = ombra(box);
    ASSERT_EQ(box->inlets.size(), 3u); // beside the leftmost, which every box has
    for (const standin::InletRecord& in : box->inlets) {
        EXPECT_EQ(in.owner, &x->obj);
        // Pd's form for a signal inlet: it leads to the object itself, with s_signal as both
        // selectors.
        EXPECT_EQ(in.dest, &x->obj.ob_pd);
        EXPECT_EQ(in.s1, &s_signal);
        EXPECT_EQ(in.s2, &s_signal);
    }
    ASSERT_EQ(box->outlets.size(), 2u);
    // Outlets appear left to right in order of creation, so the control outlet, which has no
    // declared type, must be made first.
    EXPECT_EQ(box->outlets[0].kind, nullptr);
    EXPECT_EQ(box->outlets[0].outlet, x->control_outlet);
    EXPECT_EQ(box->outlets[1].kind, &s_signal);
    standin::destroy(box);
}

TEST(BoxShape, EqualCountsGiveAsManySignalInletsAsOutlets) {
    standin::reset();
    standin::Box* box = make_box(Which::probe);
    ASSERT_TRUE(box && box->object);
    EXPECT_EQ(box->inlets.size(), 2u);
    // One control outlet plus one for each of the two signal outputs.
    ASSERT_EQ(box->outlets.size(), 3u);
    EXPECT_EQ(box->outlets[0].kind, nullptr);
    EXPECT_EQ(box->outlets[1].kind, &s_signal);
    EXPECT_EQ(box->outlets[2].kind, &s_signal);
    EXPECT_EQ(ombra(box)->num_inputs, 2);
    EXPECT_EQ(ombra(box)->num_outputs, 2);
    standin::destroy(box);
}

} // namespace

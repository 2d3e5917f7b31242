// Loading the module: the class it registers and what its setup prints.
#include <gtest/gtest.h>

#include "host.h"

namespace {

TEST(Load, RegistersTheClassWithItsFourMethods) {
    const Loaded& l = load(Which::external);
    ASSERT_TRUE(l.cls) << l.error;
    const standin::ClassRecord& c = *l.cls;
    EXPECT_STREQ(c.name->s_name, "ombra_delay~");
    EXPECT_EQ(c.name, gensym("ombra_delay~"));
    EXPECT_NE(c.new_method, nullptr);
    EXPECT_NE(c.free_method, nullptr);
    EXPECT_EQ(c.size, sizeof(t_ombra));
    EXPECT_EQ(c.flags, CLASS_DEFAULT);
    EXPECT_EQ(c.creation_args, std::vector<t_atomtype>{A_GIMME});
    EXPECT_NE(c.anything, nullptr);

    ASSERT_EQ(c.methods.size(), 2u);
    // "dsp" only for the host to call: a typed "dsp" message must not reach it.
    const standin::Method* dsp = standin::find_method(c, "dsp");
    ASSERT_TRUE(dsp);
    EXPECT_EQ(dsp->selector, gensym("dsp"));
    EXPECT_EQ(dsp->args, std::vector<t_atomtype>{A_CANT});
    EXPECT_NE(dsp->fn, nullptr);
    // "signal" with the host's empty function makes the leftmost inlet a signal inlet.
    const standin::Method* signal = standin::find_method(c, "signal");
    ASSERT_TRUE(signal);
    EXPECT_EQ(signal->selector, &s_signal);
    EXPECT_EQ(signal->fn, nullfn);
    EXPECT_TRUE(signal->args.empty());
}

TEST(Load, PrintsTheBannerOnceAndNotPerBox) {
    const Loaded& l = load(Which::external);
    ASSERT_TRUE(l.cls) << l.error;
    ASSERT_EQ(l.setup_console.size(), 1u);
    EXPECT_EQ(l.setup_console[0].kind, standin::ConsoleKind::post);
    EXPECT_EQ(l.setup_console[0].text, "[ombra] ombra_delay~: 3 inputs, 1 outputs");

    standin::reset();
    standin::Box* a = make_box(Which::external);
    standin::Box* b = make_box(Which::external, {standin::symbol_atom("foo")});
    EXPECT_TRUE(standin::record().console.empty());
    standin::destroy(a);
    standin::destroy(b);
    EXPECT_TRUE(standin::record().console.empty());
}

// The type selectors belong to the symbol table of the instance a box lives
// in (test_instances.cpp): setup keeps none of them, and each listing interns
// them, in registry order.
TEST(Load, InternsTheSevenTypeSelectorsAtEachListingNotAtSetup) {
    const Loaded& l = load(Which::probe);
    ASSERT_TRUE(l.cls) << l.error;
    const std::vector<std::string> expected = {"button",  "checkbox", "checkbox",  "vslider",
                                               "hslider", "nentry",   "vbargraph", "hbargrap",
                                               "button",  "checkbox"};
    auto types_in = [&expected](const std::vector<std::string>& interned) {
        std::vector<std::string> types;
        for (const std::string& name : interned)
            for (const std::string& e : expected)
                if (name == e) {
                    types.push_back(name);
                    break;
                }
        return types;
    };
    EXPECT_TRUE(types_in(l.setup_interned).empty());
    standin::reset();
    standin::Box* box = make_box(Which::probe);
    ASSERT_TRUE(box && box->object);
    for (int round = 0; round < 2; ++round) {
        standin::reset();
        standin::send(box, gensym("bang"), {});
        EXPECT_EQ(types_in(standin::record().interned), expected) << round;
    }
    standin::destroy(box);
}

TEST(Load, TypedDspMessageIsRefusedAndTheBoxGoesOn) {
    standin::reset();
    standin::Box* box = make_box(Which::external);
    ASSERT_TRUE(box && box->object);
    send(box, "dsp");
    ASSERT_EQ(standin::record().host_errors.size(), 1u);
    EXPECT_EQ(standin::record().host_errors[0], "no method for 'dsp'");
    send(box, "fb", {standin::float_atom(0.25f)});
    send(box, "fb");
    ASSERT_EQ(standin::record().messages.size(), 1u);
    EXPECT_EQ(standin::record().messages[0].atoms[0].a_w.w_float, 0.25f);
    standin::destroy(box);
}

} // namespace

// A Pd built for several instances keeps a symbol table in each, and the class
// is registered once, in whichever instance loaded it: a box must answer in the
// table of the instance it lives in.
#include <gtest/gtest.h>

#include "host.h"

namespace {

const std::vector<standin::MessageRecord>& replies() { return standin::record().messages; }

// The symbol of that name in the first table.
t_symbol* first_table(const char* name) {
    standin::use_symbol_table(0);
    t_symbol* s = gensym(name);
    standin::use_symbol_table(1);
    return s;
}

// Each module set up (in the first table) before a box is made in the second.
class SecondTable : public testing::Test {
protected:
    void make(Which which) {
        ASSERT_TRUE(load(which).cls) << load(which).error;
        standin::reset();
        standin::use_symbol_table(1);
        box = make_box(which);
        ASSERT_TRUE(box && box->object);
    }
    void TearDown() override {
        if (box) standin::destroy(box);
        standin::use_symbol_table(0);
    }
    // The replies, each by its selector and first atom, as the second table's
    // symbols and not the first's.
    void expect_replies(const std::vector<std::pair<const char*, const char*>>& expected) {
        ASSERT_EQ(replies().size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k) {
            const standin::MessageRecord& m = replies()[k];
            EXPECT_EQ(m.selector, gensym(expected[k].first)) << k << ": " << m.selector->s_name;
            EXPECT_NE(m.selector, first_table(expected[k].first)) << k;
            ASSERT_FALSE(m.atoms.empty());
            ASSERT_EQ(m.atoms[0].a_type, A_SYMBOL) << k;
            EXPECT_EQ(m.atoms[0].a_w.w_symbol, gensym(expected[k].second)) << k;
        }
    }
    standin::Box* box = nullptr;
};

TEST_F(SecondTable, BangThereListsEveryKindUnderThatTablesSelectors) {
    make(Which::probe);
    standin::reset();
    standin::send(box, gensym("bang"), {});
    expect_replies({{"button", "/probe/button"},
                    {"checkbox", "/probe/toggle"},
                    {"checkbox", "/probe/check"},
                    {"vslider", "/probe/gain"},
                    {"hslider", "/probe/pan"},
                    {"nentry", "/probe/steps"},
                    {"vbargraph", "/probe/level"},
                    {"hbargrap", "/probe/meter"},
                    {"button", "/probe/clear"},
                    {"checkbox", "/probe/active"}});
}

TEST_F(SecondTable, TheBoxsSignalsListingAndRepliesAreThatTables) {
    make(Which::external);
    ASSERT_EQ(box->inlets.size(), 3u);
    for (const standin::InletRecord& in : box->inlets) {
        EXPECT_EQ(in.s1, gensym("signal"));
        EXPECT_EQ(in.s2, gensym("signal"));
    }
    EXPECT_NE(gensym("signal"), &s_signal);
    ASSERT_EQ(box->outlets.size(), 2u);
    EXPECT_EQ(box->outlets[1].kind, gensym("signal"));

    standin::reset();
    send(box, "fb", {standin::float_atom(0.5f)});
    standin::send(box, gensym("bang"), {});
    expect_replies({{"vslider", "/ombra-delay/fb"}});
    ASSERT_EQ(replies().size(), 1u);
    EXPECT_EQ(replies()[0].atoms[1].a_w.w_float, 0.5f);
}

TEST_F(SecondTable, QueriesAnswerUnderThatTablesPath) {
    make(Which::external);
    standin::reset();
    send(box, "fb", {standin::float_atom(0.25f)});
    send(box, "fb");
    send(box, "active");
    ASSERT_EQ(replies().size(), 2u);
    EXPECT_EQ(replies()[0].selector, gensym("/ombra-delay/fb"));
    EXPECT_NE(replies()[0].selector, first_table("/ombra-delay/fb"));
    EXPECT_EQ(replies()[0].atoms[0].a_w.w_float, 0.25f);
    EXPECT_EQ(replies()[1].selector, gensym("active"));
    EXPECT_NE(replies()[1].selector, first_table("active"));
}

} // namespace

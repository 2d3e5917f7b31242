// The messages on the leftmost inlet: listing, path queries and settings,
// errors, and "active".
#include <gtest/gtest.h>

#include <climits>

#include "host.h"
#include "ombra_delay.h"
#include "probe_processor.h"

namespace {

using standin::float_atom;
using standin::symbol_atom;

// Reaches past the messages to the processor's own cell, so a test can plant a value or read one
// without a reply. The static_cast is unchecked, so the box must have been made with
// Which::external.
float& feedback(standin::Box* box) {
    return static_cast<ombra_delay*>(ombra(box)->processor)->feedback;
}

// The same way into a box made with Which::probe; for a box of the other kind the cast would be
// wrong.
probe_processor& probe(standin::Box* box) {
    return *static_cast<probe_processor*>(ombra(box)->processor);
}

const std::vector<standin::MessageRecord>& replies() { return standin::record().messages; }
const std::vector<standin::ConsoleLine>& console() { return standin::record().console; }

// A reply as the test expects it: the selector, then each atom as a symbol
// name or a float.
struct Atom {
    // Null marks a float atom: expect_reply picks the type to compare by this pointer, and then
    // reads value instead.
    const char* symbol;
    float value;
};
Atom sym(const char* s) { return {s, 0.0f}; }
Atom num(float f) { return {nullptr, f}; }

// Symbols are interned, so comparing the selector pointer with gensym(selector) compares the
// names. Floats are compared exactly, without a tolerance. An ASSERT that fails here leaves this
// helper only, and the calling test goes on.
void expect_reply(const standin::MessageRecord& m, standin::Box* box, const char* selector,
                  const std::vector<Atom>& atoms) {
    EXPECT_EQ(m.outlet, ombra(box)->control_outlet);
    EXPECT_EQ(m.selector, gensym(selector)) << m.selector->s_name;
    // Must come before the loop, which indexes m.atoms by the expected count and would read past
    // the end of a shorter reply.
    ASSERT_EQ(m.atoms.size(), atoms.size());
    for (size_t i = 0; i < atoms.size(); ++i) {
        if (atoms[i].symbol) {
            ASSERT_EQ(m.atoms[i].a_type, A_SYMBOL) << i;
            EXPECT_EQ(m.atoms[i].a_w.w_symbol, gensym(atoms[i].symbol)) << i;
        } else {
            ASSERT_EQ(m.atoms[i].a_type, A_FLOAT) << i;
            EXPECT_EQ(m.atoms[i].a_w.w_float, atoms[i].value) << i;
        }
    }
}

// Fixture for one box per test: a test calls make or make_with_id first, then sends messages and
// reads replies() and console(). The parameterised suites below derive from it too, so they share
// its clean-up.
class Messages : public testing::Test {
protected:
    void make(Which which, const std::vector<t_atom>& atoms = {}) {
        // Drops what earlier tests recorded before the box is made.
        standin::reset();
        box = make_box(which, atoms);
        ASSERT_TRUE(box && box->object);
        standin::reset(); // only what the messages do from here on
    }
    // An external box with the id as its argument, or with none for a null id.
    void make_with_id(const char* id) {
        make(Which::external, id ? std::vector<t_atom>{symbol_atom(id)} : std::vector<t_atom>{});
    }
    // Runs after the test body has returned. The handler goes first because it may hold references
    // to that body's locals, as the one in ARepliedMessageMayReenterTheBox does, and must not be
    // called while the box is destroyed.
    void TearDown() override {
        standin::on_message(nullptr);
        if (box) standin::destroy(box);
    }
    // Destroyed in TearDown; stays null if a test ends before making its box.
    standin::Box* box = nullptr;
};

// ------------------------------------------------------------------ bang

struct BangCase {
    const char* name;
    const char* id;
    // Atoms sent along with the bang; the expected reply is the same with or without them.
    std::vector<t_atom> args;
    // Written straight into the cell before the bang, not sent as a message.
    float fb;
    const char* path;
};
// GoogleTest finds this overload by the argument's type and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const BangCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds GetParam to the Messages fixture, which already derives from
// testing::Test.
class Bang : public Messages, public testing::WithParamInterface<BangCase> {};

TEST_P(Bang, DescribesTheControlWithItsCurrentValue) {
    const BangCase& c = GetParam();
    make_with_id(c.id);
    feedback(box) = c.fb;
    standin::send(box, &s_bang, c.args);
    ASSERT_EQ(replies().size(), 1u);
    // After the path come the current value, then four numbers that do not follow the cell. In the
    // withId case fb is 0.625 and the first number is 0.625, while the second stays 0.
    expect_reply(replies()[0], box, "vslider",
                 {sym(c.path), num(c.fb), num(0.0f), num(0.0f), num(1.0f), num(0.001f)});
    EXPECT_TRUE(console().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Listing, Bang,
    testing::Values(
        BangCase{"plain", nullptr, {}, 0.0f, "/ombra-delay/fb"},
        BangCase{
            "withArguments", nullptr, {float_atom(3), symbol_atom("x")}, 0.0f, "/ombra-delay/fb"},
        BangCase{"withId", "foo", {}, 0.625f, "/foo/ombra-delay/fb"}),
    [](const testing::TestParamInfo<BangCase>& info) { return std::string(info.param.name); });

TEST_F(Messages, BangListsEveryKindUnderItsSelectorInRegistryOrder) {
    make(Which::probe);
    // Moves one cell off its starting value, so the listing must read live values: in the reply
    // for /probe/meter the first number becomes -1.5 and the next stays 0.
    probe(box).cells[6] = -1.5f;
    standin::send(box, &s_bang, {});
    // Checked before the replies are indexed; the probe has ten controls and gives one reply for
    // each.
    ASSERT_EQ(replies().size(), 10u);
    expect_reply(replies()[0], box, "button",
                 {sym("/probe/button"), num(0), num(0), num(0), num(1), num(1)});
    expect_reply(replies()[1], box, "checkbox",
                 {sym("/probe/toggle"), num(0), num(0), num(0), num(1), num(1)});
    expect_reply(replies()[2], box, "checkbox",
                 {sym("/probe/check"), num(0), num(0), num(0), num(1), num(1)});
    expect_reply(replies()[3], box, "vslider",
                 {sym("/probe/gain"), num(1), num(1), num(0), num(4), num(0.25f)});
    expect_reply(replies()[4], box, "hslider",
                 {sym("/probe/pan"), num(0.5f), num(0.5f), num(0), num(1), num(0.125f)});
    expect_reply(replies()[5], box, "nentry",
                 {sym("/probe/steps"), num(2), num(2), num(0), num(10), num(1)});
    expect_reply(replies()[6], box, "vbargraph",
                 {sym("/probe/level"), num(0), num(0), num(-1), num(1), num(0)});
    expect_reply(replies()[7], box, "hbargrap",
                 {sym("/probe/meter"), num(-1.5f), num(0), num(-2), num(2), num(0)});
    expect_reply(replies()[8], box, "button",
                 {sym("/probe/clear"), num(0), num(0), num(0), num(1), num(1)});
    expect_reply(replies()[9], box, "checkbox",
                 {sym("/probe/active"), num(0), num(0), num(0), num(1), num(1)});
}

// ------------------------------------------------------------ path forms

struct PathCase {
    // The creation argument, or null for a box without an id.
    const char* id;
    // The selector as sent, which may be a full path, a tail of one or empty.
    const char* name;
    bool matches;
};
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << (c.id ? c.id : "-") << " '" << c.name << "'";
}

class PathForms : public Messages, public testing::WithParamInterface<PathCase> {};

// Sends the same name twice, first bare as a query and then with a float as a setting, so both
// must agree on what matches. A name that matches nothing passes in silence: no reply, no console
// line and no change.
TEST_P(PathForms, QueryAndSettingReachTheControlOnlyWhenTheNameMatches) {
    const PathCase& c = GetParam();
    make_with_id(c.id);
    // A query is answered under the full path however short the name was: "fb" sent to a box with
    // the id foo gives "/foo/ombra-delay/fb".
    const std::string path = c.id ? std::string("/") + c.id + "/ombra-delay/fb" : "/ombra-delay/fb";
    feedback(box) = 0.375f;

    send(box, c.name);
    if (c.matches) {
        ASSERT_EQ(replies().size(), 1u);
        expect_reply(replies()[0], box, path.c_str(), {num(0.375f)});
    } else {
        EXPECT_TRUE(replies().empty());
    }

    // Clears the query's reply, so that the check for no replies below speaks of the setting
    // alone.
    standin::reset();
    send(box, c.name, {float_atom(0.75f)});
    // 0.375 was planted above and 0.75 sent. Both are exact in binary, so plain equality tells a
    // stored value from an untouched one.
    EXPECT_EQ(feedback(box), c.matches ? 0.75f : 0.375f);
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(console().empty());
}

// These names are the empty one, the whole path, or a tail of it that starts just after a "/". For
// "/a/b/ombra-delay/fb" the tail "b/ombra-delay/fb" follows a slash and matches, although it
// starts inside the id.
INSTANTIATE_TEST_SUITE_P(Matching, PathForms,
                         testing::Values(PathCase{nullptr, "fb", true},
                                         PathCase{nullptr, "ombra-delay/fb", true},
                                         PathCase{nullptr, "/ombra-delay/fb", true},
                                         PathCase{nullptr, "", true}, PathCase{"foo", "fb", true},
                                         PathCase{"foo", "ombra-delay/fb", true},
                                         PathCase{"foo", "foo/ombra-delay/fb", true},
                                         PathCase{"foo", "/foo/ombra-delay/fb", true},
                                         // An id is a prefix of the path as it is.
                                         PathCase{"a/b", "b/ombra-delay/fb", true},
                                         PathCase{"a/b", "a/b/ombra-delay/fb", true},
                                         PathCase{"a/b", "/a/b/ombra-delay/fb", true}));

// Being a suffix is not enough. "/fb" and "delay/fb" both end the path, but the character before
// them is a letter or a "-", not a "/". A front part such as "/ombra-delay", a trailing slash, a
// doubled slash and another letter case fail as well.
INSTANTIATE_TEST_SUITE_P(
    NotMatching, PathForms,
    testing::Values(
        PathCase{nullptr, "/fb", false}, PathCase{nullptr, "b", false},
        PathCase{nullptr, "delay/fb", false}, PathCase{nullptr, "a-delay/fb", false},
        PathCase{nullptr, "ombra-delay", false}, PathCase{nullptr, "/ombra-delay", false},
        PathCase{nullptr, "FB", false}, PathCase{nullptr, "fb/", false},
        PathCase{nullptr, "/ombra-delay/fb/", false}, PathCase{nullptr, "ombra-delay/f", false},
        PathCase{nullptr, "//ombra-delay/fb", false}, PathCase{"foo", "/ombra-delay/fb", false},
        PathCase{"foo", "oo/ombra-delay/fb", false}, PathCase{"foo", "/fb", false},
        PathCase{"a/b", "/b/ombra-delay/fb", false}, PathCase{"a/b", "a-b/ombra-delay/fb", false}));

// The listing gives this control the numbers 0, 1 and 0.001 after its first two values, yet 5, -1
// and 1e30 are neither clamped nor is 0.0004 rounded: the float arrives in the cell as sent.
TEST_F(Messages, SettingsAreStoredUnchanged) {
    make(Which::external);
    for (float v : {0.5f, 5.0f, -1.0f, 0.0004f, 1e30f}) {
        send(box, "fb", {float_atom(v)});
        EXPECT_EQ(feedback(box), v);
    }
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(console().empty());
}

// The empty name matches every path, so one message queries or sets the whole probe. The replies
// come in the same order as the listing, under paths instead of type selectors.
TEST_F(Messages, EmptyNameAddressesEveryControl) {
    make(Which::probe);
    send(box, "");
    ASSERT_EQ(replies().size(), 10u);
    expect_reply(replies()[3], box, "/probe/gain", {num(1)});
    expect_reply(replies()[8], box, "/probe/clear", {num(0)});
    expect_reply(replies()[9], box, "/probe/active", {num(0)});
    standin::reset();
    send(box, "", {float_atom(0.5f)});
    const probe_processor& p = probe(box);
    EXPECT_EQ(p.gain, 0.5f);
    EXPECT_EQ(p.flag, 0.5f);
    EXPECT_EQ(p.wipe, 0.5f);
    // Covers the cell behind /probe/meter too: a bargraph's value can be set by message like the
    // others.
    for (float c : p.cells) EXPECT_EQ(c, 0.5f);
    EXPECT_EQ(ombra(box)->active, 1); // the controls handled it
    EXPECT_TRUE(replies().empty());
}

// ------------------------------------------------------------------ errors

struct ErrorCase {
    const char* name;
    // Null for no id; otherwise it also appears in the label of the expected line.
    const char* id;
    const char* selector;
    std::vector<t_atom> args;
    // The whole console text, compared exactly.
    const char* line;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class Errors : public Messages, public testing::WithParamInterface<ErrorCase> {};

// A name that matches a control but brings two atoms or a symbol gives one error line, unlike an
// unknown name, which is ignored. Value, active state and fade must come through untouched.
TEST_P(Errors, WrongArgumentsArePostedWithLabelAndSelectorAndSetNothing) {
    const ErrorCase& c = GetParam();
    make_with_id(c.id);
    // A value other than the starting 0, so that a cell wrongly reset would show.
    feedback(box) = 0.25f;
    const int active = ombra(box)->active;
    send(box, c.selector, c.args);
    ASSERT_EQ(console().size(), 1u);
    EXPECT_EQ(console()[0].kind, standin::ConsoleKind::error);
    // The error carries the box's object, which ties the console line to that box.
    EXPECT_EQ(console()[0].object, box->object);
    EXPECT_EQ(console()[0].text, c.line);
    EXPECT_EQ(feedback(box), 0.25f);
    EXPECT_EQ(ombra(box)->active, active);
    EXPECT_EQ(ombra(box)->fade_left, 0);
    EXPECT_TRUE(replies().empty());
}

// The line repeats the selector as it was sent, not the path it matched: "ombra-delay/fb" stays
// without "/foo" in front. With an empty selector the text therefore ends in the space after the
// colon.
INSTANTIATE_TEST_SUITE_P(
    BadArguments, Errors,
    testing::Values(ErrorCase{"twoFloats",
                              nullptr,
                              "fb",
                              {float_atom(1), float_atom(2)},
                              "[ombra] ombra_delay~: bad control argument: fb"},
                    ErrorCase{"symbol",
                              nullptr,
                              "fb",
                              {symbol_atom("x")},
                              "[ombra] ombra_delay~: bad control argument: fb"},
                    ErrorCase{"withIdSelectorNotPath",
                              "foo",
                              "ombra-delay/fb",
                              {symbol_atom("x")},
                              "[ombra] ombra_delay~ foo: bad control argument: ombra-delay/fb"},
                    ErrorCase{"emptySelector",
                              nullptr,
                              "",
                              {float_atom(1), float_atom(2)},
                              "[ombra] ombra_delay~: bad control argument: "}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// An empty name reaches ten controls and each refuses the symbol by itself, so the same line is
// posted ten times. None of the lines says which control it came from, since they show the sent
// selector.
TEST_F(Messages, OneErrorPerMatchingControl) {
    make(Which::probe, {symbol_atom("p")});
    send(box, "", {symbol_atom("x")});
    ASSERT_EQ(console().size(), 10u);
    for (const standin::ConsoleLine& line : console())
        EXPECT_EQ(line.text, "[ombra] ombra_delay~ p: bad control argument: ");
    // Still the value the probe starts with.
    EXPECT_EQ(probe(box).gain, 1.0f);
}

// ------------------------------------------------------------------ active

struct ActiveCase {
    const char* name;
    const char* selector;
    std::vector<t_atom> args;
    int active; // afterwards
    bool fades; // a switch of regime: fade_left becomes fade_blocks
};
void PrintTo(const ActiveCase& c, std::ostream* os) { *os << c.name; }

class Active : public Messages, public testing::WithParamInterface<ActiveCase> {};

// A new box has active 1, so a case fades when its value turns that into 0. The query at the end
// must work after refused arguments too.
TEST_P(Active, SetsTheStateAndStartsAFadeOnlyOnASwitch) {
    const ActiveCase& c = GetParam();
    make(Which::external);
    send(box, c.selector, c.args);
    EXPECT_EQ(ombra(box)->active, c.active);
    // No chain is built here, so no block counts the fade down between the message and this check.
    EXPECT_EQ(ombra(box)->fade_left, c.fades ? 68 : 0);
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(console().empty());
    send(box, "active");
    ASSERT_EQ(replies().size(), 1u);
    // The reply's selector is the bare word "active", without a path or id in front, and its
    // number is the stored integer: after 0.9 it is 0.
    expect_reply(replies()[0], box, "active", {num(static_cast<float>(c.active))});
}

// The float is cut towards zero, so 0.9 and -0.5 both become 0 and switch the box off. 2 and
// INT_MIN are nonzero like the 1 before them, so the state changes without a fade. Two floats, a
// symbol, "Active" and "/active" are ignored without a console line, where a control would post an
// error.
INSTANTIATE_TEST_SUITE_P(
    Values, Active,
    testing::Values(ActiveCase{"zero", "active", {float_atom(0)}, 0, true},
                    ActiveCase{"pointNine", "active", {float_atom(0.9f)}, 0, true},
                    ActiveCase{"minusPointFive", "active", {float_atom(-0.5f)}, 0, true},
                    ActiveCase{"two", "active", {float_atom(2)}, 2, false},
                    ActiveCase{"oneAgain", "active", {float_atom(1)}, 1, false},
                    ActiveCase{"tooLarge", "active", {float_atom(1e12f)}, INT_MIN, false},
                    ActiveCase{"twoFloats", "active", {float_atom(0), float_atom(0)}, 1, false},
                    ActiveCase{"symbol", "active", {symbol_atom("off")}, 1, false},
                    ActiveCase{"otherCase", "Active", {float_atom(0)}, 1, false},
                    ActiveCase{"withSlash", "/active", {float_atom(0)}, 1, false}),
    [](const testing::TestParamInfo<ActiveCase>& info) { return std::string(info.param.name); });

TEST_F(Messages, UnknownSelectorsAreIgnoredWithoutAWord) {
    make(Which::external);
    // "activ" and "actives" show that the selector is compared whole, not by a prefix. Each name
    // goes out bare and with a 0, which would switch the box off if it were taken for "active".
    for (const char* s : {"foo", "activ", "actives", "float", "list"}) {
        send(box, s);
        send(box, s, {float_atom(0)});
    }
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(console().empty());
    EXPECT_EQ(ombra(box)->active, 1);
    EXPECT_EQ(ombra(box)->fade_left, 0);
}

// Controls are tried before the box's own "active". The 0 sent first would start a fade if it
// reached the box, so active 1 and fade_left 0 at the end prove that it did not.
TEST_F(Messages, AControlNamedActiveTakesTheMessage) {
    make(Which::probe);
    send(box, "active", {float_atom(0)});
    EXPECT_EQ(probe(box).flag, 0.0f);
    // The flag starts at 0, so this 1 is what shows that the message really writes the cell.
    send(box, "active", {float_atom(1)});
    EXPECT_EQ(probe(box).flag, 1.0f);
    EXPECT_EQ(ombra(box)->active, 1);
    EXPECT_EQ(ombra(box)->fade_left, 0);
    send(box, "active");
    ASSERT_EQ(replies().size(), 1u);
    // Answered under the control's path, where the box's own state would answer as plain "active".
    expect_reply(replies()[0], box, "/probe/active", {num(1)});
}

// A control named "clear" shadows the message: its cell takes the value, a
// query replies it, and no channel's processor starts again.
TEST_F(Messages, AControlNamedClearTakesTheMessage) {
    make(Which::probe);
    Chain chain(2, 2, 64, 44100);
    ASSERT_TRUE(chain.build(box));
    // Gives the processor a history to lose: three blocks of 64 make the 192 frames checked below.
    for (int b = 0; b < 3; ++b) chain.block();
    send(box, "clear", {float_atom(1)});
    send(box, "clear");
    EXPECT_EQ(probe(box).wipe, 1.0f);
    EXPECT_EQ(probe(box).frames, 3 * 64) << "the processor was not initialised again";
    ASSERT_EQ(replies().size(), 1u);
    expect_reply(replies()[0], box, "/probe/clear", {num(1)});
    EXPECT_TRUE(console().empty());
}

// A reply is delivered synchronously; a patch may answer it at once.
TEST_F(Messages, ARepliedMessageMayReenterTheBox) {
    // The handler runs inside the scan that the empty query started, so the nested message enters
    // the box before the outer one has finished.
    make(Which::probe);
    int nested = 0;
    standin::on_message([&](const standin::MessageRecord& m) {
        // The selector is tested first, so nested counts the gain replies alone, and the message
        // goes out on the first of them. Setting pan gives no reply, so the handler is not entered
        // again from within itself.
        if (m.selector == gensym("/probe/gain") && nested++ == 0)
            send(box, "pan", {float_atom(0.25f)});
    });
    send(box, "");
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(probe(box).cells[3], 0.25f);
    ASSERT_EQ(replies().size(), 10u); // the scan went on after the nested call
    // Pan comes just after gain in the order, and its value is read when its turn comes: the reply
    // shows the 0.25 set meanwhile, not the 0.5 it starts with.
    expect_reply(replies()[4], box, "/probe/pan", {num(0.25f)});
}

} // namespace

// Pd's float size: a patch leaves the same state in single- and in
// double-precision Pd. Every float that reaches the box by message, creation
// argument or the host's rate is rounded to float first, as single-precision
// Pd would have read it, and then used as there; replies carry the float
// values, widened. The same table runs in both forms of the stand-in: where
// t_float is a float, the literals below are rounded when the atom is made.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "host.h"
#include "ombra_delay.h"

namespace {

using standin::float_atom;

struct ActiveCase {
    const char* name;
    double sent;
    int active; // what single-precision Pd leaves: the float's truncation
};
void PrintTo(const ActiveCase& c, std::ostream* os) { *os << c.name; }

class ActiveRounding : public testing::TestWithParam<ActiveCase> {};

TEST_P(ActiveRounding, TheFloatIsTruncatedAndRepliedWidened) {
    const ActiveCase& c = GetParam();
    standin::reset();
    standin::Box* box = make_box(Which::external);
    ASSERT_TRUE(box && box->object);
    send(box, "active", {float_atom(static_cast<t_float>(c.sent))});
    EXPECT_EQ(ombra(box)->active, c.active);
    // Only a switch of regime fades: from processing to bypass.
    EXPECT_EQ(ombra(box)->fade_left > 0, c.active == 0);
    standin::reset();
    send(box, "active");
    ASSERT_EQ(standin::record().messages.size(), 1u);
    const t_atom& reply = standin::record().messages[0].atoms.at(0);
    EXPECT_EQ(reply.a_w.w_float, static_cast<t_float>(c.active));
    standin::destroy(box);
}

INSTANTIATE_TEST_SUITE_P(Values, ActiveRounding,
                         testing::Values(ActiveCase{"justBelowOne", 0.99999999, 1},
                                         ActiveCase{"justAboveMinusOne", -0.99999999, -1},
                                         ActiveCase{"justBelowTwo", 1.99999999, 2},
                                         ActiveCase{"pointNine", 0.9, 0},
                                         ActiveCase{"beyondFloat", 1e39, INT32_MIN},
                                         ActiveCase{"farBeyondFloat", 1e300, INT32_MIN},
                                         ActiveCase{"farBelowFloat", -1e300, INT32_MIN},
                                         ActiveCase{"infinity", HUGE_VAL, INT32_MIN},
                                         ActiveCase{"minusInfinity", -HUGE_VAL, INT32_MIN},
                                         ActiveCase{"notANumber", NAN, INT32_MIN}),
                         [](const testing::TestParamInfo<ActiveCase>& info) {
                             return std::string(info.param.name);
                         });

// The same bits: NaN is NaN, and -0 is not 0.
template <typename T> bool same_bits(T a, T b) {
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c): the bits
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// "fb" stores the float; its reply and the listing carry it widened. Doubles
// beyond the float range, non-finite ones and those too small for a float
// are stored as the float they round to, unclamped.
TEST(ControlRounding, FbStoresTheFloatAndRepliesItWidened) {
    struct Sent {
        double value;
        float stored;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Sent cases[] = {{0.1, 0.1f},
                          {1.0 / 3.0, 1.0f / 3.0f},
                          {0.4999999999, 0.5f},
                          {1e39, inf},
                          {1e-50, 0.0f},
                          {1e300, inf},
                          {-1e300, -inf},
                          {HUGE_VAL, inf},
                          {-HUGE_VAL, -inf},
                          {-1e-300, -0.0f},
                          {NAN, std::numeric_limits<float>::quiet_NaN()}};
    standin::reset();
    standin::Box* box = make_box(Which::external);
    ASSERT_TRUE(box && box->object);
    auto* p = static_cast<ombra_delay*>(ombra(box)->processor);
    for (const Sent& c : cases) {
        send(box, "fb", {float_atom(static_cast<t_float>(c.value))});
        EXPECT_TRUE(same_bits(p->feedback, c.stored)) << c.value << ": " << p->feedback;
        standin::reset();
        send(box, "fb");
        send(box, "bang");
        ASSERT_EQ(standin::record().messages.size(), 2u);
        EXPECT_TRUE(same_bits(standin::record().messages[0].atoms.at(0).a_w.w_float,
                              static_cast<t_float>(c.stored)))
            << c.value;
        const std::vector<t_atom>& listing = standin::record().messages[1].atoms;
        ASSERT_EQ(listing.size(), 6u);
        EXPECT_TRUE(same_bits(listing[1].a_w.w_float, static_cast<t_float>(c.stored))) << c.value;
        // The step of "fb" is the float 0.001, widened: 0.0010000000474974513.
        EXPECT_EQ(listing[5].a_w.w_float, static_cast<t_float>(0.001f));
    }
    standin::destroy(box);
}

// The creation rate and the host's rate are rounded to float, then truncated.
TEST(RateRounding, CreationAndHostRatesAreReadAsFloats) {
    standin::reset();
    standin::Box* given =
        make_box(Which::external, {float_atom(static_cast<t_float>(47999.9999999))});
    ASSERT_TRUE(given && given->object);
    EXPECT_EQ(ombra(given)->sample_rate, 48000);
    EXPECT_EQ(ombra(given)->fade_blocks, 75);
    standin::destroy(given);

    // A rate that is no float, or none that fits: the box waits for the host's.
    for (const double rate :
         {1e300, -1e300, static_cast<double>(HUGE_VAL), static_cast<double>(NAN)}) {
        standin::Box* unusable =
            make_box(Which::external, {float_atom(static_cast<t_float>(rate))});
        ASSERT_TRUE(unusable && unusable->object) << rate;
        EXPECT_EQ(ombra(unusable)->sample_rate, INT32_MIN) << rate;
        EXPECT_EQ(ombra(unusable)->fade_blocks, 68) << rate;
        Chain at_host(3, 1, 64, 44100);
        ASSERT_TRUE(at_host.build(unusable));
        EXPECT_EQ(ombra(unusable)->sample_rate, 44100) << rate;
        EXPECT_EQ(static_cast<ombra_delay*>(ombra(unusable)->processor)->rate, 44100) << rate;
        standin::destroy(unusable);
    }

    standin::Box* adopting = make_box(Which::external);
    ASSERT_TRUE(adopting && adopting->object);
    Chain chain(3, 1, 64, 44100);
    chain.array()[0]->s_sr = static_cast<t_float>(47999.9999999);
    ASSERT_TRUE(chain.build(adopting));
    EXPECT_EQ(ombra(adopting)->sample_rate, 48000);
    EXPECT_EQ(static_cast<ombra_delay*>(ombra(adopting)->processor)->rate, 48000);
    standin::destroy(adopting);
}

#if PD_FLOATSIZE == 64 && defined(OMBRA_HOST_AVX)
// The conversions chosen at load against the plain loops, over every length
// around the vector width and values where rounding matters: ties between two
// floats, the range's edges, denormals, infinities and NaN.
TEST(Conversions, VectorFormsGiveThePlainLoopsBits) {
    if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "no AVX on this CPU";
    const double tie = 1.0 + std::ldexp(1.0, -24); // halfway between two floats
    const double specials[] = {0.1,
                               -0.1,
                               tie,
                               -tie,
                               1.0 + 3 * std::ldexp(1.0, -24),
                               FLT_MAX * 1.0000001,
                               -static_cast<double>(FLT_MAX),
                               1e-40,
                               -1e-46,
                               std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(),
                               -0.0,
                               65535.99999999,
                               2.9999999999};
    std::vector<double> wide(90);
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = specials[i % (sizeof specials / sizeof specials[0])] *
                  (1 + static_cast<double>(i) * 1e-3);
    for (int n = 0; n <= 70; ++n) {
        std::vector<float> plain(80, -1.0f), vector(80, -1.0f);
        host_samples::detail::round_portable(plain.data(), wide.data(), n);
        host_samples::detail::round_avx(vector.data(), wide.data(), n);
        EXPECT_EQ(0, std::memcmp(plain.data(), vector.data(), sizeof(float) * plain.size())) << n;
        std::vector<double> back_plain(80, -1.0), back_vector(80, -1.0);
        host_samples::detail::widen_portable(back_plain.data(), plain.data(), n);
        host_samples::detail::widen_avx(back_vector.data(), plain.data(), n);
        EXPECT_EQ(0, std::memcmp(back_plain.data(), back_vector.data(),
                                 sizeof(double) * back_plain.size()))
            << n;
        // Three inputs at once, of one length (one loop) and of two lengths,
        // the odd one in each place.
        for (int odd = 0; odd < 3; ++odd) {
            for (int other : {n, n / 2}) {
                constexpr size_t room = 80; // floats for each input
                std::vector<float> one(3 * room, -1.0f), all(3 * room, -1.0f);
                std::vector<host_samples::rounded_input> in(3);
                for (size_t k = 0; k < 3; ++k)
                    in[k] = {wide.data() + k, one.data() + room * k,
                             static_cast<int>(k) == odd ? other : n};
                host_samples::detail::round_all_portable(in.data(), 3);
                for (size_t k = 0; k < 3; ++k) in[k].to = all.data() + room * k;
                host_samples::detail::round_all_avx(in.data(), 3);
                EXPECT_EQ(0, std::memcmp(one.data(), all.data(), sizeof(float) * one.size()))
                    << n << " " << other << " " << odd;
            }
        }
        // The samples past n are untouched; those before it are all written.
        EXPECT_EQ(vector[static_cast<size_t>(n)], -1.0f) << n;
        EXPECT_EQ(back_vector[static_cast<size_t>(n)], -1.0) << n;
        for (int i = 0; i < n; ++i) {
            const double w = wide[static_cast<size_t>(i)];
            if (!std::isnan(w)) {
                EXPECT_EQ(back_vector[static_cast<size_t>(i)],
                          static_cast<double>(static_cast<float>(w)))
                    << n << " " << i;
            }
        }
    }
}
#endif

} // namespace

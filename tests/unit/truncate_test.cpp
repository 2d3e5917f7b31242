// The float-to-integer conversion shared by the processor and the Pd glue.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "truncate.h"

namespace {

TEST(Truncate, TowardZeroOrInt32MinWhenItDoesNotFit) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value;
        // INT32_MIN is ambiguous as a result: -2147483648.0 yields it as an exact conversion,
        // while NaN, the infinities and 2147483648.0 yield it because they do not fit.
        int32_t expected;
    };
    // The range applies after the fraction is dropped, so 2147483647.9 still fits and gives
    // INT32_MAX. A double holds these boundary values exactly, but floats step by 128 just below
    // 2^31 and by 256 above it, hence 2147483520 and -2147483904.
    const Case cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {5e-324, 0},
        {0.5, 0},
        {-0.5, 0},
        {0.9999999, 0},
        {2.9, 2},
        {-2.9, -2},
        {65535.0, 65535},
        {65536.5, 65536},
        {2147483647.0, INT32_MAX},
        {2147483647.9, INT32_MAX},
        {2147483648.0, INT32_MIN},
        {4294967296.0, INT32_MIN},
        {-2147483648.0, INT32_MIN},
        {-2147483648.9, INT32_MIN}, // truncates to -2^31, which fits
        {-2147483647.5, -2147483647},
        {-2147483649.0, INT32_MIN},
        {1e300, INT32_MIN},
        {-1e300, INT32_MIN},
        {inf, INT32_MIN},
        {-inf, INT32_MIN},
        {nan, INT32_MIN},
        {-nan, INT32_MIN},
        {static_cast<double>(2147483520.0f), 2147483520}, // largest float below 2^31
        {static_cast<double>(2147483648.0f), INT32_MIN},  // 2^31 as a float
        {static_cast<double>(-2147483904.0f), INT32_MIN}, // next float below -2^31
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the streamed input identifies the
    // failing row.
    for (const Case& c : cases) EXPECT_EQ(truncate_to_int32(c.value), c.expected) << c.value;
}

} // namespace

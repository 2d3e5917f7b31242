// Float-to-integer conversion shared by the processor and the Pd glue.
#pragma once

#include <cstdint>

// Truncates toward zero. A value whose truncation does not fit 32 bits, NaN
// and the infinities give INT32_MIN, where a plain cast would be undefined.
inline int32_t truncate_to_int32(double value) noexcept {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

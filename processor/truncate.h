// Float-to-integer conversion shared by the processor and the Pd glue.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

// Truncates toward zero. A value whose truncation does not fit 32 bits, NaN
// and the infinities give INT32_MIN, where a plain cast would be undefined.
// The processor calls this once per sample on signal data, so neither form
// branches on the value.

// Any target: a value that does not fit is replaced by 0 before the cast, and
// INT32_MIN is or-ed into the result.
inline int32_t truncate_to_int32_portable(double value) noexcept {
    const bool fits = (value > -2147483649.0) & (value < 2147483648.0);
    const uint64_t keep = 0 - static_cast<uint64_t>(fits);
    uint64_t raw;
    std::memcpy(&raw, &value, sizeof raw);
    raw &= keep;
    double safe;
    std::memcpy(&safe, &raw, sizeof safe);
    const uint32_t t = static_cast<uint32_t>(static_cast<int32_t>(safe));
    return static_cast<int32_t>(t | (static_cast<uint32_t>(~keep) & 0x80000000u));
}

inline int32_t truncate_to_int32(double value) noexcept {
#if defined(__SSE2__) || defined(_M_X64)
    // cvttsd2si yields 0x80000000 for every value that does not fit.
    return _mm_cvttsd_si32(_mm_set_sd(value));
#else
    return truncate_to_int32_portable(value);
#endif
}

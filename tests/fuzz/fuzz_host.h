// What the fuzzers of the Pd glue share: the class registered through the
// host stand-in, symbols made from fuzz bytes, and atoms of every type.
//
// Symbols: Pd interns every name for good, so a fuzzer that interned each
// random selector would grow without bound. The glue only ever compares a
// selector's pointer with &s_bang (and the host with its registered method
// selectors), so a name made here is interned only when it is one of those;
// every other name gets a symbol of its own that lives for one input, which
// is what interning would have given it: a unique pointer with that text.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <m_pd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "pd_standin.h"

namespace fuzz_host {

[[noreturn]] inline void fail(const char* fuzzer, const char* what) {
    (void)std::fprintf(stderr, "%s: %s\n", fuzzer, what);
    std::abort();
}

// Runs a module's setup entry point and returns the class it registered.
inline const standin::ClassRecord* register_class(void (*setup)()) {
    const size_t before = standin::record().classes.size();
    setup();
    if (standin::record().classes.size() != before + 1) return nullptr;
    return standin::record().classes.back();
}

class Symbols {
public:
    t_symbol* get(const std::string& text) {
        // Up to the first NUL, as a C string would be.
        const std::string name = text.substr(0, text.find('\0'));
        if (name == "bang" || name == "dsp" || name == "signal") return gensym(name.c_str());
        names_.push_back(name);
        symbols_.push_back(t_symbol{names_.back().c_str(), nullptr, nullptr});
        return &symbols_.back();
    }

private:
    std::deque<std::string> names_;
    std::deque<t_symbol> symbols_;
};

inline float any_float(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0: return NAN;
    case 1: return INFINITY;
    case 2: return -INFINITY;
    case 3: return 1e-40f; // subnormal
    case 4: return 3.4e38f;
    case 5: {
        const uint32_t bits = in.ConsumeIntegral<uint32_t>();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    case 6: return static_cast<float>(in.ConsumeIntegralInRange(-3, 3)) * 0.5f;
    default: return in.ConsumeFloatingPoint<float>();
    }
}

// A number of a message or a sample: any float, and where Pd's floats are
// doubles (Pd64), doubles that no float holds too: between two floats, beyond
// their range, or below their smallest.
inline t_float any_number(FuzzedDataProvider& in) {
#if PD_FLOATSIZE == 64
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: return 0.1;
    case 1: return 16777217.0; // 2^24 + 1
    case 2: return in.ConsumeBool() ? 1e300 : -1e-300;
    case 3: {
        const uint64_t bits = in.ConsumeIntegral<uint64_t>();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    default: break;
    }
#endif
    return any_float(in);
}

// Text for a name: empty, very long, with slashes and bytes above 127.
inline std::string any_text(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: return std::string();
    case 1: return std::string(in.ConsumeIntegralInRange<size_t>(1, 5000), '/');
    case 2: {
        std::string s(in.ConsumeIntegralInRange<size_t>(200, 4000), 'a');
        for (size_t i = 0; i < s.size(); i += 7) s[i] = static_cast<char>(0x80 | (i & 0x7f));
        return s;
    }
    default: return in.ConsumeRandomLengthString(96);
    }
}

// One atom of any type Pd defines, or beyond them.
inline t_atom any_atom(FuzzedDataProvider& in, Symbols& symbols) {
    t_atom a;
    std::memset(&a, 0, sizeof a);
    const int pick = in.ConsumeIntegralInRange(0, 15);
    if (pick <= 5) {
        a.a_type = pick == 5 ? A_DEFFLOAT : A_FLOAT;
        a.a_w.w_float = any_number(in);
    } else if (pick <= 9) {
        a.a_type = pick == 9 ? A_DEFSYM : A_SYMBOL;
        a.a_w.w_symbol = symbols.get(any_text(in));
    } else {
        a.a_type = static_cast<t_atomtype>(in.ConsumeIntegralInRange(0, 14));
        if (a.a_type == A_DOLLSYM || a.a_type == A_SYMBOL || a.a_type == A_DEFSYM)
            a.a_w.w_symbol = symbols.get(any_text(in));
        else if (a.a_type == A_FLOAT || a.a_type == A_DEFFLOAT)
            a.a_w.w_float = any_number(in);
        else
            a.a_w.w_index = in.ConsumeIntegral<int>();
    }
    return a;
}

inline std::vector<t_atom> any_atoms(FuzzedDataProvider& in, Symbols& symbols, int most) {
    // Mostly none or one, the counts the protocol tells apart.
    int count = in.ConsumeIntegralInRange(0, 7);
    if (count > 3) count = count == 7 ? in.ConsumeIntegralInRange(2, most) : count - 3;
    if (count > 1) count = in.ConsumeIntegralInRange(0, 2) == 0 ? count : 1;
    std::vector<t_atom> atoms;
    for (int i = 0; i < count && in.remaining_bytes() > 0; ++i)
        atoms.push_back(any_atom(in, symbols));
    return atoms;
}

// Equal bit patterns: NaN payloads and the sign of zero count.
inline uint32_t bits_of(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
inline bool same_bits(float a, float b) { return bits_of(a) == bits_of(b); }
// NOLINTNEXTLINE(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c): the bits
inline bool same_sample(t_sample a, t_sample b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A host sample as the box computes with it: rounded to float (nothing
// changes where Pd's samples are floats).
inline t_sample as_box_reads(t_sample v) { return static_cast<t_sample>(static_cast<float>(v)); }

inline int32_t truncate(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

} // namespace fuzz_host

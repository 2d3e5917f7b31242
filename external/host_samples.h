// The host's signal vectors as the processor's floats: the one place that
// knows what a Pd sample is. In Pd's single-precision builds a sample is a
// float, so a view is the host's own memory: nothing is converted or copied.
#pragma once

#include <m_pd.h>

#include <cstddef>

static_assert(sizeof(t_sample) == sizeof(float), "a Pd sample is a float in this build");

namespace host_samples {

// Channel c of a signal, n samples long. A signal's channels lie one after
// another in its vector, in both layouts of Pd's signal record.
inline float* channel(const t_signal* s, int c, int n) {
    return s->s_vec + static_cast<std::ptrdiff_t>(c) * n;
}

} // namespace host_samples

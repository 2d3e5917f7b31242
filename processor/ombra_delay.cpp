#include "ombra_delay.h"

#include <algorithm>
#include <iterator>

#include "truncate.h"

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

void ombra_delay::buildUserInterface(UI* ui) {
    ui->openVerticalBox("ombra_delay");
    ui->addVerticalSlider("fb", &feedback, 0.0f, 0.0f, 1.0f, 0.001f);
    ui->closeBox();
}

void ombra_delay::instanceInit(int sample_rate) {
    rate = sample_rate;
    write_pos = 0;
    std::fill(std::begin(delay_line), std::end(delay_line), 0.0f);
    feedback = 0.0f;
    delayed_now = 0.0f;
    delayed_prev = 0.0f;
}

namespace {

// Asks for the ring lines that the next block of the same length will write.
// With many boxes every box runs again only after all the others, and the
// lines it writes next were last touched 65536 samples ago, long out of the
// cache: without this they would arrive one miss at a time. A hint with no
// effect on any value, one per cache line whatever the data. Always inlined: a
// function made only of prefetches counts as pure to the compiler, and its
// calls would be dropped.
__attribute__((always_inline)) inline void prefetch_next_block(const ombra_delay& p, int count) {
#if defined(__SSE__) || defined(_M_X64)
    constexpr int floats_per_line = 16;
    const uint32_t next = static_cast<uint32_t>(p.write_pos) + 1;
    for (int k = 0; k < count; k += floats_per_line) {
        const uint32_t slot = (next + static_cast<uint32_t>(k)) & ombra_delay::ring_mask;
        _mm_prefetch(reinterpret_cast<const char*>(p.delay_line + slot), _MM_HINT_T0);
    }
#else
    (void)p, (void)count;
#endif
}

// A block goes through one set of passes (block_passes.h), which keeps the
// ring position and the history in registers for the whole block. Inlined into
// both callers: compute() runs once per block and per box, and a call more
// would cost as much as a few samples.
__attribute__((always_inline)) inline void run_block(ombra_delay& p, const block_passes& passes,
                                                     int count, float** inputs, float** outputs) {
    if (count <= 0) return;
    ring_state state{p.delay_line, static_cast<uint32_t>(p.write_pos),
                     static_cast<double>(p.delayed_prev)};
    passes.block(inputs[0], inputs[1], inputs[2], outputs[0], count, p.feedback, state);
    p.write_pos = static_cast<int32_t>(state.pos);
    p.delayed_now = static_cast<float>(state.prev);
    p.delayed_prev = p.delayed_now;
    prefetch_next_block(p, count);
}
} // namespace

void ombra_delay::compute(int count, float** inputs, float** outputs) {
    run_block(*this, best_passes(), count, inputs, outputs);
}

void ombra_delay::computeWith(const block_passes& passes, int count, float** inputs,
                              float** outputs) {
    run_block(*this, passes, count, inputs, outputs);
}

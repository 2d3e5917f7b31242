#include "ombra_delay.h"

#include "truncate.h"

void ombra_delay::buildUserInterface(UI* ui) {
    ui->openVerticalBox("ombra_delay");
    ui->addVerticalSlider("fb", &feedback, 0.0f, 0.0f, 1.0f, 0.001f);
    ui->closeBox();
}

void ombra_delay::instanceInit(int sample_rate) {
    rate = sample_rate;
    write_pos = 0;
    for (float& slot : delay_line) slot = 0.0f;
    feedback = 0.0f;
    delayed_now = 0.0f;
    delayed_prev = 0.0f;
}

// A block goes through one set of passes (block_passes.h), which keeps the
// ring position and the history in registers for the whole block. Inlined into
// both callers: compute() runs once per block and per box, and a call more
// would cost as much as a few samples.
namespace {
__attribute__((always_inline)) inline void run_block(ombra_delay& p, const block_passes& passes,
                                                     int count, float** inputs, float** outputs) {
    if (count <= 0) return;
    ring_state state{p.delay_line, static_cast<uint32_t>(p.write_pos),
                     static_cast<double>(p.delayed_prev)};
    passes.block(inputs[0], inputs[1], inputs[2], outputs[0], count, p.feedback, state);
    p.write_pos = static_cast<int32_t>(state.pos);
    p.delayed_now = static_cast<float>(state.prev);
    p.delayed_prev = p.delayed_now;
}
} // namespace

void ombra_delay::compute(int count, float** inputs, float** outputs) {
    run_block(*this, best_passes(), count, inputs, outputs);
}

void ombra_delay::computeWith(const block_passes& passes, int count, float** inputs,
                              float** outputs) {
    run_block(*this, passes, count, inputs, outputs);
}

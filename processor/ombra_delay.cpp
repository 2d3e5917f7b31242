/*
 * Resets the ring state, exposes the feedback cell as a slider and hands each non-empty block to a
 * set of passes that advances that state.
 */
#include "ombra_delay.h"

#include <algorithm>
#include <iterator>

void ombra_delay::buildUserInterface(UI* ui) {
    ui->openVerticalBox("ombra_delay");
    ui->addVerticalSlider("fb", &feedback, 0.0f, 0.0f, 1.0f, 0.001f);
    ui->closeBox();
}

void ombra_delay::instanceInit(int sample_rate) {
    rate = sample_rate;
    // This is the latest slot written, so the first sample lands in slot 1 and a delay of 1 reads
    // the cleared slot 0.
    write_pos = 0;
    std::fill(std::begin(delay_line), std::end(delay_line), 0.0f);
    // Equals the slider's initial value; a repeated init drops any feedback set before.
    feedback = 0.0f;
    delayed_now = 0.0f;
    delayed_prev = 0.0f;
}

// A block goes through one set of passes (block_passes.h), which carries the
// ring state itself: compute() only passes the call on.
void ombra_delay::compute(int count, float** inputs, float** outputs) {
    // The passes require count >= 1; otherwise output and state stay untouched.
    if (count > 0) best_passes().block(*this, count, inputs[0], inputs[1], inputs[2], outputs[0]);
}

void ombra_delay::computeWith(const block_passes& passes, int count, float** inputs,
                              float** outputs) {
    if (count > 0) passes.block(*this, count, inputs[0], inputs[1], inputs[2], outputs[0]);
}

void ombra_delay::computeDoubles(int count, const double* x, const double* m, const double* t,
                                 double* y) {
    if (count > 0) best_passes().block_doubles(*this, count, x, m, t, y);
}

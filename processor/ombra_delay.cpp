#include "ombra_delay.h"

#include <algorithm>
#include <iterator>

#include "truncate.h"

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

void ombra_delay::compute(int count, float** inputs, float** outputs) {
    computeWith(best_passes(), count, inputs, outputs);
}

// Each chunk runs three passes: the slot conversion and the output mix are
// independent per sample and vectorise, only the recurrence is serial. Both
// expressions are evaluated in double and rounded to float once, when stored;
// the output keeps its dry-plus-wet form. A chunk ends where the ring wraps,
// so that the recurrence writes consecutive slots.
void ombra_delay::computeWith(const block_passes& passes, int count, float** inputs,
                              float** outputs) {
    if (count <= 0) return;
    const float* x = inputs[0];
    const float* mix = inputs[1];
    const float* delay = inputs[2];
    float* y = outputs[0];
    const double fb = feedback;
    uint32_t pos = static_cast<uint32_t>(write_pos);
    double prev = delayed_prev;
    for (int done = 0; done < count;) {
        const uint32_t first = (pos + 1) & ring_mask;
        int len = count - done;
        if (len > chunk_size) len = chunk_size;
        if (len > static_cast<int>(ring_size - first)) len = static_cast<int>(ring_size - first);
        passes.read_slots(delay + done, len, first, read_slots);
        prev = passes.recur(x + done, len, fb, prev, delay_line, first, read_slots, delayed);
        passes.mix(x + done, mix + done, delayed, len, y + done);
        pos = first + static_cast<uint32_t>(len) - 1;
        done += len;
    }
    write_pos = static_cast<int32_t>(pos);
    delayed_now = static_cast<float>(prev);
    delayed_prev = delayed_now;
}

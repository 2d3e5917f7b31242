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

// Both expressions are evaluated in double and rounded to float once, when
// stored; the output keeps its dry-plus-wet form.
void ombra_delay::compute(int count, float** inputs, float** outputs) {
    if (count <= 0) return;
    const float* x = inputs[0];
    const float* mix = inputs[1];
    const float* delay = inputs[2];
    float* y = outputs[0];
    const double fb = feedback;
    uint32_t pos = static_cast<uint32_t>(write_pos);
    float prev = delayed_prev;
    float now = delayed_now;
    for (int i = 0; i < count; ++i) {
        pos = (pos + 1) & ring_mask;
        delay_line[pos] = static_cast<float>(static_cast<double>(x[i]) + fb * prev);
        const uint32_t d = static_cast<uint32_t>(truncate_to_int32(delay[i]));
        now = delay_line[(pos - d) & ring_mask];
        const double m = mix[i];
        y[i] = static_cast<float>(static_cast<double>(x[i]) * (1.0 - m) +
                                  static_cast<double>(now) * m);
        prev = now;
    }
    write_pos = static_cast<int32_t>(pos);
    delayed_now = now;
    delayed_prev = prev;
}

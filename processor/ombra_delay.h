// The feedback delay processor: a 65536-sample ring inside the object, three
// inputs (signal, wet/dry mix, delay in samples), one output, one control "fb".
#pragma once

#include <cstdint>

#include "block_passes.h"
#include "dsp.h"

class ombra_delay : public dsp {
public:
    static constexpr int ring_size = 65536;
    static constexpr uint32_t ring_mask = 0xFFFF;

    int getNumInputs() override { return 3; }
    int getNumOutputs() override { return 1; }
    void buildUserInterface(UI* ui) override;
    void init(int rate) override { instanceInit(rate); }
    void compute(int count, float** inputs, float** outputs) override;
    // compute() with a given set of passes, so that tests can run each set.
    void computeWith(const block_passes& passes, int count, float** inputs, float** outputs);
    virtual void instanceInit(int rate);
    // compute() for a host whose samples are doubles (block_passes::block_doubles); y may be
    // x, m or t.
    void computeDoubles(int count, const double* x, const double* m, const double* t, double* y);

    // Fields are public so that tests can inspect the state the Pd glue drives.
    int32_t rate;
    int32_t write_pos;
    float delay_line[ring_size];
    float feedback;
    float delayed_now;
    float delayed_prev;
};

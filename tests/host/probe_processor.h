// A test-only processor with as many outputs as inputs, which the glue is
// compiled against a second time to reach its pass-through regime. It
// describes one control of every kind, and two named as the glue's messages
// "active" and "clear", which take those messages.
#pragma once

#include "dsp.h"

class probe_processor : public dsp {
public:
    static constexpr int channels = 2;

    int getNumInputs() override { return channels; }
    int getNumOutputs() override { return channels; }

    void buildUserInterface(UI* ui) override {
        ++descriptions;
        ui->openVerticalBox("probe");
        ui->addButton("button", &cells[0]);
        ui->addToggleButton("toggle", &cells[1]);
        ui->addCheckButton("check", &cells[2]);
        ui->addVerticalSlider("gain", &gain, 1.0f, 0.0f, 4.0f, 0.25f);
        ui->addHorizontalSlider("pan", &cells[3], 0.5f, 0.0f, 1.0f, 0.125f);
        ui->addNumEntry("steps", &cells[4], 2.0f, 0.0f, 10.0f, 1.0f);
        ui->addVerticalBargraph("level", &cells[5], -1.0f, 1.0f);
        ui->addHorizontalBargraph("meter", &cells[6], -2.0f, 2.0f);
        ui->addButton("clear", &wipe);
        ui->addToggleButton("active", &flag);
        ui->closeBox();
    }

    void init(int sample_rate) override {
        rate = sample_rate;
        frames = 0;
        computes = 0;
        gain = 1.0f;
        for (float& c : cells) c = 0.0f;
        cells[3] = 0.5f;
        cells[4] = 2.0f;
        flag = 0.0f;
        wipe = 0.0f;
    }

    // Output 0 mixes both inputs with a ramp over the frames run so far, so
    // a block shows whether the processor's state moved; output 1 differs.
    void compute(int count, float** inputs, float** outputs) override {
        ++computes;
        for (int i = 0; i < count; ++i) {
            const float a = inputs[0][i];
            const float b = inputs[1][i];
            const float ramp = static_cast<float>(frames + i) * 0.0009765625f;
            outputs[0][i] = a * gain + b * 0.5f + ramp;
            outputs[1][i] = b * gain - a;
        }
        frames += count;
    }

    int rate = 0;
    long frames = 0;
    int computes = 0;
    int descriptions = 0; // calls of buildUserInterface
    float gain = 1.0f;
    float cells[7] = {};
    float flag = 0.0f;
    float wipe = 0.0f;
};

// The two interfaces between a signal processor and its host: `dsp`, the block
// processor the Pd glue drives, and `UI`, the sink a processor describes its
// controls to. Operations are declared in the order of their virtual slots.
#pragma once

class UI;

class dsp {
public:
    virtual ~dsp() {}
    virtual int getNumInputs() = 0;
    virtual int getNumOutputs() = 0;
    virtual void buildUserInterface(UI* ui) = 0;
    virtual void init(int rate) = 0;
    virtual void compute(int count, float** inputs, float** outputs) = 0;
};

// A label is only valid during the call that passes it; a cell stays valid for
// the processor's whole life.
class UI {
public:
    virtual ~UI() {}
    virtual void addButton(const char* label, float* cell) = 0;
    virtual void addToggleButton(const char* label, float* cell) = 0;
    virtual void addCheckButton(const char* label, float* cell) = 0;
    virtual void addVerticalSlider(const char* label, float* cell, float init, float min, float max,
                                   float step) = 0;
    virtual void addHorizontalSlider(const char* label, float* cell, float init, float min,
                                     float max, float step) = 0;
    virtual void addNumEntry(const char* label, float* cell, float init, float min, float max,
                             float step) = 0;
    virtual void addNumDisplay(const char* label, float* cell, int precision) = 0;
    virtual void addTextDisplay(const char* label, float* cell, const char* names[], float min,
                                float max) = 0;
    virtual void addHorizontalBargraph(const char* label, float* cell, float min, float max) = 0;
    virtual void addVerticalBargraph(const char* label, float* cell, float min, float max) = 0;
    virtual void openFrameBox(const char* label) = 0;
    virtual void openTabBox(const char* label) = 0;
    virtual void openHorizontalBox(const char* label) = 0;
    virtual void openVerticalBox(const char* label) = 0;
    virtual void closeBox() = 0;
    virtual void run() = 0;
    virtual void declare(float* cell, const char* key, const char* value) {
        (void)cell;
        (void)key;
        (void)value;
    }
};

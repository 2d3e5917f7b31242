// The control registry: a `UI` sink that flattens a processor's nested
// description into a table of controls named by slash-separated paths.
#pragma once

#include <cstdint>
#include <string>

#include "dsp.h"

enum ControlType : int32_t {
    UI_BUTTON = 0,
    UI_TOGGLE_BUTTON = 1,
    UI_CHECK_BUTTON = 2,
    UI_V_SLIDER = 3,
    UI_H_SLIDER = 4,
    UI_NUM_ENTRY = 5,
    UI_V_BARGRAPH = 6,
    UI_H_BARGRAPH = 7,
};

struct ControlElement {
    int32_t type;     // a ControlType code
    char* path;       // owned (strdup); null when the copy could not be made
    float* value_ptr; // the processor's cell, not owned
    float init_value;
    float min;
    float max;
    float step;
};

class PdUI : public UI {
public:
    PdUI() : PdUI(nullptr) {}
    // The id becomes the path prefix unchanged; null gives no prefix.
    explicit PdUI(const char* id);
    ~PdUI() override;
    PdUI(const PdUI&) = delete;
    PdUI& operator=(const PdUI&) = delete;

    void addButton(const char* label, float* cell) override;
    void addToggleButton(const char* label, float* cell) override;
    void addCheckButton(const char* label, float* cell) override;
    void addVerticalSlider(const char* label, float* cell, float init, float min, float max,
                           float step) override;
    void addHorizontalSlider(const char* label, float* cell, float init, float min, float max,
                             float step) override;
    void addNumEntry(const char* label, float* cell, float init, float min, float max,
                     float step) override;
    void addNumDisplay(const char* label, float* cell, int precision) override;
    void addTextDisplay(const char* label, float* cell, const char* names[], float min,
                        float max) override;
    void addHorizontalBargraph(const char* label, float* cell, float min, float max) override;
    void addVerticalBargraph(const char* label, float* cell, float min, float max) override;
    void openFrameBox(const char* label) override;
    void openTabBox(const char* label) override;
    void openHorizontalBox(const char* label) override;
    void openVerticalBox(const char* label) override;
    void closeBox() override;
    void run() override;

    // Read directly by the Pd glue; only the registry writes them.
    int32_t element_count;
    ControlElement* elements;
    std::string box_path;

private:
    void addControl(ControlType type, const char* label, float* cell, float init, float min,
                    float max, float step);
    void openBox(const char* label);
};

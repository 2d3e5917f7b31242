/*
 * Flattens the nested calls of a processor's description into a table of controls. Opening a box
 * appends its mangled label to box_path and closing one cuts it off, so a control's path depends
 * on the boxes open when it is added. Controls are recorded through addControl, which stores the
 * cell's pointer and not its value.
 */
#include "PdUI.h"

#include <cstdlib>
#include <cstring>

#include "paths.h"

using ombra_paths::mangle;
using ombra_paths::pathcat;

PdUI::PdUI(const char* id) : element_count(0), elements(nullptr), box_path(id ? id : "") {}

PdUI::~PdUI() {
    // The paths come from strdup, so they are freed one by one before the table that holds them;
    // free accepts a null path.
    for (int32_t i = 0; i < element_count; ++i) std::free(elements[i].path);
    std::free(elements);
}

// A failed growth drops the control and leaves the table as it was; a failed
// path copy still records the control, with a null path.
void PdUI::addControl(ControlType type, const char* label, float* cell, float init, float min,
                      float max, float step) {
    // The result stays apart from elements, since a failed realloc returns null but leaves the old
    // block allocated.
    void* grown =
        std::realloc(elements, sizeof(ControlElement) * (static_cast<size_t>(element_count) + 1));
    if (grown == nullptr) return;
    elements = static_cast<ControlElement*>(grown);
    // With box_path "osc/ombra-delay" and label "fb" this gives "/osc/ombra-delay/fb".
    const std::string path = pathcat(box_path, mangle(label));
    elements[element_count] =
        ControlElement{type, strdup(path.c_str()), cell, init, min, max, step};
    ++element_count;
}

void PdUI::addButton(const char* label, float* cell) {
    addControl(UI_BUTTON, label, cell, 0.0f, 0.0f, 1.0f, 1.0f);
}

void PdUI::addToggleButton(const char* label, float* cell) {
    addControl(UI_TOGGLE_BUTTON, label, cell, 0.0f, 0.0f, 1.0f, 1.0f);
}

void PdUI::addCheckButton(const char* label, float* cell) {
    addControl(UI_CHECK_BUTTON, label, cell, 0.0f, 0.0f, 1.0f, 1.0f);
}

void PdUI::addVerticalSlider(const char* label, float* cell, float init, float min, float max,
                             float step) {
    addControl(UI_V_SLIDER, label, cell, init, min, max, step);
}

void PdUI::addHorizontalSlider(const char* label, float* cell, float init, float min, float max,
                               float step) {
    addControl(UI_H_SLIDER, label, cell, init, min, max, step);
}

void PdUI::addNumEntry(const char* label, float* cell, float init, float min, float max,
                       float step) {
    addControl(UI_NUM_ENTRY, label, cell, init, min, max, step);
}

void PdUI::addNumDisplay(const char*, float*, int) {}

void PdUI::addTextDisplay(const char*, float*, const char*[], float, float) {}

// A bargraph has no initial value or step, so both are stored as 0.
void PdUI::addHorizontalBargraph(const char* label, float* cell, float min, float max) {
    addControl(UI_H_BARGRAPH, label, cell, 0.0f, min, max, 0.0f);
}

void PdUI::addVerticalBargraph(const char* label, float* cell, float min, float max) {
    addControl(UI_V_BARGRAPH, label, cell, 0.0f, min, max, 0.0f);
}

// box_path stays unnormalised; pathcat canonicalises each control's path.
void PdUI::openBox(const char* label) {
    // A label without alphanumerics still adds its slash after a non-empty path: "osc" becomes
    // "osc/", and closeBox restores "osc".
    if (!box_path.empty()) box_path += '/';
    box_path += mangle(label);
}

void PdUI::openFrameBox(const char* label) { openBox(label); }
void PdUI::openTabBox(const char* label) { openBox(label); }
void PdUI::openHorizontalBox(const char* label) { openBox(label); }
void PdUI::openVerticalBox(const char* label) { openBox(label); }

// Unbalanced closes eat into the id: its last component, or all of it.
void PdUI::closeBox() {
    // mangle never yields a slash, so the last one is where the innermost box was joined.
    const std::string::size_type slash = box_path.rfind('/');
    if (slash == std::string::npos)
        box_path.clear();
    else
        box_path.erase(slash);
}

void PdUI::run() {}

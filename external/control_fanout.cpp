/*
 * Matches the controls of a box's further processors to those of its first by the order in which
 * buildUserInterface describes them, since each processor has cells at addresses of its own. One
 * walk over the first processor turns the registry's cell addresses into positions, and a walk
 * over another processor turns those positions back into that one's cells. The positions therefore
 * have to be found before any cells are collected, and both processors must describe their
 * controls in the same order. After that, values are copied or written by registry index, with no
 * further walk.
 */
#include "control_fanout.h"

#include <cstdint>

namespace {

// A walk of a processor's description that sees only its cells, each with its
// position in the order described.
class cell_walk : public UI {
public:
    void addButton(const char*, float* cell) override { next(cell); }
    void addToggleButton(const char*, float* cell) override { next(cell); }
    void addCheckButton(const char*, float* cell) override { next(cell); }
    void addVerticalSlider(const char*, float* cell, float, float, float, float) override {
        next(cell);
    }
    void addHorizontalSlider(const char*, float* cell, float, float, float, float) override {
        next(cell);
    }
    void addNumEntry(const char*, float* cell, float, float, float, float) override { next(cell); }
    void addNumDisplay(const char*, float* cell, int) override { next(cell); }
    void addTextDisplay(const char*, float* cell, const char*[], float, float) override {
        next(cell);
    }
    void addHorizontalBargraph(const char*, float* cell, float, float) override { next(cell); }
    void addVerticalBargraph(const char*, float* cell, float, float) override { next(cell); }
    // Boxes carry no cell and so take up no position.
    void openFrameBox(const char*) override {}
    void openTabBox(const char*) override {}
    void openHorizontalBox(const char*) override {}
    void openVerticalBox(const char*) override {}
    void closeBox() override {}
    void run() override {}

protected:
    virtual void seen(int position, float* cell) = 0;

private:
    int position_ = 0;
    // Counts a null cell too, so that the positions after it stay the same in every walk.
    void next(float* cell) { seen(position_++, cell); }
};

// The position of each registry element's cell, the first where one cell is
// described twice.
class position_walk : public cell_walk {
public:
    position_walk(const PdUI& registry, int* positions)
        : registry_(registry), positions_(positions) {
        for (int32_t e = 0; e < registry.element_count; ++e) positions[e] = -1;
    }

private:
    void seen(int position, float* cell) override {
        // No break at a match: elements may share a cell. With elements on cells A, B, A,
        // described in that order, the positions become 0, 1, 0.
        for (int32_t e = 0; e < registry_.element_count; ++e)
            if (positions_[e] < 0 && cell && registry_.elements[e].value_ptr == cell)
                positions_[e] = position;
    }
    const PdUI& registry_;
    int* positions_;
};

// The cell at each registry element's position.
class collect_walk : public cell_walk {
public:
    collect_walk(const PdUI& registry, const int* positions, float** cells)
        : registry_(registry), positions_(positions), cells_(cells) {
        // An element at position -1 matches nothing in the walk, so its entry stays null, which
        // the writers below test for.
        for (int32_t e = 0; e < registry.element_count; ++e) cells[e] = nullptr;
    }

private:
    void seen(int position, float* cell) override {
        for (int32_t e = 0; e < registry_.element_count; ++e)
            if (positions_[e] == position) cells_[e] = cell;
    }
    const PdUI& registry_;
    const int* positions_;
    float** cells_;
};

} // namespace

void fanout_positions(dsp* first, const PdUI& registry, int* positions) {
    position_walk walk(registry, positions);
    first->buildUserInterface(&walk);
}

void fanout_collect(dsp* processor, const PdUI& registry, const int* positions, float** cells) {
    collect_walk walk(registry, positions, cells);
    processor->buildUserInterface(&walk);
}

// Takes the current values, not the initial ones. A processor's init resets its controls, so this
// has to come after it.
void fanout_copy_values(const PdUI& registry, float* const* cells) {
    for (int32_t e = 0; e < registry.element_count; ++e) {
        const float* value = registry.elements[e].value_ptr;
        if (value && cells[e]) *cells[e] = *value;
    }
}

// The index is not checked: element must be below the registry's element_count. With no further
// channels the loop does nothing.
void fanout_write(const t_ombra* x, int element, float value) {
    for (const ombra_channel *c = x->bank.further, *end = c + x->bank.further_count; c < end; ++c)
        if (float* cell = c->cells[element]) *cell = value;
}

// What the tests share: the loaded modules, boxes made through the stand-in,
// and a DSP chain of signal vectors owned by the test.
#pragma once

#include <m_pd.h>

#include <memory>
#include <string>
#include <vector>

#include "chain.h"
#include "module.h"
#include "pd_standin.h"
#include "t_ombra.h"

// The built external, and the test build of the glue around probe_processor,
// each set up in a stand-in that plays Pd 0.53.1; and a copy of each, set up
// in a stand-in that plays 0.57.0, with multichannel signals.
enum class Which { external, probe, external_mc, probe_mc };

inline bool is_multichannel(Which which) {
    return which == Which::external_mc || which == Which::probe_mc;
}

struct Loaded {
    std::unique_ptr<Module> module;
    const standin::ClassRecord* cls = nullptr;
    std::vector<standin::ConsoleLine> setup_console; // what its setup printed
    std::vector<std::string> setup_interned;         // what its setup interned
    std::string error;
};

// Where Pd's samples are doubles, each DSP start allocates one more block, after
// the scratch buffers: the floats the inputs are rounded into.
constexpr size_t rounded_allocations = host_samples::converts ? 1 : 0;

// The size of that block: its entries, the floats of every channel of every
// input (none for an input without channels), and one byte more (the block is
// never empty).
inline size_t rounded_size(const std::vector<int>& channels, int n) {
    size_t floats = 0;
    for (int c : channels)
        if (c > 0) floats += static_cast<size_t>(c) * static_cast<size_t>(n);
    return channels.size() * sizeof(host_samples::rounded_input) + floats * sizeof(float) + 1;
}

// Loads the module and runs its setup, once per process.
const Loaded& load(Which which);

t_ombra* ombra(standin::Box* box);

// A box of the loaded class created with these atoms.
standin::Box* make_box(Which which, const std::vector<t_atom>& atoms = {});

// Messages to the box's leftmost inlet.
void send(standin::Box* box, const char* selector, const std::vector<t_atom>& atoms = {});

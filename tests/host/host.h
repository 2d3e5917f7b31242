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

// Loads the module and runs its setup, once per process.
const Loaded& load(Which which);

t_ombra* ombra(standin::Box* box);

// A box of the loaded class created with these atoms.
standin::Box* make_box(Which which, const std::vector<t_atom>& atoms = {});

// Messages to the box's leftmost inlet.
void send(standin::Box* box, const char* selector, const std::vector<t_atom>& atoms = {});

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

// The built external, and the test build of the glue around probe_processor.
enum class Which { external, probe };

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

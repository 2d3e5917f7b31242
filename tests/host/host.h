// What the tests share: the loaded modules, boxes made through the stand-in,
// and a DSP chain of signal vectors owned by the test.
#pragma once

#include <m_pd.h>

#include <memory>
#include <string>
#include <vector>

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

// The signal array of one chain build: entry 0 for the leftmost inlet, then
// one per signal inlet and one per signal outlet, each with its own vector.
class Chain {
public:
    Chain(int inputs, int outputs, int n, float rate);
    // Makes output j use input k's vector, as the host may.
    void alias_output(int j, int k);
    // Calls the box's dsp method; true when it scheduled exactly one routine.
    bool build(standin::Box* box);
    // Runs the routine of the last build once.
    void block();
    float* in(int k) { return signals_[1 + k]->s_vec; }
    float* out(int j) { return signals_[1 + inputs_ + j]->s_vec; }
    int n() const { return n_; }
    t_signal** array() { return pointers_.data(); }
    // A copy of what the last build scheduled (valid when build() was true).
    standin::Scheduled& routine() { return routine_; }

private:
    int inputs_;
    int n_;
    std::vector<std::unique_ptr<t_signal>> signals_;
    std::vector<std::vector<float>> vectors_;
    std::vector<t_signal*> pointers_;
    standin::Scheduled routine_{};
    bool scheduled_ = false;
};

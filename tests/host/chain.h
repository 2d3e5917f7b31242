// A DSP chain of signal vectors owned by the test: what Pd hands the dsp
// method, built through the stand-in.
#pragma once

#include <m_pd.h>

#include <memory>
#include <vector>

#include "pd_standin.h"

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

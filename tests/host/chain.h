// A DSP chain of signal vectors owned by the test: what Pd hands the dsp
// method, built through the stand-in, in either layout of Pd's signal record.
#pragma once

#include <m_pd.h>

#include <memory>
#include <vector>

#include "pd_standin.h"

// The signal record a chain is made of: 0.53's t_signal (one channel per
// signal, outlets allocated by the host), or the record of 0.54 and later
// (a channel count per signal, outlets made by signal_setmultiout).
enum class Layout { pd053, pd054 };

// The signal array of one chain build: entry 0 for the leftmost inlet, then
// one per signal inlet and one per signal outlet, each with its own vector.
class Chain {
public:
    Chain(int inputs, int outputs, int n, float rate);
    // The 0.54 layout, with input k carrying channels[k] channels and the
    // leftmost inlet `leftmost`; the outlets get theirs from the box. An input
    // may have none, as Pd hands them over: 0 channels with a vector of one
    // sample (holding a value no box may read), or the dummy signal (-1
    // channels, no vector).
    Chain(const std::vector<int>& channels, int outputs, int n, float rate, int leftmost = 1);
    static constexpr int dummy_signal = -1;
    // What the one sample of an input of 0 channels holds.
    static constexpr t_sample unreadable = 1e6;
    // Makes output j use input k's vector, as the host may. In the 0.54
    // layout it takes effect at the next build, when the box sets the outlet's
    // channel count; every input has room for as many channels as the widest.
    void alias_output(int j, int k);
    // Calls the box's dsp method; true when it scheduled exactly one routine.
    bool build(standin::Box* box);
    // Runs the routine of the last build once.
    void block();
    t_sample* in(int k, int c = 0) { return vec(1 + k) + static_cast<size_t>(c) * n_; }
    t_sample* out(int j, int c = 0) { return vec(1 + inputs_ + j) + static_cast<size_t>(c) * n_; }
    // An outlet's channel count: 1 in the 0.53 layout, else what the box set
    // (0 before the first build).
    int out_channels(int j) const;
    int n() const { return n_; }
    Layout layout() const { return layout_; }
    t_signal** array() { return pointers_.data(); }
    // A copy of what the last build scheduled (valid when build() was true).
    standin::Scheduled& routine() { return routine_; }

private:
    t_sample* vec(int entry) const;
    size_t out_entry(int j) const {
        return 1 + static_cast<size_t>(inputs_) + static_cast<size_t>(j);
    }

    Layout layout_;
    int inputs_;
    int n_;
    float rate_;
    std::vector<std::unique_ptr<t_signal>> signals_;
    std::vector<std::unique_ptr<standin::Signal054>> signals054_;
    std::vector<std::vector<t_sample>> vectors_;
    std::vector<int> aliases_; // per output: the input whose vector it takes, or -1
    std::vector<t_signal*> pointers_;
    standin::Scheduled routine_{};
    bool scheduled_ = false;
};

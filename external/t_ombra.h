// The instance record of an ombra_delay~ box, shared by the Pd glue and the
// tests that inspect it.
#pragma once

#include <m_pd.h>

#include <string>

#include "PdUI.h"
#include "dsp.h"

struct t_ombra {
    t_object obj;       // Pd's header; must come first
    dsp* processor;     // owned; null in an inert box
    PdUI* controls;     // owned
    std::string* label; // owned: "ombra_delay~" or "ombra_delay~ ID"
    int active;         // non-zero: processed output is heard
    int fade_left;      // crossfade blocks still to run
    int fade_blocks;    // crossfade length: a tenth of a second in blocks
    int sample_rate;    // 0 or less until the host's rate is adopted
    int num_inputs;
    int num_outputs;
    float** in_vecs;          // owned array of the host's input vectors
    float** out_vecs;         // owned array of the host's output vectors
    float** scratch;          // owned array of owned one-block buffers
    t_outlet* control_outlet; // leftmost outlet, owned by Pd
};

// The Pd class ombra_delay~: its setup, the creation and release of its boxes,
// and its two methods, "dsp" and the control messages on the leftmost inlet.
// The channels are the bank's (channel_bank.h), what a block does is the
// regimes' (regimes.h), and a control value reaches every channel through the
// fan-out (control_fanout.h).
#include <m_pd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "PdUI.h"
#include "channel_bank.h"
#include "control_fanout.h"
#include "host_api.h"
#include "host_samples.h"
#include "regimes.h"
#include "t_ombra.h"
#include "truncate.h"

// The processor class behind the glue. A test build may substitute another
// processor (OMBRA_PROCESSOR_HEADER / OMBRA_PROCESSOR_CLASS); the external
// itself always runs ombra_delay.
#if defined(OMBRA_PROCESSOR_HEADER) && defined(OMBRA_PROCESSOR_CLASS)
#include OMBRA_PROCESSOR_HEADER
using processor_class = OMBRA_PROCESSOR_CLASS;
#else
#include "ombra_delay.h"
using processor_class = ombra_delay;
#endif

namespace {

#if defined(OMBRA_PROCESSOR_HEADER) && defined(OMBRA_PROCESSOR_CLASS)
// The dsp interface promises nothing about a processor's outputs: a processor
// of a test build always computes into the box's buffers.
ombra_direct_block direct_block_for(const t_ombra*, t_signal**, int) { return nullptr; }
#else
// ombra_delay reads every input sample before it writes that sample's output,
// so it may write the host's output even where that is an input's vector. In
// Pd it reads the host's floats through its views.
[[maybe_unused]] void compute_direct(ombra_delay* p, int n, float** in, float** out,
                                     const host_samples::rounded_input*) {
    p->ombra_delay::compute(n, in, out);
}

// In Pd64 it rounds the host's doubles itself and widens its results (a
// template, which Pd's build never makes).
template <typename Double>
void compute_direct(ombra_delay* p, int n, float** in, Double** out,
                    const host_samples::rounded_input* rounded) {
    p->computeDoubles(n, host_samples::host_input(in[0], &rounded[0]),
                      host_samples::host_input(in[1], &rounded[1]),
                      host_samples::host_input(in[2], &rounded[2]), out[0]);
}

void delay_direct_block(dsp* p, int n, float** in, t_sample** out,
                        const host_samples::rounded_input* rounded) {
    compute_direct(static_cast<ombra_delay*>(p), n, in, out, rounded);
}

ombra_direct_block direct_block_for(const t_ombra* x, t_signal** sp, int n) {
    return bank_direct_ready(x, sp, n) ? delay_direct_block : nullptr;
}
#endif

} // namespace

#if defined(_WIN32)
#define OMBRA_EXPORT extern "C" __declspec(dllexport)
#else
#define OMBRA_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The one piece of state shared by every box: the class, registered once per
// process. Symbols are never kept: a Pd with several instances has a symbol
// table in each, and the one current when a box runs is the one to answer in.
t_class* ombra_class;

constexpr int default_rate = 44100;
constexpr int default_fade_blocks = 68;

// A tenth of a second counted in blocks of n samples.
int fade_length(int rate, int n) {
    return truncate_to_int32(static_cast<double>(rate) * static_cast<double>(0.1f) / n);
}

// ---------------------------------------------------------------- lifecycle

void ombra_free(t_ombra* x) {
    delete x->label;
    bank_release(x);
    delete x->controls;
}

// Every owned member null: what ombra_free finds and releases nothing of.
void clear_owned(t_ombra* x) {
    x->controls = nullptr;
    x->label = nullptr;
    bank_clear(x);
}

// The inert box of a failed creation: only its leftmost inlet, answers nothing.
t_ombra* make_inert(t_ombra* x) {
    ombra_free(x);
    clear_owned(x);
    return x;
}

bool is_float_atom(const t_atom& atom) {
    return atom.a_type == A_FLOAT || atom.a_type == A_DEFFLOAT;
}

bool is_symbol_atom(const t_atom& atom) {
    return atom.a_type == A_SYMBOL || atom.a_type == A_DEFSYM;
}

// One more processor for the bank; null when memory ran out.
dsp* new_processor() {
    try {
        return new (std::nothrow) processor_class;
    } catch (...) {
        return nullptr;
    }
}

// Builds the processor, its registry and the first channel's arrays; false
// when memory ran out anywhere, with whatever was made left for ombra_free.
bool build_instance(t_ombra* x, t_symbol* id, int processor_rate) {
    try {
        x->label = new (std::nothrow) std::string("ombra_delay~");
        x->processor = new (std::nothrow) processor_class;
        x->controls = new (std::nothrow) PdUI(id ? id->s_name : nullptr);
        if (!x->processor || !x->controls || !x->label) return false;
        if (id) x->label->append(" ").append(id->s_name);

        x->num_inputs = x->processor->getNumInputs();
        x->num_outputs = x->processor->getNumOutputs();
        if (!bank_open(x)) return false;

        x->processor->init(processor_rate);
        x->processor->buildUserInterface(x->controls);
        return true;
    } catch (...) {
        return false;
    }
}

void* ombra_new(t_symbol*, int argc, t_atom* argv) {
    t_ombra* x = reinterpret_cast<t_ombra*>(pd_new(ombra_class));
    x->active = 1;

    int creation_rate = -1;
    t_symbol* id = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (is_float_atom(argv[i]))
            creation_rate = truncate_to_int32(host_samples::rounded_to_float(argv[i].a_w.w_float));
        else if (is_symbol_atom(argv[i]))
            id = argv[i].a_w.w_symbol;
    }
    x->sample_rate = creation_rate;
    if (creation_rate > 0) {
        x->fade_blocks = fade_length(creation_rate, 64);
    } else {
        x->fade_blocks = default_fade_blocks;
        creation_rate = default_rate;
    }
    x->fade_left = 0;
    clear_owned(x);
    regime_reset(x);
    x->num_inputs = 0;
    x->num_outputs = 0;

    if (!build_instance(x, id, creation_rate)) return make_inert(x);

    t_symbol* const signal = gensym("signal");
    for (int i = 0; i < x->num_inputs; ++i) inlet_new(&x->obj, &x->obj.ob_pd, signal, signal);
    x->control_outlet = outlet_new(&x->obj, nullptr);
    for (int j = 0; j < x->num_outputs; ++j) outlet_new(&x->obj, signal);
    return x;
}

// ---------------------------------------------------------------- DSP start

// The values the controls hold, in the registry's order, in a buffer of the
// caller's to free; null when there are none or memory ran out.
float* save_controls(const PdUI& registry) {
    if (registry.element_count <= 0) return nullptr;
    auto* saved = static_cast<float*>(
        std::malloc(sizeof(float) * static_cast<size_t>(registry.element_count)));
    if (saved) {
        for (int32_t i = 0; i < registry.element_count; ++i)
            if (registry.elements[i].value_ptr) saved[i] = *registry.elements[i].value_ptr;
    }
    return saved;
}

// Puts the saved values back into the registry's cells, and frees the buffer.
void restore_controls(const PdUI& registry, float* saved) {
    for (int32_t i = 0; i < registry.element_count; ++i)
        if (registry.elements[i].value_ptr) *registry.elements[i].value_ptr = saved[i];
    std::free(saved);
}

// Re-initialises the processor at the host's rate without losing the values
// the controls hold; without a save buffer they return to their defaults.
void adopt_host_rate(t_ombra* x, float host_rate) {
    float* saved = save_controls(*x->controls);
    x->sample_rate = truncate_to_int32(host_rate);
    x->processor->init(x->sample_rate);
    if (saved) restore_controls(*x->controls, saved);
}

// "clear": every channel's processor starts again as a new one would, so its
// line is empty from the next block on, whatever the regime; the controls keep
// their values, which every channel shares.
void clear_lines(t_ombra* x) {
    const PdUI& registry = *x->controls;
    float* saved = save_controls(registry);
    if (registry.element_count > 0 && !saved) {
        pd_error(x, "[ombra] %s: out of memory to clear", x->label->c_str());
        return;
    }
    const int rate = x->sample_rate > 0 ? x->sample_rate : default_rate;
    for_each_channel<true>(x, [rate](const ombra_channel& c) { c.processor->init(rate); });
    if (!saved) return;
    for (int32_t i = 0; i < registry.element_count; ++i)
        if (registry.elements[i].value_ptr) fanout_write(x, i, saved[i]);
    restore_controls(registry, saved);
}

void ombra_dsp(t_ombra* x, t_signal** sp) {
    // A failed creation left only the leftmost inlet: nothing to run.
    if (!x->processor) return;
    const int n = sp[0]->s_n;
    if (x->sample_rate <= 0) adopt_host_rate(x, host_samples::rounded_to_float(sp[0]->s_sr));
    if (n > 0) x->fade_blocks = fade_length(x->sample_rate, n);
    const int channels = bank_width(sp, x->num_inputs);
    for (int j = 0; j < x->num_outputs; ++j)
        host_api::set_output_channels(&sp[1 + x->num_inputs + j], channels);
    if (!bank_build(x, sp, channels, n, new_processor))
        pd_error(x, "[ombra] %s: out of memory for %d channels", x->label->c_str(), channels);
    bank_point(x, sp, n);
    const t_perfroutine routine = regime_start(x, direct_block_for(x, sp, n));
    dsp_add(routine, 2, reinterpret_cast<t_int>(x), static_cast<t_int>(n));
}

// ---------------------------------------------------------------- messages

// A name beginning with "/" must be the whole path; any other name must be
// what follows one of the path's slashes.
bool path_matches(const char* name, const char* path) {
    const size_t name_len = std::strlen(name);
    const size_t path_len = std::strlen(path);
    if (path_len == 0 || name_len == 0) return true;
    if (name[0] == '/') return std::strcmp(name, path) == 0;
    if (path_len > name_len && path[path_len - name_len - 1] == '/')
        return std::strcmp(name, path + path_len - name_len) == 0;
    return std::strcmp(name, path + 1) == 0;
}

const char* type_name(int32_t type) {
    switch (type) {
    case UI_BUTTON: return "button";
    case UI_TOGGLE_BUTTON:
    case UI_CHECK_BUTTON: return "checkbox";
    case UI_V_SLIDER: return "vslider";
    case UI_H_SLIDER: return "hslider";
    case UI_NUM_ENTRY: return "nentry";
    case UI_V_BARGRAPH: return "vbargraph";
    case UI_H_BARGRAPH: return "hbargrap";
    default: return nullptr;
    }
}

// Interned when a listing goes out, in the symbol table of the Pd instance
// the box lives in.
t_symbol* type_selector(int32_t type) {
    const char* name = type_name(type);
    return name ? gensym(name) : nullptr;
}

void describe_controls(t_ombra* x) {
    const PdUI& registry = *x->controls;
    for (int32_t i = 0; i < registry.element_count; ++i) {
        const ControlElement& e = registry.elements[i];
        t_symbol* selector = type_selector(e.type);
        if (!e.path || !e.value_ptr || !selector) continue;
        t_atom atoms[6];
        SETSYMBOL(&atoms[0], gensym(e.path));
        SETFLOAT(&atoms[1], *e.value_ptr);
        SETFLOAT(&atoms[2], e.init_value);
        SETFLOAT(&atoms[3], e.min);
        SETFLOAT(&atoms[4], e.max);
        SETFLOAT(&atoms[5], e.step);
        outlet_anything(x->control_outlet, selector, 6, atoms);
    }
}

void send_value(t_ombra* x, t_symbol* selector, float value) {
    t_atom atom;
    SETFLOAT(&atom, value);
    outlet_anything(x->control_outlet, selector, 1, &atom);
}

// Returns how many controls the message handled.
int address_controls(t_ombra* x, t_symbol* s, int argc, t_atom* argv) {
    const PdUI& registry = *x->controls;
    int handled = 0;
    for (int32_t i = 0; i < registry.element_count; ++i) {
        const ControlElement& e = registry.elements[i];
        if (!e.path || !path_matches(s->s_name, e.path)) continue;
        if (argc == 0) {
            if (e.value_ptr) send_value(x, gensym(e.path), *e.value_ptr);
            ++handled;
        } else if (argc == 1 && is_float_atom(argv[0]) && e.value_ptr) {
            *e.value_ptr = host_samples::rounded_to_float(atom_getfloat(&argv[0]));
            fanout_write(x, i, *e.value_ptr);
            ++handled;
        } else {
            pd_error(x, "[ombra] %s: bad control argument: %s", x->label->c_str(), s->s_name);
        }
    }
    return handled;
}

void ombra_any(t_ombra* x, t_symbol* s, int argc, t_atom* argv) {
    if (!x->processor) return;
    if (s == gensym("bang")) {
        describe_controls(x);
        return;
    }
    if (address_controls(x, s, argc, argv) > 0) return;
    if (std::strcmp(s->s_name, "active") == 0) {
        if (argc == 0) {
            send_value(x, gensym("active"), static_cast<float>(x->active));
        } else if (argc == 1 && is_float_atom(argv[0])) {
            regime_switch(
                x, truncate_to_int32(host_samples::rounded_to_float(atom_getfloat(&argv[0]))));
        }
        return;
    }
    // Its arguments, if any, are ignored, as "bang"'s are.
    if (std::strcmp(s->s_name, "clear") == 0) clear_lines(x);
}

} // namespace

OMBRA_EXPORT void ombra_delay_tilde_setup(void) {
    // A host that links the box in may call this again: the class exists, and
    // the boxes already running read what the first call found.
    if (ombra_class) return;
    // Multichannel signals only where the running Pd has them.
    host_api::detect();
    host_samples::detect();
    const int flags = CLASS_DEFAULT | (host_api::multichannel() ? host_api::class_multichannel : 0);
    // Pd calls every method through a generic pointer; void (*)(void) is the
    // type a function pointer may pass through without a cast warning.
    ombra_class =
        class_new(gensym("ombra_delay~"),
                  reinterpret_cast<t_newmethod>(reinterpret_cast<t_method>(ombra_new)),
                  reinterpret_cast<t_method>(ombra_free), sizeof(t_ombra), flags, A_GIMME, A_NULL);
    // A Pd of the other float size refuses the class, with its own message.
    if (!ombra_class) return;
    // A_CANT: only Pd itself may send "dsp", with the signal array.
    class_addmethod(ombra_class, reinterpret_cast<t_method>(ombra_dsp), gensym("dsp"), A_CANT,
                    A_NULL);
    // Pd's class_addanything is a macro that casts its argument C-style.
    // cppcheck-suppress cstyleCast
    class_addanything(ombra_class, reinterpret_cast<t_method>(ombra_any));
    class_addmethod(ombra_class, nullfn, gensym("signal"), A_NULL);
    post("[ombra] %s: %d inputs, %d outputs", "ombra_delay~", 3, 1);
}

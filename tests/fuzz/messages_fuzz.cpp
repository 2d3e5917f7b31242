// libFuzzer target: the message method (and the audio path around it) through
// the host stand-in, checked against a literal model of the protocol.
//
// Each input makes one box, either of the shipped class or of the glue built
// around a test processor that has a control of every kind (one of them named
// "active") and as many outputs as inputs. Then a program of steps: messages
// with random selectors (empty, very long, with slashes, bytes above 127, or
// cut from the box's own paths) and random atom lists (floats including NaN,
// the infinities and subnormals, symbols, every other atom type), chain
// builds at random block sizes and host rates, blocks of bad audio. After
// every step the replies, the console, the control cells and the fade state
// must be what the model says; nothing may throw into the host.
//
// Each input plays one host: Pd 0.53, whose signals have one channel each, or
// a Pd with multichannel signals (0.54 and later), whose chains give each
// input 0 to 8 channels or Pd's dummy signal; the box must then be as wide as
// its widest input that has channels, and read one without as silence. Built
// a second time for double-precision Pd (messages64), where the numbers of
// messages and the samples are doubles that the box reads as floats.
#include <fuzzer/FuzzedDataProvider.h>
#include <m_pd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "box_access.h"
#include "chain.h"
#include "fuzz_host.h"
#include "host_api.h"
#include "ombra_delay.h"
#include "pd_standin.h"
#include "probe_processor.h"
#include "t_ombra.h"

extern "C" void ombra_delay_tilde_setup(void);
extern "C" void ombra_probe_tilde_setup(void);

namespace {

using fuzz_host::same_bits;
using fuzz_host::same_sample;

[[noreturn]] void fail(const char* what) { fuzz_host::fail("messages_fuzz", what); }

void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

const standin::ClassRecord* delay_class;
const standin::ClassRecord* probe_class;

// The matching rule between a selector's text and a control's path, as the
// protocol states it: an empty name, or an empty path, matches; a name that
// begins with "/" must be the whole path; any other name must be the text
// after one of the path's slashes, or the path without its first character.
bool model_matches(const std::string& name, const std::string& path) {
    if (name.empty() || path.empty()) return true;
    if (name[0] == '/') return name == path;
    if (path.substr(1) == name) return true;
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        if (path.compare(slash + 1, std::string::npos, name) == 0) return true;
    return false;
}

const char* model_type_selector(int32_t type) {
    static const char* const names[] = {"button",  "checkbox", "checkbox",  "vslider",
                                        "hslider", "nentry",   "vbargraph", "hbargrap"};
    return type >= 0 && type < 8 ? names[type] : nullptr;
}

struct Atom {
    bool symbol;
    std::string text;
    float value;
};

struct Message {
    std::string selector;
    std::vector<Atom> atoms;
};

struct Model {
    std::vector<float> cells; // by element index
    int active = 1;
    int fade_left = 0;
    int fade_blocks = 0;
    int sample_rate = 0;
};

bool is_float_atom(const t_atom& a) { return a.a_type == A_FLOAT || a.a_type == A_DEFFLOAT; }

// What the host's atom_getfloat gives.
float model_getfloat(const t_atom& a) {
    return a.a_type == A_FLOAT ? static_cast<float>(a.a_w.w_float) : 0.0f;
}

struct Expected {
    std::vector<Message> replies;
    std::vector<std::string> errors;
    size_t host_errors = 0;
};

// One message to the box, the way the protocol describes its handling.
Expected model_message(Model& m, const t_ombra* x, t_symbol* selector,
                       const std::vector<t_atom>& atoms) {
    Expected e;
    const std::string name = selector->s_name;
    if (selector == gensym("dsp")) { // only the host may send it
        e.host_errors = 1;
        return e;
    }
    if (selector == &s_signal) return e;
    const PdUI& registry = *x->controls;
    if (selector == &s_bang) {
        for (int32_t i = 0; i < registry.element_count; ++i) {
            const ControlElement& c = registry.elements[i];
            if (!c.path || !c.value_ptr) continue;
            e.replies.push_back(Message{model_type_selector(c.type),
                                        {{true, c.path, 0},
                                         {false, "", m.cells[static_cast<size_t>(i)]},
                                         {false, "", c.init_value},
                                         {false, "", c.min},
                                         {false, "", c.max},
                                         {false, "", c.step}}});
        }
        return e;
    }
    int handled = 0;
    for (int32_t i = 0; i < registry.element_count; ++i) {
        const ControlElement& c = registry.elements[i];
        if (!c.path || !model_matches(name, c.path)) continue;
        if (atoms.empty()) {
            if (c.value_ptr)
                e.replies.push_back(
                    Message{c.path, {{false, "", m.cells[static_cast<size_t>(i)]}}});
            ++handled;
        } else if (atoms.size() == 1 && is_float_atom(atoms[0]) && c.value_ptr) {
            m.cells[static_cast<size_t>(i)] = model_getfloat(atoms[0]);
            ++handled;
        } else {
            e.errors.push_back("[ombra] " + *x->label + ": bad control argument: " + name);
        }
    }
    if (handled > 0 || name != "active") return e;
    if (atoms.empty()) {
        e.replies.push_back(Message{"active", {{false, "", static_cast<float>(m.active)}}});
    } else if (atoms.size() == 1 && is_float_atom(atoms[0])) {
        const int v = fuzz_host::truncate(model_getfloat(atoms[0]));
        // A switch of regime starts a fade, or turns one under way around.
        if ((v == 0) != (m.active == 0))
            m.fade_left = m.fade_left <= 0 ? m.fade_blocks
                                           : m.fade_blocks - std::min(m.fade_left, m.fade_blocks);
        m.active = v;
    }
    return e;
}

void check_state(const Model& m, const t_ombra* x) {
    const PdUI& registry = *x->controls;
    for (int32_t i = 0; i < registry.element_count; ++i) {
        const float* cell = registry.elements[i].value_ptr;
        if (cell) check(same_bits(*cell, m.cells[static_cast<size_t>(i)]), "a control cell");
    }
    check(x->active == m.active, "active");
    check(x->fade_left == m.fade_left, "fade_left");
    check(x->fade_blocks == m.fade_blocks, "fade_blocks");
    check(x->sample_rate == m.sample_rate, "sample_rate");
}

void check_replies(const Expected& e, const t_ombra* x) {
    const standin::Record& r = standin::record();
    check(r.exceptions == 0, "an exception reached the host");
    check(r.host_errors.size() == e.host_errors, "host errors");
    check(r.messages.size() == e.replies.size(), "number of replies");
    for (size_t k = 0; k < e.replies.size(); ++k) {
        const standin::MessageRecord& got = r.messages[k];
        const Message& want = e.replies[k];
        check(got.outlet == x->control_outlet, "a reply on another outlet");
        check(want.selector == got.selector->s_name, "reply selector");
        check(got.atoms.size() == want.atoms.size(), "reply atom count");
        for (size_t a = 0; a < want.atoms.size(); ++a) {
            const t_atom& atom = got.atoms[a];
            if (want.atoms[a].symbol) {
                check(atom.a_type == A_SYMBOL && want.atoms[a].text == atom.a_w.w_symbol->s_name,
                      "reply symbol atom");
            } else {
                check(atom.a_type == A_FLOAT &&
                          same_bits(static_cast<float>(atom.a_w.w_float), want.atoms[a].value),
                      "reply float atom");
            }
        }
    }
    size_t errors = 0;
    for (const standin::ConsoleLine& line : r.console) {
        check(line.kind == standin::ConsoleKind::error && line.object == x, "a console line");
        check(errors < e.errors.size() && line.text == e.errors[errors], "error text");
        ++errors;
    }
    check(errors == e.errors.size(), "number of errors");
}

// A selector: random text, one cut from the box's own paths, or a name the
// protocol or the host treats specially.
std::string pick_selector(FuzzedDataProvider& in, const t_ombra* x) {
    const PdUI& registry = *x->controls;
    switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0:
    case 1:
    case 2: {
        const char* path =
            registry.elements[in.ConsumeIntegralInRange<int32_t>(0, registry.element_count - 1)]
                .path;
        std::string p = path ? path : "";
        std::vector<size_t> starts{0};
        for (size_t i = 0; i < p.size(); ++i)
            if (p[i] == '/') starts.push_back(i + 1);
        std::string s = p.substr(starts[in.ConsumeIntegralInRange<size_t>(0, starts.size() - 1)]);
        switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0: s = "/" + s; break;
        case 1:
            if (!s.empty()) s.erase(0, 1);
            break;
        case 2: s += in.ConsumeBytesAsString(1); break;
        default: break;
        }
        return s;
    }
    case 3: {
        static const char* const names[] = {"active", "bang",    "",           "dsp",
                                            "signal", "fb",      "/",          "//",
                                            "Active", "active/", "ombra-delay"};
        return names[in.ConsumeIntegralInRange<size_t>(0, sizeof names / sizeof *names - 1)];
    }
    default: return fuzz_host::any_text(in);
    }
}

// Creation atoms: an id with slashes, dots or none, and maybe a rate.
std::vector<t_atom> pick_creation(FuzzedDataProvider& in, fuzz_host::Symbols& symbols) {
    static const char* const ids[] = {
        "foo", "a/b", "x/", "/x", "", "//", "active", "fb", "\xc3\xbc-\xc3\xb1", "ombra-delay"};
    std::vector<t_atom> atoms;
    const int id = in.ConsumeIntegralInRange(-1, 10);
    t_atom a;
    if (id == 10) {
        // A short id of a small alphabet, so that the names replies intern stay few.
        std::string text;
        for (int k = in.ConsumeIntegralInRange(1, 4); k > 0; --k)
            text += "ab/-_\xc3"[in.ConsumeIntegralInRange(0, 5)];
        SETSYMBOL(&a, symbols.get(text));
        atoms.push_back(a);
    } else if (id >= 0) {
        SETSYMBOL(&a, symbols.get(ids[id]));
        atoms.push_back(a);
    }
    if (in.ConsumeBool()) {
        static const float rates[] = {44100, 48000, 22050.9f, 0, -5, 639, 640, 1e12f, 8000};
        SETFLOAT(&a, rates[in.ConsumeIntegralInRange(0, 8)]);
        atoms.push_back(a);
    }
    return atoms;
}

int processor_rate(const t_ombra* x, bool probe) {
    if (probe) return static_cast<const probe_processor*>(x->processor)->rate;
    return static_cast<const ombra_delay*>(x->processor)->rate;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    delay_class = fuzz_host::register_class(ombra_delay_tilde_setup);
    probe_class = fuzz_host::register_class(ombra_probe_tilde_setup);
    if (!delay_class || !probe_class) fail("setup registered no class");
    standin::reset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    fuzz_host::Symbols symbols;
    standin::reset();
    const bool multichannel = in.ConsumeBool();
    standin::set_version(0, multichannel ? 57 : 53, multichannel ? 0 : 1);
    host_api::detect();
    check(host_api::multichannel() == multichannel, "the host's multichannel signals");
    const bool probe = in.ConsumeBool();
    standin::Box* box =
        standin::create(*(probe ? probe_class : delay_class), pick_creation(in, symbols));
    check(box && box->object, "no box");
    t_ombra* x = static_cast<t_ombra*>(static_cast<void*>(box->object));
    check(x->processor && x->controls && x->label && x->scratch, "a creation failed");
    check(x->controls->element_count == (probe ? 10 : 1), "element count");

    Model m;
    m.fade_blocks = x->fade_blocks;
    m.sample_rate = x->sample_rate;
    for (int32_t i = 0; i < x->controls->element_count; ++i)
        m.cells.push_back(*x->controls->elements[i].value_ptr);

    std::unique_ptr<Chain> chain;
    std::vector<int> counts; // the channels of each input of the chain
    int width = 1;           // the channels of each output
    standin::Scheduled routine{};
    bool scheduled = false;
    int n = 0;

    for (int step = 0; step < 256 && in.remaining_bytes() > 0; ++step) {
        const int kind = in.ConsumeIntegralInRange(0, 11);
        standin::reset();
        if (kind <= 6) {
            t_symbol* selector = symbols.get(pick_selector(in, x));
            const std::vector<t_atom> atoms = fuzz_host::any_atoms(in, symbols, 6);
            const Expected e = model_message(m, x, selector, atoms);
            standin::send(box, selector, atoms);
            check_replies(e, x);
            check_state(m, x);
        } else if (kind == 7) {
            static const int sizes[] = {1, 2, 3, 7, 8, 63, 64, 65, 128, 256, 257, 1024, 4096};
            n = in.ConsumeBool() ? sizes[in.ConsumeIntegralInRange(0, 12)]
                                 : in.ConsumeIntegralInRange(1, 2048);
            static const float rates[] = {44100, 48000, 22050, 96000, 1, 0, -1, 1e10f};
            const float rate = in.ConsumeBool() ? rates[in.ConsumeIntegralInRange(0, 7)]
                                                : fuzz_host::any_float(in);
            std::vector<int> next_counts(static_cast<size_t>(x->num_inputs), 1);
            if (multichannel)
                for (int& c : next_counts) c = in.ConsumeIntegralInRange(Chain::dummy_signal, 8);
            auto next = multichannel
                            ? std::make_unique<Chain>(next_counts, x->num_outputs, n, rate)
                            : std::make_unique<Chain>(x->num_inputs, x->num_outputs, n, rate);
            const size_t first = standin::record().scheduled.size();
            next->build(box);        // with the outlets that the box asks for, in a multichannel Pd
            chain = std::move(next); // the previous chain's vectors are no longer used
            counts = next_counts;
            width = *std::max_element(counts.begin(), counts.end());
            if (width < 1) width = 1;
            if (m.sample_rate <= 0) m.sample_rate = fuzz_host::truncate(rate);
            m.fade_blocks = fuzz_host::truncate(static_cast<double>(m.sample_rate) *
                                                static_cast<double>(0.1f) / n);
            if (m.fade_left > 0 && m.fade_blocks <= 0) m.fade_left = 0;
            const standin::Record& r = standin::record();
            check(r.scheduled.size() == first + 1, "a chain build scheduled no routine");
            routine = r.scheduled[first];
            scheduled = true;
            check(routine.words.size() == 3 && routine.words[1] == reinterpret_cast<t_int>(x) &&
                      routine.words[2] == n,
                  "the routine's arguments");
            check(processor_rate(x, probe) == m.sample_rate, "the processor's rate");
            check(x->scratch != nullptr, "no scratch buffers");
            check(box_access::out_channels(x) == width, "the box's width");
            for (int j = 0; j < x->num_outputs; ++j)
                check(chain->out_channels(j) == width, "an outlet's channel count");
            check(r.multiout.size() == (multichannel ? static_cast<size_t>(x->num_outputs) : 0u),
                  "the outlets' channel counts were not set once each");
            check(r.exceptions == 0 && r.host_errors.empty() && r.console.empty(),
                  "a chain build complained");
            check_state(m, x);
        } else if (kind == 8 && chain) {
            // Bad audio on every channel of every signal inlet: a short
            // pattern, tiled. An input without channels has no samples to set.
            t_sample pattern[8] = {};
            const int len = in.ConsumeIntegralInRange(1, 8);
            for (int k = 0; k < len; ++k) pattern[k] = fuzz_host::any_number(in);
            for (int i = 1; i <= x->num_inputs; ++i)
                for (int c = 0; c < counts[static_cast<size_t>(i - 1)]; ++c) {
                    t_sample* v = chain->in(i - 1, c);
                    for (int s = 0; s < chain->n(); ++s) v[s] = pattern[(s + i + c) % len];
                }
        } else if (scheduled) {
            for (int b = in.ConsumeIntegralInRange(1, 4); b > 0; --b) {
                const bool fading = m.fade_left > 0;
                if (fading) --m.fade_left;
                standin::run(routine);
                check(routine.returned == routine.words.data() + 3, "the routine's return");
                check(standin::record().exceptions == 0, "an exception from a block");
                check_state(m, x);
                if (fading || m.active) continue;
                // Steady bypass: silence, or each input passed through exactly
                // as the box reads it, on every channel (an input with fewer
                // channels wraps around; one without any is silence).
                const bool through = x->num_inputs == x->num_outputs;
                for (int j = 0; j < x->num_outputs; ++j)
                    for (int c = 0; c < width; ++c) {
                        const t_sample* out = chain->out(j, c);
                        const int has = counts[static_cast<size_t>(j)];
                        const t_sample* dry = through && has > 0 ? chain->in(j, c % has) : nullptr;
                        for (int s = 0; s < chain->n(); ++s)
                            check(same_sample(out[s], dry ? fuzz_host::as_box_reads(dry[s]) : 0),
                                  "steady bypass");
                    }
            }
        }
    }
    standin::reset();
    standin::destroy(box);
    check(standin::record().exceptions == 0, "an exception from the free method");
    return 0;
}

// libFuzzer target: creation arguments through the host stand-in. Random atom
// lists (floats of any bit pattern, symbols of any text, every other atom
// type, in any order and number) must give the record, the label, the
// control's path and the box shape that a literal model of the rules says;
// then the box runs one chain build, a few blocks and a message, and is
// freed, with nothing thrown into the host.
#include <fuzzer/FuzzedDataProvider.h>
#include <m_pd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chain.h"
#include "fuzz_host.h"
#include "ombra_delay.h"
#include "pd_standin.h"
#include "t_ombra.h"

extern "C" void ombra_delay_tilde_setup(void);

namespace {

[[noreturn]] void fail(const char* what) { fuzz_host::fail("creation_fuzz", what); }

void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

const standin::ClassRecord* delay_class;

std::string model_normpath(const std::string& path) {
    std::string s = "/" + path;
    for (size_t at = s.find("//"); at != std::string::npos; at = s.find("//")) s.erase(at, 1);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    delay_class = fuzz_host::register_class(ombra_delay_tilde_setup);
    if (!delay_class) fail("setup registered no class");
    standin::reset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    fuzz_host::Symbols symbols;
    standin::reset();

    std::vector<t_atom> atoms;
    const int count = in.ConsumeIntegralInRange(0, 12);
    atoms.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) atoms.push_back(fuzz_host::any_atom(in, symbols));

    // The rules: the last float (either float type) and the last symbol (either
    // symbol type) win; nothing else counts.
    bool has_rate = false;
    float rate_arg = 0;
    const char* id = nullptr;
    for (const t_atom& a : atoms) {
        if (a.a_type == A_FLOAT || a.a_type == A_DEFFLOAT) {
            has_rate = true;
            rate_arg = static_cast<float>(a.a_w.w_float); // as single-precision Pd reads it
        } else if (a.a_type == A_SYMBOL || a.a_type == A_DEFSYM) {
            id = a.a_w.w_symbol->s_name;
        }
    }
    const int sample_rate = has_rate ? fuzz_host::truncate(rate_arg) : -1;
    const int fade_blocks = sample_rate > 0
                                ? fuzz_host::truncate(static_cast<double>(sample_rate) *
                                                      static_cast<double>(0.1f) * (1.0 / 64))
                                : 68;
    const int processor_rate = sample_rate > 0 ? sample_rate : 44100;
    const std::string label = id ? std::string("ombra_delay~ ") + id : "ombra_delay~";
    std::string box = id ? id : "";
    if (!box.empty()) box += '/';
    box += "ombra-delay";
    const std::string path = model_normpath(box + "/fb");

    standin::Box* b = standin::create(*delay_class, atoms);
    check(b && b->object, "no box");
    const standin::Record& r = standin::record();
    check(r.exceptions == 0, "an exception from the creation method");
    check(r.console.empty() && r.messages.empty() && r.scheduled.empty(), "creation spoke");
    t_ombra* x = static_cast<t_ombra*>(static_cast<void*>(b->object));
    check(x->processor && x->controls && x->label && x->in_vecs && x->out_vecs && x->scratch,
          "a member is missing");
    check(x->sample_rate == sample_rate, "sample_rate");
    check(x->fade_blocks == fade_blocks, "fade_blocks");
    check(x->active == 1 && x->fade_left == 0, "active, fade_left");
    check(*x->label == label, "label");
    const auto* processor = static_cast<const ombra_delay*>(x->processor);
    check(processor->rate == processor_rate, "the processor's rate");
    check(x->controls->element_count == 1, "element count");
    const ControlElement& e = x->controls->elements[0];
    check(e.path && path == e.path, "the control's path");
    check(e.value_ptr == &processor->feedback, "the control's cell");
    check(x->controls->box_path == (id ? id : ""), "the box path after the description");
    check(x->num_inputs == 3 && x->num_outputs == 1 && x->scratch[0] == nullptr, "counts");
    check(b->inlets.size() == 3 && b->outlets.size() == 2 && b->outlets[0].kind == nullptr &&
              b->outlets[0].outlet == x->control_outlet && b->outlets[1].kind == &s_signal,
          "the box's shape");

    // A short life: one chain build, a few blocks, a value set by message.
    const int n = in.ConsumeIntegralInRange(1, 256);
    const float host_rate = in.ConsumeBool() ? 44100.0f : fuzz_host::any_float(in);
    Chain chain(3, 1, n, host_rate);
    const size_t first = standin::build_chain(b, chain.array());
    check(r.scheduled.size() == first + 1, "no routine scheduled");
    standin::Scheduled routine = r.scheduled[first];
    const int adopted = sample_rate > 0 ? sample_rate : fuzz_host::truncate(host_rate);
    check(x->sample_rate == adopted && processor->rate == adopted, "the adopted rate");
    t_atom half;
    SETFLOAT(&half, 0.5f);
    standin::send(b, symbols.get("fb"), {half});
    check(processor->feedback == 0.5f, "fb was not set");
    for (int k = in.ConsumeIntegralInRange(1, 3); k > 0; --k) standin::run(routine);
    check(r.exceptions == 0 && r.host_errors.empty() && r.console.empty(), "the host complained");
    standin::reset();
    standin::destroy(b);
    check(standin::record().exceptions == 0, "an exception from the free method");
    return 0;
}

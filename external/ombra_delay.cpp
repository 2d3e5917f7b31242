// The Pd class ombra_delay~: creation and release of the boxes, the audio path
// with bypass and crossfade, and the control messages on the leftmost inlet.
#include <m_pd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "PdUI.h"
#include "host_api.h"
#include "host_samples.h"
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

void free_extra_channels(t_ombra* x) {
    for (int c = 0; c < x->extra_count; ++c) delete x->extra[c].processor;
    std::free(x->extra);
    std::free(x->extra_vecs);
    std::free(x->extra_scratch);
    x->extra = nullptr;
    x->extra_vecs = nullptr;
    x->extra_scratch = nullptr;
    x->extra_count = 0;
}

void ombra_free(t_ombra* x) {
    delete x->label;
    delete x->processor;
    delete x->controls;
    std::free(x->in_vecs);
    std::free(x->out_vecs);
    if (x->scratch) {
        for (int j = 0; j < x->num_outputs; ++j) std::free(x->scratch[j]);
        std::free(x->scratch);
    }
    free_extra_channels(x);
    std::free(x->zeros);
#if PD_FLOATSIZE == 64
    std::free(x->rounded);
#endif
}

// Every owned member null: what ombra_free finds and releases nothing of.
void clear_owned(t_ombra* x) {
    x->processor = nullptr;
    x->controls = nullptr;
    x->label = nullptr;
    x->in_vecs = nullptr;
    x->out_vecs = nullptr;
    x->scratch = nullptr;
    x->extra = nullptr;
    x->extra_vecs = nullptr;
    x->extra_scratch = nullptr;
    x->extra_count = 0;
    x->zeros = nullptr;
#if PD_FLOATSIZE == 64
    x->rounded = nullptr;
#endif
}

// The inert box of a failed creation: only its leftmost inlet, answers nothing.
t_ombra* make_inert(t_ombra* x) {
    ombra_free(x);
    clear_owned(x);
    return x;
}

// A float of a message or a creation argument as single-precision Pd reads
// it: a double-precision Pd's argument is rounded to float before any use.
inline float host_float(t_float value) { return static_cast<float>(value); }

bool is_float_atom(const t_atom& atom) {
    return atom.a_type == A_FLOAT || atom.a_type == A_DEFFLOAT;
}

bool is_symbol_atom(const t_atom& atom) {
    return atom.a_type == A_SYMBOL || atom.a_type == A_DEFSYM;
}

// Builds the processor, its registry and the instance's arrays; false when
// memory ran out anywhere, with whatever was made left for ombra_free.
bool build_instance(t_ombra* x, t_symbol* id, int processor_rate) {
    try {
        x->label = new (std::nothrow) std::string("ombra_delay~");
        x->processor = new (std::nothrow) processor_class;
        x->controls = new (std::nothrow) PdUI(id ? id->s_name : nullptr);
        if (!x->processor || !x->controls || !x->label) return false;
        if (id) x->label->append(" ").append(id->s_name);

        x->num_inputs = x->processor->getNumInputs();
        x->num_outputs = x->processor->getNumOutputs();
        const size_t inputs = x->num_inputs > 0 ? static_cast<size_t>(x->num_inputs) : 0;
        const size_t outputs = x->num_outputs > 0 ? static_cast<size_t>(x->num_outputs) : 0;
        if (inputs) x->in_vecs = static_cast<float**>(std::malloc(inputs * sizeof(float*)));
        if (outputs) {
            x->out_vecs = static_cast<t_sample**>(std::malloc(outputs * sizeof(t_sample*)));
            // Zeroed at once: ombra_free may release its entries on any failure below.
            x->scratch = static_cast<float**>(std::calloc(outputs, sizeof(float*)));
        }
        if ((inputs && !x->in_vecs) || (outputs && (!x->out_vecs || !x->scratch))) return false;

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
            creation_rate = truncate_to_int32(host_float(argv[i].a_w.w_float));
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
    x->num_inputs = 0;
    x->num_outputs = 0;
    x->out_channels = 1;
    x->channels_missing = 0;

    if (!build_instance(x, id, creation_rate)) return make_inert(x);

    t_symbol* const signal = gensym("signal");
    for (int i = 0; i < x->num_inputs; ++i) inlet_new(&x->obj, &x->obj.ob_pd, signal, signal);
    x->control_outlet = outlet_new(&x->obj, nullptr);
    for (int j = 0; j < x->num_outputs; ++j) outlet_new(&x->obj, signal);
    return x;
}

// ---------------------------------------------------------------- audio path

// Re-initialises the processor at the host's rate without losing the values
// the controls hold; without a save buffer they return to their defaults.
void adopt_host_rate(t_ombra* x, float host_rate) {
    const PdUI& registry = *x->controls;
    float* saved = nullptr;
    if (registry.element_count > 0) {
        saved = static_cast<float*>(
            std::malloc(sizeof(float) * static_cast<size_t>(registry.element_count)));
        if (saved) {
            for (int32_t i = 0; i < registry.element_count; ++i)
                if (registry.elements[i].value_ptr) saved[i] = *registry.elements[i].value_ptr;
        }
    }
    x->sample_rate = truncate_to_int32(host_rate);
    x->processor->init(x->sample_rate);
    if (saved) {
        for (int32_t i = 0; i < registry.element_count; ++i)
            if (registry.elements[i].value_ptr) *registry.elements[i].value_ptr = saved[i];
        std::free(saved);
    }
}

// The scratch array and every buffer in it (the entries not yet made are null).
void release_scratch(t_ombra* x) {
    for (int j = 0; j < x->num_outputs; ++j) std::free(x->scratch[j]);
    std::free(x->scratch);
    x->scratch = nullptr;
}

// One block-length buffer per output; on any failure the instance keeps no
// scratch array at all and stays silent from then on.
void allocate_scratch(t_ombra* x, int n) {
    if (!x->scratch || x->num_outputs <= 0) return;
    for (int j = 0; j < x->num_outputs; ++j) {
        std::free(x->scratch[j]);
        x->scratch[j] = nullptr;
    }
    const size_t bytes = sizeof(float) * static_cast<size_t>(n > 0 ? n : 0);
    for (int j = 0; j < x->num_outputs; ++j) {
        x->scratch[j] = static_cast<float*>(std::malloc(bytes ? bytes : 1));
        if (!x->scratch[j]) {
            release_scratch(x);
            return;
        }
    }
}

void copy_block(float* to, const float* from, int n) {
    std::memcpy(to, from, sizeof(float) * static_cast<size_t>(n));
}

// n float results into a host vector: a copy, or a widening in double-precision Pd.
inline void write_block(t_sample* to, const float* from, int n) {
    host_samples::write(to, from, n);
}

// Sixty-four floats a turn in vector stores: the C library's memset, which the
// compiler would otherwise make of a plain loop, costs more in set-up than
// filling a usual block of 64 floats. Inlined into its callers, so that a
// bypassed box makes no call at all. A double is two floats of zero bits.
inline void zero_block(t_sample* samples, int n) {
#if defined(__SSE2__) && defined(__GNUC__)
    // In double-precision Pd a cast of double to float pointers, through which
    // only the vector stores below write, which may alias any type.
    // cppcheck-suppress invalidPointerCast
    float* to = reinterpret_cast<float*>(samples);
#if PD_FLOATSIZE == 64
    n *= 2;
#endif
    __m128 zero = _mm_setzero_ps();
    // Hides the value from the compiler, which would turn stores of a known
    // zero back into memset or rep stos.
    __asm__("" : "+x"(zero));
    float* const end = to + n;
    for (; to + 64 <= end; to += 64) {
#pragma GCC unroll 16
        for (int k = 0; k < 64; k += 4) _mm_storeu_ps(to + k, zero);
    }
    if (to == end) return;
    for (; to + 4 <= end; to += 4) _mm_storeu_ps(to, zero);
    for (; to < end; ++to) _mm_store_ss(to, zero);
#else
    for (int i = 0; i < n; ++i) samples[i] = 0;
#endif
}

// ---------------------------------------------------------------- channels
//
// A box runs one processor per channel: its own (the fields of t_ombra) for
// the first, and one more for each further channel (extra). Controls are one
// set per box: a value written to the first channel is written to every
// channel, and queries read the first.

// Walks a processor's description of its controls only to note cells: the
// position of one cell, or the cell at one position, in the order described.
class cell_finder : public UI {
public:
    const float* cell_wanted = nullptr;
    int index_wanted = -1;
    int index_found = -1;
    float* cell_found = nullptr;

    void addButton(const char*, float* cell) override { note(cell); }
    void addToggleButton(const char*, float* cell) override { note(cell); }
    void addCheckButton(const char*, float* cell) override { note(cell); }
    void addVerticalSlider(const char*, float* cell, float, float, float, float) override {
        note(cell);
    }
    void addHorizontalSlider(const char*, float* cell, float, float, float, float) override {
        note(cell);
    }
    void addNumEntry(const char*, float* cell, float, float, float, float) override { note(cell); }
    void addNumDisplay(const char*, float* cell, int) override { note(cell); }
    void addTextDisplay(const char*, float* cell, const char*[], float, float) override {
        note(cell);
    }
    void addHorizontalBargraph(const char*, float* cell, float, float) override { note(cell); }
    void addVerticalBargraph(const char*, float* cell, float, float) override { note(cell); }
    void openFrameBox(const char*) override {}
    void openTabBox(const char*) override {}
    void openHorizontalBox(const char*) override {}
    void openVerticalBox(const char*) override {}
    void closeBox() override {}
    void run() override {}

private:
    int index_ = 0;
    void note(float* cell) {
        if (cell == cell_wanted && index_found < 0) index_found = index_;
        if (index_ == index_wanted) cell_found = cell;
        ++index_;
    }
};

// Where a cell of the first channel's processor comes in its description.
int cell_position(dsp* first, const float* cell) {
    cell_finder finder;
    finder.cell_wanted = cell;
    first->buildUserInterface(&finder);
    return finder.index_found;
}

float* cell_at(dsp* processor, int position) {
    cell_finder finder;
    finder.index_wanted = position;
    processor->buildUserInterface(&finder);
    return finder.cell_found;
}

// A control value written to the first channel goes to every other channel.
void copy_to_extra_channels(t_ombra* x, const float* cell) {
    if (x->extra_count == 0) return;
    const int position = cell_position(x->processor, cell);
    if (position < 0) return;
    for (int c = 0; c < x->extra_count; ++c)
        if (float* other = cell_at(x->extra[c].processor, position)) *other = *cell;
}

// A new channel starts as a new box would, with the box's control values.
void start_channel(t_ombra* x, dsp* processor) {
    processor->init(x->sample_rate);
    const PdUI& registry = *x->controls;
    for (int32_t i = 0; i < registry.element_count; ++i) {
        const float* cell = registry.elements[i].value_ptr;
        if (!cell) continue;
        const int position = cell_position(x->processor, cell);
        if (position < 0) continue;
        if (float* other = cell_at(processor, position)) *other = *cell;
    }
}

dsp* new_processor() {
    try {
        return new (std::nothrow) processor_class;
    } catch (...) {
        return nullptr;
    }
}

// Makes `extra` channels beyond the first, for blocks of n samples. Channels
// that remain keep their processors and so their state; removed ones are
// freed. Everything new is made before anything old is released, so that a
// failure leaves the channels there were, untouched.
bool make_extra_channels(t_ombra* x, int extra, int n) {
    if (extra <= 0) {
        free_extra_channels(x);
        return true;
    }
    const size_t count = static_cast<size_t>(extra);
    const size_t inputs = static_cast<size_t>(x->num_inputs > 0 ? x->num_inputs : 0);
    const size_t outputs = static_cast<size_t>(x->num_outputs > 0 ? x->num_outputs : 0);
    const size_t block = static_cast<size_t>(n > 0 ? n : 0);
    const size_t pointers = inputs + 2 * outputs;
    const size_t floats = count * outputs * block;
    // Zeroed: a processor not yet made is null.
    auto* channels = static_cast<ombra_channel*>(std::calloc(count, sizeof(ombra_channel)));
    static_assert(sizeof(t_sample*) == sizeof(float*), "one block of pointers");
    auto* vecs =
        static_cast<float**>(std::malloc(count * (pointers ? pointers : 1) * sizeof(float*)));
    auto* scratch = static_cast<float*>(std::malloc((floats ? floats : 1) * sizeof(float)));
    const int kept = extra < x->extra_count ? extra : x->extra_count;
    bool made = channels && vecs && scratch;
    for (int c = kept; made && c < extra; ++c) {
        channels[c].processor = new_processor();
        made = channels[c].processor != nullptr;
    }
    if (!made) {
        if (channels)
            for (int c = kept; c < extra; ++c) delete channels[c].processor;
        std::free(channels);
        std::free(vecs);
        std::free(scratch);
        return false;
    }
    for (int c = 0; c < kept; ++c) channels[c].processor = x->extra[c].processor;
    for (int c = kept; c < x->extra_count; ++c) delete x->extra[c].processor;
    std::free(x->extra);
    std::free(x->extra_vecs);
    std::free(x->extra_scratch);
    for (int c = kept; c < extra; ++c) start_channel(x, channels[c].processor);
    for (size_t c = 0; c < count; ++c) {
        ombra_channel& ch = channels[c];
        // One block of pointers, each slot only ever used as the one type.
        ch.in_vecs = vecs + c * pointers;
        ch.out_vecs = static_cast<t_sample**>(static_cast<void*>(ch.in_vecs + inputs));
        ch.scratch = ch.in_vecs + inputs + outputs;
        for (size_t j = 0; j < outputs; ++j) ch.scratch[j] = scratch + (c * outputs + j) * block;
    }
    x->extra = channels;
    x->extra_vecs = vecs;
    x->extra_scratch = scratch;
    x->extra_count = extra;
    return true;
}

// The widest of the signal inputs sets the box's channel count; an input
// without channels (a count of 0 or -1) counts for nothing, and a box whose
// inputs all lack them has one channel.
int widest_input(t_signal** sp, int inputs) {
    int widest = 1;
    for (int i = 0; i < inputs; ++i) {
        const int c = host_api::channels(sp[1 + i]);
        if (c > widest) widest = c;
    }
    return widest;
}

// Inputs without channels. A multichannel Pd may hand the box a signal of 0
// channels, whose vector holds a single sample (or none), or the dummy signal
// of an upstream object that never set its outlet's count (-1 channels, no
// vector). The box reads such an input as silence: every channel of it is a
// block of n zeros of the box's own, made at the DSP start of a chain that has
// such an input. It counts as one more scratch buffer: without it the box
// keeps no scratch at all and stays silent from then on. A chain whose inputs
// all have channels allocates nothing more.
bool any_input_without_channels(t_signal** sp, int inputs) {
    for (int i = 0; i < inputs; ++i)
        if (!host_api::has_channels(sp[1 + i])) return true;
    return false;
}

void allocate_zeros(t_ombra* x, t_signal** sp, int n) {
    std::free(x->zeros);
    x->zeros = nullptr;
    if (!x->scratch || !any_input_without_channels(sp, x->num_inputs)) return;
    x->zeros = static_cast<float*>(std::calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(float)));
    if (!x->zeros) release_scratch(x);
}

#if PD_FLOATSIZE == 64
// The floats each input is rounded into, every channel of it, in one block
// after the entries that say where they come from; made anew at each chain
// build. It counts as one more scratch buffer: without it the box keeps no
// scratch at all and stays silent from then on.
void allocate_rounded(t_ombra* x, t_signal** sp, int n) {
    std::free(x->rounded);
    x->rounded = nullptr;
    if (!x->scratch) return;
    const size_t inputs = static_cast<size_t>(x->num_inputs > 0 ? x->num_inputs : 0);
    const size_t block = static_cast<size_t>(n > 0 ? n : 0);
    size_t floats = 0;
    for (size_t i = 0; i < inputs; ++i)
        if (host_api::has_channels(sp[1 + i]))
            floats += static_cast<size_t>(host_api::channels(sp[1 + i])) * block;
    const size_t head = inputs * sizeof(host_samples::rounded_input);
    void* memory = std::malloc(head + floats * sizeof(float) + 1);
    if (!memory) {
        release_scratch(x);
        return;
    }
    auto* rounded = static_cast<host_samples::rounded_input*>(memory);
    float* to = static_cast<float*>(static_cast<void*>(static_cast<char*>(memory) + head));
    for (size_t i = 0; i < inputs; ++i) {
        // An input without channels rounds nothing: it reads the box's zeros.
        if (!host_api::has_channels(sp[1 + i])) {
            rounded[i] = {nullptr, x->zeros, 0};
            continue;
        }
        const int length = host_api::channels(sp[1 + i]) * static_cast<int>(block);
        rounded[i] = {host_samples::channel(sp[1 + i], 0, n), to, length};
        to += length;
    }
    x->rounded = rounded;
}
#endif

// What the processor reads for channel c of input i: the host's vector, or
// the floats it is rounded into; for an input without channels, zeros.
float* input_channel(t_ombra* x, t_signal** in, int i, int c, int n) {
    if (!host_api::has_channels(in[i])) return x->zeros;
#if PD_FLOATSIZE == 64
    (void)in;
    return x->rounded ? x->rounded[i].to + static_cast<std::ptrdiff_t>(c) * n : nullptr;
#else
    (void)x;
    return host_samples::channel(in[i], c, n);
#endif
}

// Every channel's views of the chain's vectors. An input with fewer channels
// than the box wraps around: channel c reads its channel c modulo its count
// (an input without channels reads zeros on every channel).
void point_channels(t_ombra* x, t_signal** sp, int n) {
    t_signal** in = sp + 1;
    t_signal** out = sp + 1 + x->num_inputs;
    for (int i = 0; i < x->num_inputs; ++i) x->in_vecs[i] = input_channel(x, in, i, 0, n);
    for (int j = 0; j < x->num_outputs; ++j) x->out_vecs[j] = host_samples::channel(out[j], 0, n);
    if (x->channels_missing || x->extra_count != x->out_channels - 1) return;
    for (int i = 0; i < x->num_inputs; ++i) {
        const int count = host_api::channels(in[i]);
        for (int c = 1; c <= x->extra_count; ++c)
            x->extra[c - 1].in_vecs[i] = input_channel(x, in, i, count > 0 ? c % count : 0, n);
    }
    for (int j = 0; j < x->num_outputs; ++j)
        for (int c = 1; c <= x->extra_count; ++c)
            x->extra[c - 1].out_vecs[j] = host_samples::channel(out[j], c, n);
}

// Calls f with each channel after the first; a routine for one channel (many
// false) has no such call at all. The first channel's fields are t_ombra's own,
// and the routines handle it as a box of one channel does.
template <bool many, typename F> inline void extra_channels(t_ombra* x, F f) {
    if (many)
        for (const ombra_channel *c = x->extra, *end = c + x->extra_count; c < end; ++c) f(*c);
}

// ---------------------------------------------------------------- blocks
//
// Each DSP start schedules one of three routines: one for a box of one
// channel, one for several, and one that only outputs zeros, for a box whose
// channels could not be made. The routines for one and for several are the
// same code, made twice; a box of one channel pays nothing for channels.

// The array and its length read once: the vector stores may alias anything.
// An outlet's channels lie one after another from the first one's vector.
template <bool many> inline void zero_outputs(t_ombra* x, int n) {
    t_sample** vec = x->out_vecs;
    t_sample** const end = vec + x->num_outputs;
    const int all = many ? n * x->out_channels : n;
    for (; vec < end; ++vec) zero_block(*vec, all);
}

// Double-precision Pd: every input's samples as floats, first thing in each
// regime that reads them, before any output is written (an output vector may
// be an input's). Called there rather than before the choice of regime, which
// then needs no registers saved, as in single-precision Pd.
inline void round_block(const t_ombra* x) {
#if PD_FLOATSIZE == 64
    host_samples::round_inputs(x->rounded, x->num_inputs);
#else
    (void)x;
#endif
}

// Every regime runs the processors of all channels before it writes any
// output: an output vector may be an input's, of this or another channel.

// The two steady regimes that move data, each out of line so that the silent
// one, the cheapest, saves no registers for their calls.
template <bool many> __attribute__((noinline)) void run_processing(t_ombra* x, int n) {
    round_block(x);
    x->processor->compute(n, x->in_vecs, x->scratch);
    extra_channels<many>(
        x, [n](const ombra_channel& c) { c.processor->compute(n, c.in_vecs, c.scratch); });
    for (int j = 0; j < x->num_outputs; ++j) write_block(x->out_vecs[j], x->scratch[j], n);
    const int outputs = x->num_outputs;
    extra_channels<many>(x, [n, outputs](const ombra_channel& c) {
        for (int j = 0; j < outputs; ++j) write_block(c.out_vecs[j], c.scratch[j], n);
    });
}

template <bool many> __attribute__((noinline)) void run_pass_through(t_ombra* x, int n) {
    round_block(x);
    // Through the scratch buffers, so that an output vector may be any input's.
    for (int j = 0; j < x->num_inputs; ++j) copy_block(x->scratch[j], x->in_vecs[j], n);
    const int inputs = x->num_inputs;
    extra_channels<many>(x, [n, inputs](const ombra_channel& c) {
        for (int j = 0; j < inputs; ++j) copy_block(c.scratch[j], c.in_vecs[j], n);
    });
    for (int j = 0; j < x->num_outputs; ++j) write_block(x->out_vecs[j], x->scratch[j], n);
    const int outputs = x->num_outputs;
    extra_channels<many>(x, [n, outputs](const ombra_channel& c) {
        for (int j = 0; j < outputs; ++j) write_block(c.out_vecs[j], c.scratch[j], n);
    });
}

// The crossfade gain at sample i of a block. A fade made longer than
// fade_blocks by a new chain starts above 1: held at 1 until the ramp comes
// down to it, so the gain never steps. Only such blocks pay for the test.
template <bool held> double fade_gain(float g0, float step, int i) {
    const double g = static_cast<double>(g0) - i * static_cast<double>(step);
    return held && g > 1.0 ? 1.0 : g;
}

// Fades between silence and the processed signal: each output depends on its
// own scratch buffer only, so the channels may run one after another, with the
// direction chosen once and not at every sample.
//
// Where such a fade puts its floats: the output itself, or in double-precision
// Pd the scratch buffer in place, widened after the loop in one vector pass,
// which costs less than a widening at each sample.
inline float* fade_target(float* wet, t_sample* out) {
#if PD_FLOATSIZE == 64
    (void)out;
    return wet;
#else
    (void)wet;
    return out;
#endif
}

inline void fade_done(t_sample* out, const float* faded, int n) {
#if PD_FLOATSIZE == 64
    write_block(out, faded, n);
#else
    (void)out;
    (void)faded;
    (void)n;
#endif
}

template <bool held>
void fade_from_silence(float* wet, t_sample* out, int n, float g0, float step) {
    float* const to = fade_target(wet, out);
    for (int i = 0; i < n; ++i) {
        const double g = fade_gain<held>(g0, step, i);
        to[i] = static_cast<float>((1.0 - g) * static_cast<double>(wet[i]));
    }
    fade_done(out, to, n);
}

template <bool held> void fade_to_silence(float* wet, t_sample* out, int n, float g0, float step) {
    float* const to = fade_target(wet, out);
    for (int i = 0; i < n; ++i) {
        const double g = fade_gain<held>(g0, step, i);
        to[i] = static_cast<float>(g * static_cast<double>(wet[i]));
    }
    fade_done(out, to, n);
}

// One further channel's fade between silence and processing, written to its
// outputs.
template <bool held>
void fade_silence(const ombra_channel& c, int outputs, int active, int n, float g0, float step) {
    for (int j = 0; j < outputs; ++j) {
        if (active)
            fade_from_silence<held>(c.scratch[j], c.out_vecs[j], n, g0, step);
        else
            fade_to_silence<held>(c.scratch[j], c.out_vecs[j], n, g0, step);
    }
}

// One further channel's crossfade between pass-through and processing, mixed
// in its scratch buffers (samples outer, outputs inner), copied out later.
template <bool held>
void mix_crossfade(const ombra_channel& c, int outputs, int active, int n, float g0, float step) {
    for (int i = 0; i < n; ++i) {
        const double g = fade_gain<held>(g0, step, i);
        for (int j = 0; j < outputs; ++j) {
            const double wet = c.scratch[j][i];
            const double dry = c.in_vecs[j][i];
            const double out = active ? g * dry + (1.0 - g) * wet : g * wet + (1.0 - g) * dry;
            c.scratch[j][i] = static_cast<float>(out);
        }
    }
}

// The first channel's loops read the box's fields as they go, as a box of one
// channel has always done; the further channels follow each step. (Rendering
// the first channel through fade_silence and mix_crossfade too costs a box of
// one channel a quarter of an instruction per sample of a fade, under callgrind.)
template <bool many, bool held> void render_crossfade(t_ombra* x, int n, float g0, float step) {
    if (x->num_inputs != x->num_outputs) {
        for (int j = 0; j < x->num_outputs; ++j) {
            if (x->active)
                fade_from_silence<held>(x->scratch[j], x->out_vecs[j], n, g0, step);
            else
                fade_to_silence<held>(x->scratch[j], x->out_vecs[j], n, g0, step);
        }
        const int outputs = x->num_outputs;
        const int active = x->active;
        extra_channels<many>(x, [n, outputs, active, g0, step](const ombra_channel& c) {
            fade_silence<held>(c, outputs, active, n, g0, step);
        });
        return;
    }
    // Mixed in the scratch buffers, then copied out: an output vector may be
    // another input's, of this or another channel, whose samples must not
    // change before they are read.
    for (int i = 0; i < n; ++i) {
        const double g = fade_gain<held>(g0, step, i);
        for (int j = 0; j < x->num_outputs; ++j) {
            const double wet = x->scratch[j][i];
            const double dry = x->in_vecs[j][i];
            const double out = x->active ? g * dry + (1.0 - g) * wet : g * wet + (1.0 - g) * dry;
            x->scratch[j][i] = static_cast<float>(out);
        }
    }
    const int outputs = x->num_outputs;
    const int active = x->active;
    extra_channels<many>(x, [n, outputs, active, g0, step](const ombra_channel& c) {
        mix_crossfade<held>(c, outputs, active, n, g0, step);
    });
    for (int j = 0; j < x->num_outputs; ++j) write_block(x->out_vecs[j], x->scratch[j], n);
    extra_channels<many>(x, [n, outputs](const ombra_channel& c) {
        for (int j = 0; j < outputs; ++j) write_block(c.out_vecs[j], c.scratch[j], n);
    });
}

// g weighs the regime being left and falls linearly over the fade, which
// advances once per block, whatever the channel count. Kept out of line, so
// that the steady regimes, which run in nearly every block, need no registers
// saved for it.
template <bool many> __attribute__((noinline)) void run_crossfade(t_ombra* x, int n) {
    round_block(x);
    const double per_block = 1.0 / x->fade_blocks;
    const float g0 = static_cast<float>(x->fade_left * per_block);
    const float step = static_cast<float>(per_block / n);
    --x->fade_left;
    x->processor->compute(n, x->in_vecs, x->scratch);
    extra_channels<many>(
        x, [n](const ombra_channel& c) { c.processor->compute(n, c.in_vecs, c.scratch); });
    if (g0 > 1.0f)
        render_crossfade<many, true>(x, n, g0, step);
    else
        render_crossfade<many, false>(x, n, g0, step);
}

// Every block but those of steady silence.
template <bool many> __attribute__((noinline)) t_int* perform_block(t_ombra* x, int n, t_int* w) {
    if (!x->processor) return w + 3;
    if (!x->scratch) {
        // A box that could not get its buffers is silent, never stale.
        zero_outputs<many>(x, n);
        return w + 3;
    }
    if (x->fade_left > 0)
        run_crossfade<many>(x, n);
    else if (x->active)
        run_processing<many>(x, n);
    else if (x->num_inputs == x->num_outputs)
        run_pass_through<many>(x, n);
    else
        zero_outputs<many>(x, n);
    return w + 3;
}

// Steady bypass into silence, the whole cost of a switched-off box, is done
// here without a call, so that this path saves no registers; the other blocks
// go on in a tail call. A box without buffers would output the same zeros.
template <bool many> inline t_int* perform(t_int* w) {
    // Pd's argument block carries the instance as a t_int word, the only way
    // dsp_add can pass it.
    t_ombra* x = reinterpret_cast<t_ombra*>(w[1]); // NOLINT(performance-no-int-to-ptr)
    const int n = static_cast<int>(w[2]);
    if (x->processor && x->fade_left <= 0 && !x->active && x->num_inputs != x->num_outputs) {
        zero_outputs<many>(x, n);
        return w + 3;
    }
    return perform_block<many>(x, n, w);
}

t_int* ombra_perform(t_int* w) { return perform<false>(w); }

t_int* ombra_perform_channels(t_int* w) { return perform<true>(w); }

// A box whose channels could not all be made: zeros on every channel, and
// its fade and its processors' state held.
t_int* ombra_perform_silent(t_int* w) {
    t_ombra* x = reinterpret_cast<t_ombra*>(w[1]); // NOLINT(performance-no-int-to-ptr)
    zero_outputs<true>(x, static_cast<int>(w[2]));
    return w + 3;
}

void ombra_dsp(t_ombra* x, t_signal** sp) {
    // A failed creation left only the leftmost inlet: nothing to run.
    if (!x->processor) return;
    const int n = sp[0]->s_n;
    if (x->sample_rate <= 0) adopt_host_rate(x, host_float(sp[0]->s_sr));
    if (n > 0) x->fade_blocks = fade_length(x->sample_rate, n);
    // Without a length, a fade under way ends here and the next block is steady;
    // so a block that fades always has fade_blocks > 0 to divide by.
    if (x->fade_left > 0 && x->fade_blocks <= 0) x->fade_left = 0;
    const int channels = widest_input(sp, x->num_inputs);
    for (int j = 0; j < x->num_outputs; ++j)
        host_api::set_output_channels(&sp[1 + x->num_inputs + j], channels);
    x->out_channels = channels;
    allocate_scratch(x, n);
    allocate_zeros(x, sp, n);
#if PD_FLOATSIZE == 64
    allocate_rounded(x, sp, n);
#endif
    // A box without its first channel's buffers stays silent: nothing more to make.
    x->channels_missing = 0;
    if (x->scratch && !make_extra_channels(x, channels - 1, n)) {
        x->channels_missing = 1;
        pd_error(x, "[ombra] %s: out of memory for %d channels", x->label->c_str(), channels);
    }
    point_channels(x, sp, n);
    t_perfroutine routine = ombra_perform;
    if (x->channels_missing)
        routine = ombra_perform_silent;
    else if (channels > 1)
        routine = ombra_perform_channels;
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
            *e.value_ptr = host_float(atom_getfloat(&argv[0]));
            copy_to_extra_channels(x, e.value_ptr);
            ++handled;
        } else {
            pd_error(x, "[ombra] %s: bad control argument: %s", x->label->c_str(), s->s_name);
        }
    }
    return handled;
}

// The fade that a switch to the other regime leaves to run. The same regime
// again is no switch: its caller leaves a fade under way alone. A switch during
// a fade turns it around where it stands, so that the regime now left weighs
// what the other one weighed; a switch back before the first block is none.
int fade_after_switch(const t_ombra* x) {
    if (x->fade_left <= 0) return x->fade_blocks;
    return x->fade_blocks - (x->fade_left < x->fade_blocks ? x->fade_left : x->fade_blocks);
}

void ombra_any(t_ombra* x, t_symbol* s, int argc, t_atom* argv) {
    if (!x->processor) return;
    if (s == gensym("bang")) {
        describe_controls(x);
        return;
    }
    if (address_controls(x, s, argc, argv) > 0) return;
    if (std::strcmp(s->s_name, "active") != 0) return;
    if (argc == 0) {
        send_value(x, gensym("active"), static_cast<float>(x->active));
    } else if (argc == 1 && is_float_atom(argv[0])) {
        const int value = truncate_to_int32(host_float(atom_getfloat(&argv[0])));
        if ((value == 0) != (x->active == 0)) x->fade_left = fade_after_switch(x);
        x->active = value;
    }
}

} // namespace

OMBRA_EXPORT void ombra_delay_tilde_setup(void) {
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

#include "channel_bank.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "control_fanout.h"
#include "host_api.h"

namespace {

size_t size_or_zero(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// ---------------------------------------------------------------- the first channel

// The first channel's buffers and their array (the entries not yet made are
// null): a box without them is silent from then on.
void release_first_buffers(t_ombra* x) {
    for (int j = 0; j < x->num_outputs; ++j) std::free(x->scratch[j]);
    std::free(x->scratch);
    x->scratch = nullptr;
}

// One block-length buffer per output, each made before the one it replaces is
// released; on any failure the box keeps no buffers at all.
void renew_first_buffers(t_ombra* x, int n) {
    if (!x->scratch || x->num_outputs <= 0) return;
    const size_t bytes = sizeof(float) * size_or_zero(n);
    for (int j = 0; j < x->num_outputs; ++j) {
        auto* fresh = static_cast<float*>(std::malloc(bytes ? bytes : 1));
        if (!fresh) {
            release_first_buffers(x);
            return;
        }
        std::free(x->scratch[j]);
        x->scratch[j] = fresh;
    }
}

// Inputs without channels: a signal of 0 channels (a vector of one sample or
// none) or Pd's dummy signal (-1 channels, no vector). The box reads them as a
// block of zeros of its own, made only for a chain that has such an input; it
// counts as one more of the first channel's buffers.
bool any_input_without_channels(t_signal** sp, int inputs) {
    for (int i = 0; i < inputs; ++i)
        if (!host_api::has_channels(sp[1 + i])) return true;
    return false;
}

void renew_zeros(t_ombra* x, t_signal** sp, int n) {
    float* const old = x->bank.zeros;
    x->bank.zeros = nullptr;
    if (x->scratch && any_input_without_channels(sp, x->num_inputs)) {
        x->bank.zeros =
            static_cast<float*>(std::calloc(n > 0 ? size_or_zero(n) : 1, sizeof(float)));
        if (!x->bank.zeros) release_first_buffers(x);
    }
    std::free(old);
}

// Pd64: the floats each input is rounded into, every channel of it, in one
// block after the entries that say where they come from; one more of the
// first channel's buffers. Pd reads the host's vectors.
void renew_rounded(t_ombra* x, t_signal** sp, int n) {
    if (!host_samples::converts) return;
    host_samples::rounded_input* const old = x->bank.rounded;
    x->bank.rounded = nullptr;
    if (!x->scratch) {
        std::free(old);
        return;
    }
    const size_t inputs = size_or_zero(x->num_inputs);
    const size_t block = size_or_zero(n);
    size_t floats = 0;
    for (size_t i = 0; i < inputs; ++i)
        if (host_api::has_channels(sp[1 + i]))
            floats += static_cast<size_t>(host_api::channels(sp[1 + i])) * block;
    const size_t head = inputs * sizeof(host_samples::rounded_input);
    void* memory = std::malloc(head + floats * sizeof(float) + 1);
    std::free(old);
    if (!memory) {
        release_first_buffers(x);
        return;
    }
    auto* rounded = static_cast<host_samples::rounded_input*>(memory);
    float* to = static_cast<float*>(static_cast<void*>(static_cast<char*>(memory) + head));
    for (size_t i = 0; i < inputs; ++i) {
        // An input without channels rounds nothing: it reads the box's zeros.
        if (!host_api::has_channels(sp[1 + i])) {
            rounded[i] = {nullptr, x->bank.zeros, 0};
            continue;
        }
        const int length = host_api::channels(sp[1 + i]) * static_cast<int>(block);
        rounded[i] = {host_samples::channel(sp[1 + i], 0, n), to, length};
        to += length;
    }
    x->bank.rounded = rounded;
}

// ---------------------------------------------------------------- the channels beyond the first

void release_further(ombra_bank& bank) {
    for (int c = 0; c < bank.further_count; ++c) delete bank.further[c].processor;
    std::free(bank.further);
    std::free(bank.further_arrays);
    std::free(bank.further_scratch);
    bank.further = nullptr;
    bank.further_arrays = nullptr;
    bank.further_scratch = nullptr;
    bank.further_count = 0;
}

// How the channels beyond the first share one block of pointers: per channel
// its input views, output views, buffers and cells; after the last channel,
// where the registry's cells come in a description.
struct pointer_layout {
    size_t inputs, outputs, cells;
    size_t per_channel() const { return inputs + 2 * outputs + cells; }
    size_t bytes(size_t channels) const {
        const size_t bytes = (channels * per_channel()) * sizeof(float*) + cells * sizeof(int);
        return bytes ? bytes : 1;
    }
};

// Points channel c's arrays into the block: each slot only ever used as its one type.
void point_arrays(ombra_channel& ch, float** pointers, const pointer_layout& layout, size_t c) {
    static_assert(sizeof(t_sample*) == sizeof(float*), "one block of pointers");
    ch.in = pointers + c * layout.per_channel();
    ch.out = static_cast<t_sample**>(static_cast<void*>(ch.in + layout.inputs));
    ch.scratch = ch.in + layout.inputs + layout.outputs;
    ch.cells = ch.scratch + layout.outputs;
}

int* positions_in(float** pointers, const pointer_layout& layout, size_t channels) {
    return static_cast<int*>(static_cast<void*>(pointers + channels * layout.per_channel()));
}

// The channels from `first` on start as a new box would, with the box's
// control values; where the registry's cells come in a description is found
// once for all of them.
void start_channels(const t_ombra* x, ombra_channel* further, int first, int count,
                    int* positions) {
    if (first >= count) return;
    fanout_positions(x->processor, *x->controls, positions);
    for (int c = first; c < count; ++c) {
        further[c].processor->init(x->sample_rate);
        fanout_collect(further[c].processor, *x->controls, positions, further[c].cells);
        fanout_copy_values(*x->controls, further[c].cells);
    }
}

// Makes `count` channels beyond the first, for blocks of n samples: everything
// new is made before anything old is released, so that a failure leaves the
// channels there were, untouched.
bool renew_further(t_ombra* x, int count, int n, processor_maker make) {
    ombra_bank& bank = x->bank;
    if (count <= 0) {
        release_further(bank);
        return true;
    }
    const size_t channels = static_cast<size_t>(count);
    const pointer_layout layout{size_or_zero(x->num_inputs), size_or_zero(x->num_outputs),
                                size_or_zero(x->controls->element_count)};
    const size_t block = size_or_zero(n);
    const size_t floats = channels * layout.outputs * block;
    // Zeroed: a processor not yet made is null.
    auto* further = static_cast<ombra_channel*>(std::calloc(channels, sizeof(ombra_channel)));
    auto* pointers = static_cast<float**>(std::malloc(layout.bytes(channels)));
    auto* scratch = static_cast<float*>(std::malloc((floats ? floats : 1) * sizeof(float)));
    const int kept = count < bank.further_count ? count : bank.further_count;
    bool made = further && pointers && scratch;
    for (int c = kept; made && c < count; ++c) {
        further[c].processor = make();
        made = further[c].processor != nullptr;
    }
    if (!made) {
        if (further)
            for (int c = kept; c < count; ++c) delete further[c].processor;
        std::free(further);
        std::free(pointers);
        std::free(scratch);
        return false;
    }
    for (size_t c = 0; c < channels; ++c) {
        point_arrays(further[c], pointers, layout, c);
        for (size_t j = 0; j < layout.outputs; ++j)
            further[c].scratch[j] = scratch + (c * layout.outputs + j) * block;
    }
    // The channels kept bring their processors, and so their cells, along.
    for (int c = 0; c < kept; ++c) {
        further[c].processor = bank.further[c].processor;
        for (size_t e = 0; e < layout.cells; ++e) further[c].cells[e] = bank.further[c].cells[e];
    }
    for (int c = kept; c < bank.further_count; ++c) delete bank.further[c].processor;
    std::free(bank.further);
    std::free(bank.further_arrays);
    std::free(bank.further_scratch);
    start_channels(x, further, kept, count, positions_in(pointers, layout, channels));
    bank.further = further;
    bank.further_arrays = pointers;
    bank.further_scratch = scratch;
    bank.further_count = count;
    return true;
}

// What the processor reads for channel c of input i: the host's vector, or
// the floats it is rounded into; for an input without channels, zeros.
float* input_channel(const t_ombra* x, t_signal** in, int i, int c, int n) {
    if (!host_api::has_channels(in[i])) return x->bank.zeros;
    const host_samples::rounded_input* rounded = x->bank.rounded;
    return host_samples::input_floats(in[i], rounded ? &rounded[i] : nullptr, c, n);
}

// Channel c, 0 the first, with the views it is pointed through.
ombra_channel channel_at(const t_ombra* x, int c) {
    return c == 0 ? first_channel(x) : x->bank.further[c - 1];
}

// Channel c's views of the chain's inputs and outputs.
void point_views(const t_ombra* x, t_signal** sp, int c, int n, float** in, t_sample** out) {
    t_signal** const inputs = sp + 1;
    t_signal** const outputs = sp + 1 + x->num_inputs;
    for (int i = 0; i < x->num_inputs; ++i) {
        const int count = host_api::channels(inputs[i]);
        in[i] = input_channel(x, inputs, i, count > 0 ? c % count : 0, n);
    }
    for (int j = 0; j < x->num_outputs; ++j) out[j] = host_samples::channel(outputs[j], c, n);
}

} // namespace

void bank_clear(t_ombra* x) {
    x->processor = nullptr;
    x->in_vecs = nullptr;
    x->out_vecs = nullptr;
    x->scratch = nullptr;
    x->bank.width = 1;
    x->bank.further_count = 0;
    x->bank.further = nullptr;
    x->bank.further_arrays = nullptr;
    x->bank.further_scratch = nullptr;
    x->bank.incomplete = false;
    x->bank.zeros = nullptr;
    x->bank.rounded = nullptr;
}

bool bank_open(t_ombra* x) {
    const size_t inputs = size_or_zero(x->num_inputs);
    const size_t outputs = size_or_zero(x->num_outputs);
    if (inputs) x->in_vecs = static_cast<float**>(std::malloc(inputs * sizeof(float*)));
    if (outputs) {
        x->out_vecs = static_cast<t_sample**>(std::malloc(outputs * sizeof(t_sample*)));
        // Zeroed at once: bank_release may release its entries on any failure below.
        x->scratch = static_cast<float**>(std::calloc(outputs, sizeof(float*)));
    }
    return !((inputs && !x->in_vecs) || (outputs && (!x->out_vecs || !x->scratch)));
}

void bank_release(t_ombra* x) {
    delete x->processor;
    std::free(x->in_vecs);
    std::free(x->out_vecs);
    if (x->scratch) release_first_buffers(x);
    release_further(x->bank);
    std::free(x->bank.zeros);
    std::free(x->bank.rounded);
}

// An input without channels (a count of 0 or -1) counts for nothing, and a box
// whose inputs all lack them has one channel.
int bank_width(t_signal** sp, int inputs) {
    int widest = 1;
    for (int i = 0; i < inputs; ++i) {
        const int c = host_api::channels(sp[1 + i]);
        if (c > widest) widest = c;
    }
    return widest;
}

bool bank_build(t_ombra* x, t_signal** sp, int width, int n, processor_maker make) {
    x->bank.width = width;
    renew_first_buffers(x, n);
    renew_zeros(x, sp, n);
    renew_rounded(x, sp, n);
    x->bank.incomplete = false;
    // A box without its first channel's buffers stays silent: nothing more to make.
    if (!x->scratch || renew_further(x, width - 1, n, make)) return true;
    x->bank.incomplete = true;
    return false;
}

namespace {

bool share_samples(const t_sample* a, const t_sample* b, int n) {
    const auto from_a = reinterpret_cast<uintptr_t>(a), from_b = reinterpret_cast<uintptr_t>(b);
    const uintptr_t bytes = sizeof(t_sample) * size_or_zero(n);
    return from_a < from_b + bytes && from_b < from_a + bytes;
}

} // namespace

bool bank_direct_ready(const t_ombra* x, t_signal** sp, int n) {
    if (!bank_ready(x) || x->bank.further_count != x->bank.width - 1 || n <= 0) return false;
    for (int i = 0; i < x->num_inputs; ++i)
        if (!host_api::has_channels(sp[1 + i])) return false;
    // Each output against every channel's inputs: an output vector may be the
    // input vector of its own channel only, which no other channel reads.
    const host_samples::rounded_input* const rounded = x->bank.rounded;
    const int channels = x->bank.width;
    for (int c = 0; c < channels; ++c) {
        const ombra_channel writer = channel_at(x, c);
        for (int j = 0; j < x->num_outputs; ++j)
            for (int d = 0; d < channels; ++d) {
                const ombra_channel reader = channel_at(x, d);
                for (int i = 0; i < x->num_inputs; ++i) {
                    const t_sample* in =
                        host_samples::host_input(reader.in[i], rounded ? &rounded[i] : nullptr);
                    if (share_samples(in, writer.out[j], n) && (in != writer.out[j] || d != c))
                        return false;
                }
            }
    }
    return true;
}

void bank_point(t_ombra* x, t_signal** sp, int n) {
    // The first channel always, so that its views never outlive their chain;
    // the others only where the chain has all of them.
    const bool all = !x->bank.incomplete && x->bank.further_count == x->bank.width - 1;
    const int channels = all ? x->bank.width : 1;
    for (int c = 0; c < channels; ++c) {
        const ombra_channel ch = channel_at(x, c);
        point_views(x, sp, c, n, ch.in, ch.out);
    }
}

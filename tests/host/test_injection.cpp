// Allocation failure at every allocation the external makes, one at a time.
//
// Each scenario runs once with the accounting on to list the module's
// allocations in order; then once more per allocation with that one failing.
// Every allocation must be one the test can name (so a new allocation site
// cannot go untested), the box must end in the outcome that site promises,
// and after the box is freed nothing may be outstanding, nothing freed twice,
// and no exception may have reached the host.
//
// What each site promises:
//   label, processor, registry, the three arrays, and any out-of-memory in
//   the string class while the box is built: the inert box (leftmost inlet
//   only, no outlets, answers nothing, schedules nothing);
//   the growth of the control table: that control is dropped, the box works;
//   the path copy: the control is kept with a null path, never listed or
//   addressed, its value still saved across the rate adoption;
//   the save buffer of the rate adoption: the controls at their initial values;
//   a scratch buffer, or the block the inputs are rounded into where Pd's
//   samples are doubles: a silent box (its outputs zeroed, its fade held),
//   and no allocation at any later DSP start.
// Messages, blocks and the free method allocate nothing at all.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "alloc_injection.h"
#include "host.h"
#include "ombra_delay.h"
#include "probe_processor.h"

namespace {

namespace ai = alloc_injection;
using standin::float_atom;
using standin::symbol_atom;

// Long enough that every string built from it leaves the string's own buffer.
const char* const long_id = "an_instance_id_well_past_any_small_string_buffer";

enum class Site {
    label,
    processor,
    registry,
    in_vecs,
    out_vecs,
    scratch_array,
    string_class,
    control_growth,
    path_copy,
    save_buffer,
    scratch_buffer,
    rounded_inputs,
};
constexpr size_t site_count = static_cast<size_t>(Site::rounded_inputs) + 1;

const char* site_name(Site s) {
    switch (s) {
    case Site::label: return "label";
    case Site::processor: return "processor";
    case Site::registry: return "registry";
    case Site::in_vecs: return "in_vecs";
    case Site::out_vecs: return "out_vecs";
    case Site::scratch_array: return "scratch array";
    case Site::string_class: return "string class";
    case Site::control_growth: return "control table growth";
    case Site::path_copy: return "path copy";
    case Site::save_buffer: return "save buffer";
    case Site::scratch_buffer: return "scratch buffer";
    case Site::rounded_inputs: return "rounded inputs";
    }
    return "?";
}

struct Named {
    Site site;
    int index; // which control, or which scratch buffer, counting from 0
};

// What the module's processor looks like from here.
struct Shape {
    Which which;
    size_t processor_size;
    int inputs;
    int outputs;
    int controls;
};

const Shape delay_shape{Which::external, sizeof(ombra_delay), 3, 1, 1};
const Shape probe_shape{Which::probe, sizeof(probe_processor), probe_processor::channels,
                        probe_processor::channels, 10};

constexpr size_t pointer_size = sizeof(float*);

// Injection points failed by the tests of this program run, by site, printed
// at its end.
size_t points_covered = 0;
size_t points_by_site[site_count];
void covered(const std::vector<Named>& named) {
    points_covered += named.size();
    for (const Named& n : named) ++points_by_site[static_cast<size_t>(n.site)];
}
class PrintPoints : public testing::Environment {
public:
    void TearDown() override {
        if (!points_covered) return;
        std::printf("allocation failure injected at %zu points:", points_covered);
        for (size_t s = 0; s < site_count; ++s)
            std::printf("%s %s %zu", s ? "," : "", site_name(static_cast<Site>(s)),
                        points_by_site[s]);
        std::printf("\n");
    }
};
const testing::Environment* const print_points = testing::AddGlobalTestEnvironment(new PrintPoints);

// Names the allocations of a creation, in the order the module made them.
bool name_creation(const Shape& shape, const std::vector<ai::Allocation>& log,
                   std::vector<Named>& named, std::string& unknown) {
    // Where new is seen as malloc, a glue malloc the checks below do not name
    // passes for the string class's: its outcome is still checked.
    constexpr ai::Kind by_new_nothrow = ai::seen_as(ai::Kind::new_nothrow);
    int news = 0; // the label, the processor and the registry, in that order
    int mallocs = 0;
    int reallocs = 0;
    int strdups = 0;
    for (const ai::Allocation& a : log) {
        Named n{Site::string_class, 0};
        if (a.kind == by_new_nothrow && news == 0 && a.size == sizeof(std::string))
            n.site = Site::label, ++news;
        else if (a.kind == by_new_nothrow && news == 1 && a.size == shape.processor_size)
            n.site = Site::processor, ++news;
        else if (a.kind == by_new_nothrow && news == 2 && a.size == sizeof(PdUI))
            n.site = Site::registry, ++news;
        else if (a.kind == ai::Kind::malloc && mallocs == 0 &&
                 a.size == pointer_size * static_cast<size_t>(shape.inputs))
            n.site = Site::in_vecs, ++mallocs;
        else if (a.kind == ai::Kind::malloc && mallocs == 1 &&
                 a.size == pointer_size * static_cast<size_t>(shape.outputs))
            n.site = Site::out_vecs, ++mallocs;
        else if (a.kind == ai::Kind::calloc &&
                 a.size == pointer_size * static_cast<size_t>(shape.outputs))
            n.site = Site::scratch_array;
        else if (a.kind == ai::Kind::realloc &&
                 a.size == sizeof(ControlElement) * static_cast<size_t>(reallocs + 1))
            n = Named{Site::control_growth, reallocs++};
        else if (a.kind == ai::Kind::strdup)
            n = Named{Site::path_copy, strdups++};
        else if (a.kind != ai::seen_as(ai::Kind::new_throwing)) { // the string class's own
            unknown = std::string(ai::kind_name(a.kind)) + " of " + std::to_string(a.size);
            return false;
        }
        named.push_back(n);
    }
    return true;
}

// Names the allocations of the DSP starts of a box made without a rate.
bool name_dsp(const Shape& shape, int n, const std::vector<ai::Allocation>& log,
              std::vector<Named>& named, std::string& unknown) {
    int buffers = 0;
    for (size_t k = 0; k < log.size(); ++k) {
        const ai::Allocation& a = log[k];
        if (k == 0 && a.kind == ai::Kind::malloc &&
            a.size == sizeof(float) * static_cast<size_t>(shape.controls))
            named.push_back({Site::save_buffer, 0});
        else if (a.kind == ai::Kind::malloc && a.size == sizeof(float) * static_cast<size_t>(n))
            named.push_back({Site::scratch_buffer, buffers++ % shape.outputs});
        else if (rounded_allocations && a.kind == ai::Kind::malloc &&
                 a.size == rounded_size(std::vector<int>(static_cast<size_t>(shape.inputs), 1), n))
            named.push_back({Site::rounded_inputs, 0});
        else {
            unknown = std::string(ai::kind_name(a.kind)) + " of " + std::to_string(a.size);
            return false;
        }
    }
    return true;
}

// What a run leaves behind, gathered while the accounting is on and checked
// after it is off.
struct Tally {
    size_t failures = 0;
    size_t outstanding = 0;
    size_t double_frees = 0;
    int exceptions = 0;
    std::vector<ai::Allocation> log;
};

Tally finish() {
    Tally t;
    t.log = ai::log();
    t.failures = ai::failures();
    t.outstanding = ai::outstanding();
    t.double_frees = ai::double_frees();
    ai::stop();
    t.exceptions = standin::record().exceptions;
    return t;
}

void expect_clean(const Tally& t, const std::string& what) {
    EXPECT_EQ(t.outstanding, 0u) << what << ": blocks leaked";
    EXPECT_EQ(t.double_frees, 0u) << what << ": blocks freed twice";
    EXPECT_EQ(t.exceptions, 0) << what << ": an exception reached the host";
}

// ---------------------------------------------------------------- creation

struct CreationSeen {
    bool inert = false;
    bool members_null = false;
    size_t inlets = 0;
    size_t outlets = 0;
    int element_count = -1;
    std::vector<std::string> paths; // "" for a null path
    bool cells_set = true;
    size_t bang_replies = 0;
    size_t query_replies = 0;
    size_t console = 0;
    size_t scheduled = 0;
    bool value_kept = false; // the cell's value across the rate adoption
};

// Creates a box, looks at it, talks to it, starts DSP once, frees it.
CreationSeen create_and_use(const Shape& shape, const std::vector<t_atom>& atoms) {
    CreationSeen seen;
    standin::Box* box = make_box(shape.which, atoms);
    t_ombra* x = ombra(box);
    seen.inert = !x->processor;
    seen.members_null =
        !x->processor && !x->controls && !x->label && !x->in_vecs && !x->out_vecs && !x->scratch;
    seen.inlets = box->inlets.size();
    seen.outlets = box->outlets.size();
    if (x->controls) {
        seen.element_count = x->controls->element_count;
        ai::Pause pause;
        for (int32_t i = 0; i < x->controls->element_count; ++i) {
            const ControlElement& e = x->controls->elements[i];
            seen.paths.emplace_back(e.path ? e.path : "");
            seen.cells_set = seen.cells_set && e.value_ptr != nullptr;
        }
    }
    send(box, "bang");
    seen.bang_replies = standin::record().messages.size();
    standin::reset();
    // Every control at once (the empty name), then the one of the shipped box.
    send(box, "");
    send(box, "fb");
    seen.query_replies = standin::record().messages.size();
    seen.console = standin::record().console.size();
    // A value that the rate adoption must keep, set through the cell itself so
    // that a control without a path is covered too.
    float* cell = x->controls && x->controls->element_count > 0
                      ? x->controls->elements[x->controls->element_count - 1].value_ptr
                      : nullptr;
    if (cell) *cell = 0.5f;
    Chain* chain;
    {
        ai::Pause pause;
        chain = x->processor ? new Chain(shape.inputs, shape.outputs, 64, 48000)
                             : new Chain(0, 0, 64, 48000); // the leftmost inlet only
    }
    standin::build_chain(box, chain->array());
    seen.scheduled = standin::record().scheduled.size();
    seen.value_kept = cell && *cell == 0.5f;
    standin::destroy(box);
    {
        ai::Pause pause;
        delete chain;
    }
    return seen;
}

struct CreationCase {
    const char* name;
    const Shape* shape;
    bool with_id;
};

void PrintTo(const CreationCase& c, std::ostream* os) { *os << c.name; }

class CreationInjection : public testing::TestWithParam<CreationCase> {};

TEST_P(CreationInjection, EveryAllocationFailsInTurnWithItsOutcome) {
    ASSERT_TRUE(ai::available());
    const CreationCase& c = GetParam();
    const Shape& shape = *c.shape;
    ASSERT_TRUE(load(shape.which).cls) << load(shape.which).error;
    std::vector<t_atom> atoms;
    if (c.with_id) atoms.push_back(symbol_atom(long_id));

    standin::reset();
    ai::start();
    const CreationSeen normal = create_and_use(shape, atoms);
    const Tally baseline = finish();
    expect_clean(baseline, "without failure");
    ASSERT_FALSE(normal.inert);
    ASSERT_EQ(normal.element_count, shape.controls);
    // Of the life above only the creation and the DSP start allocate; the log
    // ends with the start's save buffer and scratch buffers (DspInjection
    // fails those), and everything before them is the creation's.
    const size_t dsp_allocations = 1 + static_cast<size_t>(shape.outputs) + rounded_allocations;
    ASSERT_GT(baseline.log.size(), dsp_allocations);
    const auto dsp_start = baseline.log.end() - static_cast<std::ptrdiff_t>(dsp_allocations);
    const std::vector<ai::Allocation> creation_log(baseline.log.begin(), dsp_start);
    const std::vector<ai::Allocation> dsp_log(dsp_start, baseline.log.end());
    std::vector<Named> named;
    std::string unknown;
    std::vector<Named> dsp_named;
    ASSERT_TRUE(name_dsp(shape, 64, dsp_log, dsp_named, unknown))
        << "an allocation the test cannot name: " << unknown;
    ASSERT_TRUE(name_creation(shape, creation_log, named, unknown))
        << "an allocation the test cannot name: " << unknown;
    covered(named);

    for (size_t k = 0; k < named.size(); ++k) {
        const Named n = named[k];
        const std::string what = std::string(c.name) + ": allocation " + std::to_string(k + 1) +
                                 " (" + site_name(n.site) + " " + std::to_string(n.index) + ")";
        standin::reset();
        ai::start();
        ai::fail_nth(k + 1);
        const CreationSeen seen = create_and_use(shape, atoms);
        const Tally t = finish();
        EXPECT_EQ(t.failures, 1u) << what;
        expect_clean(t, what);
        switch (n.site) {
        case Site::control_growth: {
            EXPECT_FALSE(seen.inert) << what;
            EXPECT_EQ(seen.element_count, shape.controls - 1) << what;
            std::vector<std::string> kept = normal.paths;
            kept.erase(kept.begin() + n.index);
            EXPECT_EQ(seen.paths, kept) << what << ": the other controls, in order";
            EXPECT_EQ(seen.bang_replies, static_cast<size_t>(shape.controls - 1)) << what;
            EXPECT_EQ(seen.scheduled, 1u) << what;
            break;
        }
        case Site::path_copy: {
            EXPECT_FALSE(seen.inert) << what;
            EXPECT_EQ(seen.element_count, shape.controls) << what;
            std::vector<std::string> kept = normal.paths;
            kept[static_cast<size_t>(n.index)].clear();
            EXPECT_EQ(seen.paths, kept) << what;
            EXPECT_TRUE(seen.cells_set) << what;
            EXPECT_EQ(seen.bang_replies, static_cast<size_t>(shape.controls - 1)) << what;
            EXPECT_EQ(seen.query_replies,
                      normal.query_replies - 1 - (shape.which == Which::external ? 1 : 0))
                << what << ": a control without a path is never addressed";
            if (n.index == shape.controls - 1) {
                EXPECT_TRUE(seen.value_kept) << what << ": its value is still saved";
            }
            EXPECT_EQ(seen.scheduled, 1u) << what;
            break;
        }
        default:
            EXPECT_TRUE(seen.inert) << what;
            EXPECT_TRUE(seen.members_null) << what;
            EXPECT_EQ(seen.inlets, 0u) << what;
            EXPECT_EQ(seen.outlets, 0u) << what;
            EXPECT_EQ(seen.bang_replies + seen.query_replies + seen.console, 0u) << what;
            EXPECT_EQ(seen.scheduled, 0u) << what;
            break;
        }
    }
}

const CreationCase creation_cases[] = {
    {"delay", &delay_shape, false},
    {"delayWithLongId", &delay_shape, true},
    {"probe", &probe_shape, false},
    {"probeWithLongId", &probe_shape, true},
};

INSTANTIATE_TEST_SUITE_P(Boxes, CreationInjection, testing::ValuesIn(creation_cases),
                         [](const testing::TestParamInfo<CreationCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- DSP start

struct DspSeen {
    int sample_rate = 0;
    int processor_rate = 0;
    float value = 0; // the last control's cell after the first start
    bool scratch = false;
    bool silent = false;    // every output sample 0 after a block
    bool fade_held = false; // fade_left unchanged by that block
    size_t later_allocations = 0;
    bool later_scratch = false;
    bool later_silent = false;
};

int processor_rate(const Shape& shape, const t_ombra* x) {
    if (shape.which == Which::probe) return static_cast<const probe_processor*>(x->processor)->rate;
    return static_cast<const ombra_delay*>(x->processor)->rate;
}

// Runs blocks of the last scheduled routine; true when every output is 0.
bool block_is_silent(Chain& chain, int outputs) {
    for (int j = 0; j < outputs; ++j)
        for (int i = 0; i < chain.n(); ++i) chain.out(j)[i] = 7.0f;
    standin::run(standin::record().scheduled.back());
    for (int j = 0; j < outputs; ++j)
        for (int i = 0; i < chain.n(); ++i)
            if (chain.out(j)[i] != 0.0f) return false;
    return true;
}

// A box made without a rate (counting off), a value set by message, then with
// the counting on: two DSP starts with blocks, and the free.
DspSeen start_twice(const Shape& shape, standin::Box* box, Chain& first, Chain& second,
                    const std::vector<t_atom>& bypass) {
    DspSeen seen;
    t_ombra* x = ombra(box);
    float* cell = x->controls->elements[x->controls->element_count - 1].value_ptr;
    standin::build_chain(box, first.array());
    seen.sample_rate = x->sample_rate;
    seen.processor_rate = processor_rate(shape, x);
    seen.value = *cell;
    seen.scratch = x->scratch != nullptr;
    send(box, "active", bypass); // bypass: silence for the shipped box
    const int fade = x->fade_left;
    // In bypass with a fade under way the processor still runs; what the box
    // must never do is write stale or unwritten samples when it has no buffers.
    const bool silent = block_is_silent(first, shape.outputs);
    seen.silent = silent;
    seen.fade_held = x->fade_left == fade;
    const size_t before = ai::log().size();
    standin::build_chain(box, second.array());
    seen.later_allocations = ai::log().size() - before;
    seen.later_scratch = x->scratch != nullptr;
    seen.later_silent = block_is_silent(second, shape.outputs);
    standin::destroy(box);
    return seen;
}

struct DspCase {
    const char* name;
    const Shape* shape;
};

void PrintTo(const DspCase& c, std::ostream* os) { *os << c.name; }

class DspInjection : public testing::TestWithParam<DspCase> {};

TEST_P(DspInjection, EveryAllocationOfTheDspStartsFailsInTurn) {
    ASSERT_TRUE(ai::available());
    const DspCase& c = GetParam();
    const Shape& shape = *c.shape;
    ASSERT_TRUE(load(shape.which).cls) << load(shape.which).error;
    const int n = 64;
    const char* control = shape.which == Which::probe ? "active" : "fb"; // the last one
    const float set = 0.25f;

    auto run = [&](size_t fail) {
        standin::reset();
        standin::Box* box = make_box(shape.which);
        send(box, control, {float_atom(set)});
        Chain first(shape.inputs, shape.outputs, n, 48000);
        Chain second(shape.inputs, shape.outputs, n, 48000);
        const std::vector<t_atom> bypass{float_atom(0)};
        ai::start();
        ai::fail_nth(fail);
        const DspSeen seen = start_twice(shape, box, first, second, bypass);
        return std::make_pair(seen, finish());
    };

    const auto [normal, baseline] = run(0);
    expect_clean(baseline, "without failure");
    EXPECT_EQ(normal.value, set);
    const size_t per_start = static_cast<size_t>(shape.outputs) + rounded_allocations;
    EXPECT_EQ(normal.later_allocations, per_start);
    std::vector<Named> named;
    std::string unknown;
    ASSERT_TRUE(name_dsp(shape, n, baseline.log, named, unknown))
        << "an allocation the test cannot name: " << unknown;
    ASSERT_EQ(named.size(), 1 + 2 * per_start);
    covered(named);

    for (size_t k = 0; k < named.size(); ++k) {
        const Named site = named[k];
        const bool later = k > per_start;
        const std::string what = std::string("allocation ") + std::to_string(k + 1) + " (" +
                                 site_name(site.site) + " " + std::to_string(site.index) +
                                 (later ? ", second start)" : ")");
        const auto [seen, t] = run(k + 1);
        EXPECT_EQ(t.failures, 1u) << what;
        expect_clean(t, what);
        EXPECT_EQ(seen.sample_rate, 48000) << what;
        EXPECT_EQ(seen.processor_rate, 48000) << what;
        if (site.site == Site::save_buffer) {
            EXPECT_EQ(seen.value, 0.0f) << what << ": the control is at its initial value";
            EXPECT_TRUE(seen.scratch && seen.later_scratch) << what;
            continue;
        }
        EXPECT_EQ(seen.value, set) << what;
        if (!later) {
            EXPECT_FALSE(seen.scratch) << what;
            EXPECT_TRUE(seen.silent) << what;
            EXPECT_TRUE(seen.fade_held) << what;
            EXPECT_EQ(seen.later_allocations, 0u) << what << ": no buffers at a later start";
            EXPECT_FALSE(seen.later_scratch) << what;
        } else {
            EXPECT_TRUE(seen.scratch) << what;
            EXPECT_FALSE(seen.later_scratch) << what;
        }
        EXPECT_TRUE(seen.later_silent) << what;
    }
}

const DspCase dsp_cases[] = {{"delay", &delay_shape}, {"probe", &probe_shape}};

INSTANTIATE_TEST_SUITE_P(Boxes, DspInjection, testing::ValuesIn(dsp_cases),
                         [](const testing::TestParamInfo<DspCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- no allocation

// Messages of every kind, blocks in every regime and the free method.
TEST(NoAllocation, MessagesBlocksAndFreeAllocateNothing) {
    ASSERT_TRUE(ai::available());
    for (const Shape* shape : {&delay_shape, &probe_shape}) {
        standin::reset();
        standin::Box* box = make_box(shape->which, {symbol_atom(long_id)});
        Chain chain(shape->inputs, shape->outputs, 64, 44100);
        standin::build_chain(box, chain.array());
        const std::vector<std::pair<const char*, std::vector<t_atom>>> messages = {
            {"bang", {}},
            {"bang", {float_atom(1), symbol_atom("x")}},
            {"fb", {}},
            {"fb", {float_atom(0.5f)}},
            {"fb", {float_atom(1), float_atom(2)}},
            {"fb", {symbol_atom("x")}},
            {"", {}},
            {"", {float_atom(0.25f)}},
            {"active", {}},
            {"active", {float_atom(0)}},
            {"active", {symbol_atom("x")}},
            {"no/such/control", {float_atom(1)}},
            {long_id, {}},
        };
        const std::vector<t_atom> fade_in{float_atom(1)};
        ai::start();
        for (const auto& m : messages) {
            send(box, m.first, m.second);
            for (int b = 0; b < 3; ++b) standin::run(standin::record().scheduled.back());
        }
        send(box, "active", fade_in);
        for (int b = 0; b < 80; ++b) standin::run(standin::record().scheduled.back());
        standin::destroy(box);
        const Tally t = finish();
        EXPECT_TRUE(t.log.empty()) << t.log.size() << " allocations, the first a "
                                   << (t.log.empty() ? "" : ai::kind_name(t.log[0].kind));
        expect_clean(t, "messages and blocks");
        EXPECT_FALSE(standin::record().console.empty()); // the bad arguments were seen
    }
}

} // namespace

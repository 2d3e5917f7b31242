// Cost of ombra_delay::compute and of the external's perform routine in each
// regime per sample at Pd's block size, beside a memcpy of the same block
// measured in the same run. The perform routine is the built external's own,
// loaded through the test stand-in for Pd and scheduled by its dsp method.
//
//   ombra_bench [benchmark flags]       time them all, print ratios to memcpy
//   ombra_bench --compute-loop D N      run N blocks at delay D and exit
//   ombra_bench --perform-loop R D N    the same through the perform routine
//                                       in regime R (processing, bypass,
//                                       fade_in, fade_out); for callgrind
//   ombra_bench --channels-loop R D N C the same for one box of C channels,
//                                       set up in a Pd with multichannel
//                                       signals
//   ombra_bench --memory C              the bytes that a box of C channels
//                                       allocates through one DSP start
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alloc_injection.h"
#include "box_access.h"
#include "module.h"
#include "ombra_delay.h"
#include "pd_standin.h"
#include "t_ombra.h"

namespace {

constexpr int kBlock = 64;

// A processor with its signal, mix and delay buffers, driven through the dsp
// interface as the Pd glue drives it. The input stays well away from zero and
// fb is 0.5, so no subnormal value arises.
struct Rig {
    explicit Rig(float delay) : processor(std::make_unique<ombra_delay>()) {
        processor->init(44100);
        processor->feedback = 0.5f;
        for (int i = 0; i < kBlock; ++i) {
            x[i] = 0.25f + 0.5f * std::sin(0.1f * static_cast<float>(i));
            mix[i] = 0.5f;
            time[i] = delay;
        }
    }
    void block() { dsp_->compute(kBlock, inputs, outputs); }

    std::unique_ptr<ombra_delay> processor;
    dsp* dsp_ = processor.get();
    float x[kBlock], mix[kBlock], time[kBlock], y[kBlock] = {};
    float* inputs[3] = {x, mix, time};
    float* outputs[1] = {y};
};

void set_per_sample(benchmark::State& state) {
    state.counters["per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_compute(benchmark::State& state) {
    Rig rig(static_cast<float>(state.range(0)));
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): benchmark's loop idiom
        rig.block();
        benchmark::DoNotOptimize(rig.y);
        benchmark::ClobberMemory();
    }
    set_per_sample(state);
}
BENCHMARK(BM_compute)->ArgName("delay")->Arg(0)->Arg(1)->Arg(64)->Arg(1000);

// One box of the built external in a chain of one block size: its signal
// vectors, and the perform routine that its dsp method scheduled.
class PerformRig {
public:
    PerformRig(float delay, float active) {
        static const standin::ClassRecord* cls = load_class();
        if (!cls) return;
        box_ = standin::create(*cls, {});
        if (!box_ || !box_->object) return;
        standin::send(box_, gensym("fb"), {standin::float_atom(0.5f)});
        standin::send(box_, gensym("active"), {standin::float_atom(active)});
        for (int i = 0; i < kBlock; ++i) {
            vectors_[1][i] = 0.25f + 0.5f * std::sin(0.1f * static_cast<float>(i));
            vectors_[2][i] = 0.5f;
            vectors_[3][i] = delay;
        }
        for (int k = 0; k < 5; ++k) {
            signals_[k].s_n = kBlock;
            signals_[k].s_vecsize = kBlock;
            signals_[k].s_sr = 44100;
            signals_[k].s_vec = vectors_[k];
            pointers_[k] = &signals_[k];
        }
        const size_t first = standin::build_chain(box_, pointers_);
        if (standin::record().scheduled.size() != first + 1) return;
        routine_ = standin::record().scheduled[first];
        x_ = static_cast<t_ombra*>(static_cast<void*>(box_->object));
    }
    ~PerformRig() {
        if (box_) standin::destroy(box_);
        standin::reset();
    }
    bool ok() const { return x_ != nullptr; }
    t_ombra* box() { return x_; }
    void block() { routine_.routine(routine_.words.data()); }
    const t_sample* out() const { return vectors_[4]; }

private:
    static const standin::ClassRecord* load_class() {
        static Module module(OMBRA_EXTERNAL_PATH);
        if (!module.ok()) return nullptr;
        auto setup = reinterpret_cast<void (*)()>(module.symbol("ombra_delay_tilde_setup"));
        if (!setup) return nullptr;
        setup();
        return standin::find_class("ombra_delay~");
    }

    standin::Box* box_ = nullptr;
    t_ombra* x_ = nullptr;
    standin::Scheduled routine_{};
    t_signal signals_[5]{};
    t_signal* pointers_[5]{};
    t_sample vectors_[5][kBlock]{};
};

// One box of C channels, from a copy of the external whose setup met a
// stand-in that plays Pd 0.57.0: its three inputs carry C channels each, the
// channels' mix and delay alike and their signals different.
class ChannelsRig {
public:
    ChannelsRig(float delay, float active, int channels) : channels_(channels) {
        const size_t length = static_cast<size_t>(kBlock) * static_cast<size_t>(channels);
        const standin::ClassRecord* cls;
        {
            // Loading the module and the rig's own vectors are no part of a box.
            alloc_injection::Pause pause;
            static const standin::ClassRecord* loaded = load_class();
            cls = loaded;
            for (auto& v : vectors_) v.assign(length, 0.0f);
        }
        if (!cls) return;
        box_ = standin::create(*cls, {});
        if (!box_ || !box_->object) return;
        standin::send(box_, gensym("fb"), {standin::float_atom(0.5f)});
        standin::send(box_, gensym("active"), {standin::float_atom(active)});
        for (int k = 0; k < 5; ++k) {
            signals_[k] = standin::Signal054{};
            signals_[k].s_length = kBlock;
            signals_[k].s_sr = 44100;
            signals_[k].s_nchans = k == 0 || k == 4 ? 1 : channels;
            signals_[k].s_vec = k == 4 ? nullptr : vectors_[k].data();
            pointers_[k] = reinterpret_cast<t_signal*>(&signals_[k]);
        }
        for (size_t i = 0; i < length; ++i) {
            vectors_[1][i] = 0.25f + 0.5f * std::sin(0.1f * static_cast<float>(i));
            vectors_[2][i] = 0.5f;
            vectors_[3][i] = delay;
        }
        standin::on_multiout([this](t_signal*, int nchans) {
            signals_[4].s_nchans = nchans;
            signals_[4].s_vec = vectors_[4].data();
            return reinterpret_cast<t_signal*>(&signals_[4]);
        });
        const size_t first = standin::build_chain(box_, pointers_);
        standin::on_multiout(nullptr);
        if (standin::record().scheduled.size() != first + 1 || signals_[4].s_nchans != channels)
            return;
        routine_ = standin::record().scheduled[first];
        x_ = static_cast<t_ombra*>(static_cast<void*>(box_->object));
    }
    ~ChannelsRig() {
        if (box_) standin::destroy(box_);
        standin::reset();
    }
    ChannelsRig(const ChannelsRig&) = delete;
    ChannelsRig& operator=(const ChannelsRig&) = delete;
    bool ok() const { return x_ != nullptr; }
    t_ombra* box() { return x_; }
    void block() { routine_.routine(routine_.words.data()); }
    const t_sample* out() const { return vectors_[4].data(); }
    int channels() const { return channels_; }

private:
    static const standin::ClassRecord* load_class() {
        static Module module(OMBRA_MC_EXTERNAL_PATH);
        if (!module.ok()) return nullptr;
        auto setup = reinterpret_cast<void (*)()>(module.symbol("ombra_delay_tilde_setup"));
        if (!setup) return nullptr;
        const size_t before = standin::record().classes.size();
        standin::set_version(0, 57, 0);
        setup();
        standin::set_version(0, 53, 1);
        if (standin::record().classes.size() != before + 1) return nullptr;
        return standin::record().classes.back();
    }

    int channels_;
    standin::Box* box_ = nullptr;
    t_ombra* x_ = nullptr;
    standin::Scheduled routine_{};
    standin::Signal054 signals_[5]{};
    t_signal* pointers_[5]{};
    std::vector<t_sample> vectors_[5];
};

enum class Regime { processing, bypass, fade_in, fade_out };

bool is_active(Regime regime) { return regime == Regime::processing || regime == Regime::fade_in; }

// Times the rig's box with its regime held steady: a crossfade restarts from
// its middle before every block, so that every timed block is a crossfade block.
template <typename Rig> void time_regime(benchmark::State& state, Rig& rig, Regime regime) {
    t_ombra* x = rig.box();
    const bool fading = regime == Regime::fade_in || regime == Regime::fade_out;
    const int middle = x->fade_blocks / 2 > 0 ? x->fade_blocks / 2 : 1;
    box_access::set_switch(x, x->active, fading ? middle : 0);
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): benchmark's loop idiom
        if (fading) box_access::set_switch(x, x->active, middle);
        rig.block();
        benchmark::DoNotOptimize(rig.out());
        benchmark::ClobberMemory();
    }
}

// The same without timing, for callgrind: a given number of blocks.
template <typename Rig> void run_blocks(Rig& rig, Regime regime, long blocks) {
    const bool fading = regime == Regime::fade_in || regime == Regime::fade_out;
    const int middle = rig.box()->fade_blocks / 2;
    t_ombra* x = rig.box();
    if (!fading) box_access::set_switch(x, x->active, 0);
    for (long b = 0; b < blocks; ++b) {
        if (fading) box_access::set_switch(x, x->active, middle);
        rig.block();
    }
}

void BM_perform(benchmark::State& state, Regime regime) {
    const bool active = is_active(regime);
    PerformRig rig(static_cast<float>(state.range(0)), active ? 1.0f : 0.0f);
    if (!rig.ok()) {
        state.SkipWithError("the external could not be loaded, created or scheduled");
        return;
    }
    time_regime(state, rig, regime);
    set_per_sample(state);
}
BENCHMARK_CAPTURE(BM_perform, processing, Regime::processing)
    ->ArgName("delay")
    ->Arg(0)
    ->Arg(1)
    ->Arg(64)
    ->Arg(1000);
BENCHMARK_CAPTURE(BM_perform, bypass, Regime::bypass)
    ->ArgName("delay")
    ->Arg(0)
    ->Arg(1)
    ->Arg(64)
    ->Arg(1000);
BENCHMARK_CAPTURE(BM_perform, fade_in, Regime::fade_in)
    ->ArgName("delay")
    ->Arg(0)
    ->Arg(1)
    ->Arg(64)
    ->Arg(1000);
BENCHMARK_CAPTURE(BM_perform, fade_out, Regime::fade_out)
    ->ArgName("delay")
    ->Arg(0)
    ->Arg(1)
    ->Arg(64)
    ->Arg(1000);

// The same for a box of C channels: the time per sample of one channel, so
// that C = 8 compares with C = 1 and with the single-channel box above.
void BM_channels(benchmark::State& state, Regime regime) {
    const bool active = is_active(regime);
    const int channels = static_cast<int>(state.range(0));
    ChannelsRig rig(1000.0f, active ? 1.0f : 0.0f, channels);
    if (!rig.ok()) {
        state.SkipWithError("the multichannel box could not be loaded, created or scheduled");
        return;
    }
    time_regime(state, rig, regime);
    state.counters["per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock * channels,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_channels, processing, Regime::processing)->ArgName("channels")->Arg(1)->Arg(8);
BENCHMARK_CAPTURE(BM_channels, bypass, Regime::bypass)->ArgName("channels")->Arg(1)->Arg(8);
BENCHMARK_CAPTURE(BM_channels, fade_in, Regime::fade_in)->ArgName("channels")->Arg(1)->Arg(8);
BENCHMARK_CAPTURE(BM_channels, fade_out, Regime::fade_out)->ArgName("channels")->Arg(1)->Arg(8);

void BM_memcpy(benchmark::State& state) {
    Rig rig(0.0f);
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): benchmark's loop idiom
        benchmark::DoNotOptimize(rig.x);
        std::memcpy(rig.y, rig.x, sizeof rig.y);
        benchmark::DoNotOptimize(rig.y);
        benchmark::ClobberMemory();
    }
    set_per_sample(state);
}
BENCHMARK(BM_memcpy);

// The console output, then each benchmark's time per sample and its multiple
// of the memcpy's, from the median of the repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            times_[run.run_name.str()].push_back(run.GetAdjustedRealTime());
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto reference = times_.find("BM_memcpy");
        if (reference == times_.end()) return;
        const double copy = median(reference->second);
        std::printf("\nper sample, block of %d (medians):\n", kBlock);
        for (auto& [name, times] : times_) {
            // A box of C channels: per sample of one channel.
            const size_t at = name.find("/channels:");
            const double per =
                at == std::string::npos ? 1 : std::strtod(name.c_str() + at + 10, nullptr);
            const double t = median(times) / per;
            std::printf("  %-34s %8.3f ns  %7.2f x memcpy\n", name.c_str(), t / kBlock, t / copy);
        }
    }

private:
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    std::map<std::string, std::vector<double>> times_;
};

// A whole argument as a number; false for anything else (empty, trailing
// characters, out of range).
bool parse_number(const char* text, float& value) {
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0) return false;
    value = static_cast<float>(d);
    return true;
}

bool parse_number(const char* text, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0;
}

int usage() {
    (void)std::fputs("usage: ombra_bench [benchmark flags]\n"
                     "       ombra_bench --compute-loop DELAY BLOCKS\n"
                     "       ombra_bench --perform-loop REGIME DELAY BLOCKS\n"
                     "       ombra_bench --channels-loop REGIME DELAY BLOCKS CHANNELS\n"
                     "       ombra_bench --memory CHANNELS\n",
                     stderr);
    return 2;
}

Regime regime_named(const std::string& name) {
    return name == "bypass"     ? Regime::bypass
           : name == "fade_in"  ? Regime::fade_in
           : name == "fade_out" ? Regime::fade_out
                                : Regime::processing;
}

// The bytes the module asks for while a box of C channels is created and
// goes through its first DSP start: what it holds while it runs.
long box_bytes(int channels) {
    alloc_injection::start();
    long bytes = -1;
    {
        ChannelsRig rig(0.0f, 1.0f, channels);
        if (rig.ok()) {
            bytes = 0;
            for (const alloc_injection::Allocation& a : alloc_injection::log())
                bytes += static_cast<long>(a.size);
        }
        alloc_injection::stop();
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--perform-loop") == 0) {
        const std::string name = argv[2];
        const Regime regime = name == "bypass"     ? Regime::bypass
                              : name == "fade_in"  ? Regime::fade_in
                              : name == "fade_out" ? Regime::fade_out
                                                   : Regime::processing;
        const bool active = is_active(regime);
        float delay = 0;
        long blocks = 0;
        if (!parse_number(argv[3], delay) || !parse_number(argv[4], blocks)) return usage();
        PerformRig rig(delay, active ? 1.0f : 0.0f);
        if (!rig.ok()) return 1;
        run_blocks(rig, regime, blocks);
        std::printf("%g\n", static_cast<double>(rig.out()[kBlock - 1]));
        return 0;
    }
    if (argc == 6 && std::strcmp(argv[1], "--channels-loop") == 0) {
        const Regime regime = regime_named(argv[2]);
        const bool active = is_active(regime);
        float delay = 0;
        long blocks = 0;
        long channels = 0;
        if (!parse_number(argv[3], delay) || !parse_number(argv[4], blocks) ||
            !parse_number(argv[5], channels) || channels < 1 || channels > 64)
            return usage();
        ChannelsRig rig(delay, active ? 1.0f : 0.0f, static_cast<int>(channels));
        if (!rig.ok()) return 1;
        run_blocks(rig, regime, blocks);
        std::printf("%g\n", static_cast<double>(rig.out()[kBlock * channels - 1]));
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--memory") == 0) {
        long channels = 0;
        if (!parse_number(argv[2], channels) || channels < 1 || channels > 64) return usage();
        const long bytes = box_bytes(static_cast<int>(channels));
        if (bytes < 0) return 1;
        std::printf("%ld\n", bytes);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--compute-loop") == 0) {
        float delay = 0;
        long blocks = 0;
        if (!parse_number(argv[2], delay) || !parse_number(argv[3], blocks)) return usage();
        Rig rig(delay);
        for (long b = 0; b < blocks; ++b) rig.block();
        std::printf("%g\n", static_cast<double>(rig.y[kBlock - 1]));
        return 0;
    }
    bool own_format = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_format", 18) == 0) own_format = true;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (own_format) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    return 0;
}

// Cost of ombra_delay::compute per sample at Pd's block size, beside a memcpy
// of the same block measured in the same run.
//
//   ombra_bench [benchmark flags]       time compute and memcpy, print ratios
//   ombra_bench --compute-loop D N      run N blocks at delay D and exit
//                                       (for callgrind_compute.sh)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ombra_delay.h"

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
    float x[kBlock], mix[kBlock], time[kBlock], y[kBlock];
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
    for (auto _ : state) {
        rig.block();
        benchmark::DoNotOptimize(rig.y);
        benchmark::ClobberMemory();
    }
    set_per_sample(state);
}
BENCHMARK(BM_compute)->ArgName("delay")->Arg(0)->Arg(1)->Arg(64)->Arg(1000);

void BM_memcpy(benchmark::State& state) {
    Rig rig(0.0f);
    for (auto _ : state) {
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
            const double t = median(times);
            std::printf("  %-24s %8.3f ns  %6.2f x memcpy\n", name.c_str(), t / kBlock, t / copy);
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

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--compute-loop") == 0) {
        Rig rig(static_cast<float>(std::atof(argv[2])));
        const long blocks = std::atol(argv[3]);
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

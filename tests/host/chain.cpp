#include "chain.h"

#include "alloc_injection.h"

Chain::Chain(int inputs, int outputs, int n, float rate)
    : layout_(Layout::pd053), inputs_(inputs), n_(n), rate_(rate) {
    const int count = 1 + inputs + outputs;
    const size_t length = n > 0 ? static_cast<size_t>(n) : 1;
    for (int i = 0; i < count; ++i) {
        vectors_.emplace_back(length, t_sample{0});
        auto s = std::make_unique<t_signal>();
        s->s_n = n;
        s->s_vec = vectors_.back().data();
        s->s_sr = rate;
        s->s_vecsize = n;
        signals_.push_back(std::move(s));
    }
    for (auto& s : signals_) pointers_.push_back(s.get());
    aliases_.assign(static_cast<size_t>(outputs), -1);
}

namespace {
std::unique_ptr<standin::Signal054> signal054(int n, int nchans, float rate, t_sample* vec,
                                              int nalloc) {
    auto s = std::make_unique<standin::Signal054>();
    s->s_length = n;
    s->s_vec = vec;
    s->s_sr = rate;
    s->s_nchans = nchans;
    s->s_overlap = 1;
    s->s_refcount = 1;
    s->s_nalloc = nalloc;
    return s;
}
} // namespace

Chain::Chain(const std::vector<int>& channels, int outputs, int n, float rate, int leftmost)
    : layout_(Layout::pd054), inputs_(static_cast<int>(channels.size())), n_(n), rate_(rate) {
    const size_t length = n > 0 ? static_cast<size_t>(n) : 1;
    // The leftmost inlet and the signal inlets, each with its channels.
    std::vector<int> counts{leftmost};
    counts.insert(counts.end(), channels.begin(), channels.end());
    // Each input has room for the widest one's channels: Pd may hand an
    // outlet the block of an input with fewer channels than the outlet gets.
    int widest = 1;
    for (int c : counts) widest = c > widest ? c : widest;
    for (int c : counts) {
        if (c < 0) { // Pd's dummy signal
            signals054_.push_back(signal054(n, dummy_signal, rate, nullptr, 0));
            continue;
        }
        // Exactly what Pd 0.55 allocates for 0 channels, so that a read past
        // it is a sanitizer's report.
        const size_t samples = c == 0 ? 1 : length * static_cast<size_t>(widest);
        vectors_.emplace_back(samples, c == 0 ? unreadable : t_sample{0});
        signals054_.push_back(signal054(n, c, rate, vectors_.back().data(), c == 0 ? 1 : n * c));
    }
    // An outlet's signal is a dummy without samples until the box sets its count.
    for (int j = 0; j < outputs; ++j) {
        vectors_.emplace_back();
        signals054_.push_back(signal054(n, 0, rate, nullptr, 0));
    }
    for (auto& s : signals054_) pointers_.push_back(reinterpret_cast<t_signal*>(s.get()));
    aliases_.assign(static_cast<size_t>(outputs), -1);
}

t_sample* Chain::vec(int entry) const {
    if (layout_ == Layout::pd053) return signals_[static_cast<size_t>(entry)]->s_vec;
    return reinterpret_cast<const standin::Signal054*>(pointers_[static_cast<size_t>(entry)])
        ->s_vec;
}

int Chain::out_channels(int j) const {
    if (layout_ == Layout::pd053) return 1;
    return reinterpret_cast<const standin::Signal054*>(pointers_[out_entry(j)])->s_nchans;
}

void Chain::alias_output(int j, int k) {
    if (layout_ == Layout::pd053)
        signals_[out_entry(j)]->s_vec = in(k);
    else
        aliases_[static_cast<size_t>(j)] = k;
}

bool Chain::build(standin::Box* box) {
    const size_t before = standin::record().scheduled.size();
    if (layout_ == Layout::pd054) {
        // Each build starts from dummy outlets, as Pd's does.
        for (size_t j = 0; j < aliases_.size(); ++j)
            pointers_[out_entry(static_cast<int>(j))] =
                reinterpret_cast<t_signal*>(signals054_[out_entry(static_cast<int>(j))].get());
        standin::on_multiout([this](const t_signal* dummy, int nchans) -> t_signal* {
            size_t j = 0;
            while (pointers_[out_entry(static_cast<int>(j))] != dummy) ++j;
            const int k = aliases_[j];
            t_sample* samples;
            if (k >= 0) {
                samples = in(k);
            } else {
                vectors_.emplace_back(static_cast<size_t>(n_ > 0 ? n_ : 1) *
                                          static_cast<size_t>(nchans),
                                      t_sample{0});
                samples = vectors_.back().data();
            }
            signals054_.push_back(signal054(n_, nchans, rate_, samples, n_ * nchans));
            return reinterpret_cast<t_signal*>(signals054_.back().get());
        });
    }
    standin::build_chain(box, pointers_.data());
    if (layout_ == Layout::pd054) standin::on_multiout(nullptr);
    const size_t after = standin::record().scheduled.size();
    scheduled_ = after == before + 1;
    if (scheduled_) {
        // A scope guard, empty in the fuzzers' build, which has no allocation hooks.
        // cppcheck-suppress unusedVariable
        alloc_injection::Pause pause; // the test's copy, not the module's
        routine_ = standin::record().scheduled[before];
    }
    return scheduled_;
}

void Chain::block() {
    if (scheduled_) standin::run(routine_);
}

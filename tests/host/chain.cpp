#include "chain.h"

#include "alloc_injection.h"

Chain::Chain(int inputs, int outputs, int n, float rate) : inputs_(inputs), n_(n) {
    const int count = 1 + inputs + outputs;
    const size_t length = n > 0 ? static_cast<size_t>(n) : 1;
    for (int i = 0; i < count; ++i) {
        vectors_.emplace_back(length, 0.0f);
        auto s = std::make_unique<t_signal>();
        s->s_n = n;
        s->s_vec = vectors_.back().data();
        s->s_sr = rate;
        s->s_vecsize = n;
        signals_.push_back(std::move(s));
    }
    for (auto& s : signals_) pointers_.push_back(s.get());
}

void Chain::alias_output(int j, int k) { signals_[1 + inputs_ + j]->s_vec = in(k); }

bool Chain::build(standin::Box* box) {
    const size_t before = standin::record().scheduled.size();
    standin::build_chain(box, pointers_.data());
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

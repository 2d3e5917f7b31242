#include "host.h"

#include <cstdlib>
#include <map>

#include "alloc_injection.h"

namespace {

std::string module_path(Which which) {
    const char* name = which == Which::external ? "OMBRA_EXTERNAL" : "OMBRA_PROBE_EXTERNAL";
    const char* env = std::getenv(name); // NOLINT(concurrency-mt-unsafe): one thread
    if (env && *env) return env;
    return which == Which::external ? OMBRA_EXTERNAL_PATH : OMBRA_PROBE_EXTERNAL_PATH;
}

// A module that carries its own runtime (the Windows builds) sets up the
// thread's state for exceptions (and its thread library's) the first time it
// throws: a dozen blocks it keeps for the thread's life, none of the glue's.
// One creation whose first allocation fails (the throwing new inside
// new(nothrow) throws, and it catches) has that done here, before any test
// counts what the module allocates.
void prime(const standin::ClassRecord& cls) {
    alloc_injection::start();
    alloc_injection::fail_nth(1);
    standin::Box* box = standin::create(cls, {});
    alloc_injection::stop();
    standin::destroy(box);
}

} // namespace

const Loaded& load(Which which) {
    static std::map<Which, Loaded> loaded;
    auto found = loaded.find(which);
    if (found != loaded.end()) return found->second;
    Loaded& l = loaded[which];
    l.module = std::make_unique<Module>(module_path(which));
    if (!l.module->ok()) {
        l.error = l.module->error();
        return l;
    }
    if (!alloc_injection::attach(l.module->handle())) {
        l.error = "its allocation functions could not be redirected";
        return l;
    }
    auto setup = reinterpret_cast<void (*)()>(l.module->symbol("ombra_delay_tilde_setup"));
    if (!setup) {
        l.error = "no ombra_delay_tilde_setup";
        return l;
    }
    standin::reset();
    const size_t classes = standin::record().classes.size();
    setup();
    const standin::Record& r = standin::record();
    if (r.classes.size() == classes + 1) l.cls = r.classes.back();
    l.setup_console = r.console;
    l.setup_interned = r.interned;
    if (l.cls && alloc_injection::available() && !alloc_injection::counting()) prime(*l.cls);
    standin::reset();
    return l;
}

t_ombra* ombra(standin::Box* box) { return static_cast<t_ombra*>(static_cast<void*>(box->object)); }

standin::Box* make_box(Which which, const std::vector<t_atom>& atoms) {
    const Loaded& l = load(which);
    if (!l.cls) return nullptr;
    return standin::create(*l.cls, atoms);
}

void send(standin::Box* box, const char* selector, const std::vector<t_atom>& atoms) {
    standin::send(box, gensym(selector), atoms);
}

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
        alloc_injection::Pause pause; // the test's copy, not the module's
        routine_ = standin::record().scheduled[before];
    }
    return scheduled_;
}

void Chain::block() {
    if (scheduled_) standin::run(routine_);
}

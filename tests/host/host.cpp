#include "host.h"

#include <cstdlib>
#include <map>

#include "alloc_injection.h"

namespace {

std::string module_path(Which which) {
    const char* name = "OMBRA_EXTERNAL";
    const char* path = OMBRA_EXTERNAL_PATH;
    switch (which) {
    case Which::external: break;
    case Which::probe: name = "OMBRA_PROBE_EXTERNAL", path = OMBRA_PROBE_EXTERNAL_PATH; break;
    case Which::external_mc: name = "OMBRA_MC_EXTERNAL", path = OMBRA_MC_EXTERNAL_PATH; break;
    case Which::probe_mc:
        name = "OMBRA_MC_PROBE_EXTERNAL", path = OMBRA_MC_PROBE_EXTERNAL_PATH;
        break;
    }
    const char* env = std::getenv(name); // NOLINT(concurrency-mt-unsafe): one thread
    if (env && *env) return env;
    return path;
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
    if (is_multichannel(which)) standin::set_version(0, 57, 0);
    setup();
    standin::set_version(0, 53, 1);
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

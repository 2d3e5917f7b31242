// The host side of the stand-in: the Pd functions and data symbols the
// external imports, each doing what the external relies on, and recording it.
#define PD_CLASS_DEF // the class_add* names below are functions, not macros
#if defined(_WIN32)
#define PD_INTERNAL // export the Pd names from this library
#endif
#include "pd_standin.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "alloc_injection.h"

#if defined(_WIN32)
#define STANDIN_EXPORT __declspec(dllexport)
#else
#define STANDIN_EXPORT __attribute__((visibility("default")))
#endif

// The pieces of a box that the stand-in itself owns.
struct _class {
    // Leads from the opaque handle the module holds back to the record that class_addmethod,
    // class_addanything and pd_new work on.
    standin::ClassRecord* record;
};
struct _inlet {
    t_object* owner;
};
struct _outlet {
    t_object* owner;
};

namespace standin {
namespace {

struct World {
    Record record;
    std::vector<std::unique_ptr<ClassRecord>> classes;
    std::vector<std::unique_ptr<_class>> class_handles;
    // The same name has a different t_symbol in each table, so pointers from one table never equal
    // those from the other.
    std::map<std::string, t_symbol*> symbols[2]; // one per symbol table
    int table = 0;                               // the one gensym answers from
    std::vector<std::unique_ptr<t_symbol>> owned_symbols;
    std::vector<std::unique_ptr<std::string>> names;
    std::vector<std::unique_ptr<Box>> boxes;
    std::function<void(const MessageRecord&)> handler;
    std::function<t_signal*(t_signal*, int)> multiout_maker;
    int version[3] = {0, 53, 1};
};

// Made at first use and never deleted, so it outlasts the static objects that may still call in at
// exit. The Pause keeps its allocation out of what the tests count or make fail.
World& world() {
    static World* w = [] {
        alloc_injection::Pause pause;
        return new World;
    }();
    return *w;
}

Box* pending_box; // the box whose creation method is running

// pd_new stores the object in the pending box, so inlets and outlets made inside the creation
// method find their box before create() has the method's result.
Box* owner_box(t_object* owner) {
    if (pending_box && pending_box->object == owner) return pending_box;
    return box_of(owner);
}

// Reads types up to the closing A_NULL, which is not kept: A_GIMME, A_NULL gives one entry, and
// A_NULL as the first gives an empty list without touching ap. An enum passed through "..."
// arrives as an int, hence the type given to va_arg.
std::vector<t_atomtype> arg_types(t_atomtype first, va_list ap) {
    std::vector<t_atomtype> types;
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): every caller va_starts ap
    for (t_atomtype t = first; t != A_NULL; t = static_cast<t_atomtype>(va_arg(ap, int)))
        types.push_back(t);
    return types;
}

std::string format(const char* fmt, va_list ap) {
    char buffer[MAXPDSTRING];
    // Truncated at Pd's own line limit, as Pd's console does.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): every caller va_starts ap
    (void)std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    return buffer;
}

} // namespace

Record& record() { return world().record; }

// Classes survive because a module's setup runs once per process and would not register them
// again. Boxes, symbols, the version and the handlers lie outside Record and stay as they are. The
// Record is assigned in place, so references from record() remain valid, but indices and pointers
// into its cleared lists do not.
void reset() {
    alloc_injection::Pause pause;
    std::vector<const ClassRecord*> classes = std::move(world().record.classes);
    world().record = Record{};
    world().record.classes = std::move(classes);
}

void set_version(int major, int minor, int bugfix) {
    world().version[0] = major;
    world().version[1] = minor;
    world().version[2] = bugfix;
}

void use_symbol_table(int table) { world().table = table; }

// Chain::build sets a maker just before the dsp call and clears it with nullptr afterwards; in
// between, signal_setmultiout gets its signals from it.
void on_multiout(std::function<t_signal*(t_signal*, int)> maker) {
    alloc_injection::Pause pause;
    world().multiout_maker = std::move(maker);
}

void on_message(std::function<void(const MessageRecord&)> handler) {
    alloc_injection::Pause pause;
    world().handler = std::move(handler);
}

// Searches in order of registration, so among classes of the same name the oldest is found.
const ClassRecord* find_class(const char* name) {
    for (const auto& c : world().classes)
        if (std::strcmp(c->name->s_name, name) == 0) return c.get();
    return nullptr;
}

const Method* find_method(const ClassRecord& cls, const char* selector) {
    for (const Method& m : cls.methods)
        if (std::strcmp(m.selector->s_name, selector) == 0) return &m;
    return nullptr;
}

Box* box_of(const void* object) {
    for (const auto& b : world().boxes)
        if (b->object == object) return b.get();
    return nullptr;
}

// Registers the box first, then runs the creation method on a copy of the atoms, so that the
// method may change them without touching the caller's. A box comes back even when creation fails;
// its object is null then.
Box* create(const ClassRecord& cls, const std::vector<t_atom>& atoms) {
    Box* box;
    std::vector<t_atom> args;
    {
        // This Pause must end before the creation method runs: the module's own allocations are
        // the ones to be counted or made to fail.
        alloc_injection::Pause pause;
        world().boxes.push_back(std::make_unique<Box>());
        box = world().boxes.back().get();
        box->cls = &cls;
        args = atoms;
    }
    pending_box = box;
    void* made = nullptr;
    try {
        using gimme = void* (*)(t_symbol*, int, t_atom*);
        made = reinterpret_cast<gimme>(reinterpret_cast<t_method>(cls.new_method))(
            cls.name, static_cast<int>(args.size()), args.data());
    } catch (...) {
        // An exception that reaches the host is only counted, and `made` stays null.
        ++world().record.exceptions;
    }
    pending_box = nullptr;
    // The method's result replaces what pd_new stored. A box refused with null therefore has no
    // object, and destroy() skips its free method.
    box->object = static_cast<t_object*>(made);
    return box;
}

// The order matters: the free method runs while the object and its outlets still exist, then the
// outlets go, then the object's memory, and last the Box itself, so the caller's pointer is dead
// on return.
void destroy(Box* box) {
    if (box->object) {
        try {
            if (box->cls->free_method)
                reinterpret_cast<void (*)(void*)>(box->cls->free_method)(box->object);
        } catch (...) {
            ++world().record.exceptions;
        }
    }
    alloc_injection::Pause pause;
    for (const OutletRecord& o : box->outlets) delete o.outlet;
    // Pairs with the calloc in pd_new; a null object is fine here.
    std::free(box->object);
    auto& boxes = world().boxes;
    for (auto it = boxes.begin(); it != boxes.end(); ++it)
        if (it->get() == box) {
            boxes.erase(it);
            break;
        }
}

// The first method whose selector matches decides the outcome; only a selector that matches none
// reaches the catch-all. Refusals go to host_errors rather than to the caller.
void send(Box* box, t_symbol* selector, const std::vector<t_atom>& atoms) {
    std::vector<t_atom> args;
    {
        alloc_injection::Pause pause;
        args = atoms;
    }
    try {
        for (const Method& m : box->cls->methods) {
            // Within one table a name has a single symbol, so pointers suffice. With the other
            // table in use, the selector may be a different symbol from the one the class
            // registered, and only the text can match.
            const bool same = world().table == 0
                                  ? m.selector == selector
                                  : std::strcmp(m.selector->s_name, selector->s_name) == 0;
            if (!same) continue;
            // A_CANT marks a method that only the host may call, since its arguments cannot come
            // from a message.
            if (!m.args.empty() && m.args[0] == A_CANT) {
                alloc_injection::Pause pause;
                world().record.host_errors.push_back(std::string("no method for '") +
                                                     selector->s_name + "'");
                return;
            }
            if (m.args.empty() && m.fn == nullfn) return; // "signal": nothing to do
            // Methods with typed arguments have no calling code here, so the message is reported
            // instead of being called with a wrong signature.
            alloc_injection::Pause pause;
            world().record.host_errors.push_back(std::string("unsupported method '") +
                                                 selector->s_name + "'");
            return;
        }
        if (!box->cls->anything) {
            alloc_injection::Pause pause;
            world().record.host_errors.push_back("no catch-all method");
            return;
        }
        using any = void (*)(void*, t_symbol*, int, t_atom*);
        reinterpret_cast<any>(box->cls->anything)(box->object, selector,
                                                  static_cast<int>(args.size()), args.data());
    } catch (...) {
        ++world().record.exceptions;
    }
}

// Returns the index in record().scheduled where this build's routines start; if that equals the
// list's size afterwards, nothing was scheduled. Routines added before an exception stay in the
// list.
size_t build_chain(Box* box, t_signal** signals) {
    const size_t first = world().record.scheduled.size();
    const Method* dsp = find_method(*box->cls, "dsp");
    if (!dsp) return first;
    try {
        reinterpret_cast<void (*)(void*, t_signal**)>(dsp->fn)(box->object, signals);
    } catch (...) {
        ++world().record.exceptions;
    }
    return first;
}

void run(Scheduled& routine) {
    try {
        // The routine gets the address of word 0, which holds the routine itself, so its arguments
        // start at word 1, as in Pd. If it throws, `returned` keeps its earlier value.
        routine.returned = routine.routine(routine.words.data());
    } catch (...) {
        ++world().record.exceptions;
    }
}

t_atom float_atom(t_float value) {
    t_atom a;
    SETFLOAT(&a, value);
    return a;
}

t_atom symbol_atom(const char* name) {
    t_atom a;
    SETSYMBOL(&a, gensym(name));
    return a;
}

t_atom typed_atom(t_atomtype type) {
    t_atom a;
    a.a_type = type;
    a.a_w.w_index = 0;
    return a;
}

} // namespace standin

using standin::world;

// ------------------------------------------------------------ Pd's names

t_symbol s_signal = {"signal", nullptr, nullptr};
t_symbol s_bang = {"bang", nullptr, nullptr};

// Logs each call, repeats included, and also those the tests make through symbol_atom or send; a
// test that checks `interned` has to allow for them.
t_symbol* gensym(const char* s) {
    alloc_injection::Pause pause;
    auto& w = world();
    w.record.interned.push_back(s);
    std::map<std::string, t_symbol*>& symbols = w.symbols[w.table];
    // Table 0 starts with Pd's exported symbols, so that gensym("signal") and &s_signal are the
    // same pointer. The other table gets fresh symbols even for these names.
    if (w.table == 0 && symbols.empty()) {
        symbols["signal"] = &s_signal;
        symbols["bang"] = &s_bang;
    }
    auto found = symbols.find(s);
    if (found != symbols.end()) return found->second;
    // The text is copied, as the caller's may not last. The string sits behind a unique_ptr
    // because s_name points into it, and a short string's characters would move with it if the
    // vector grew.
    w.names.push_back(std::make_unique<std::string>(s));
    w.owned_symbols.push_back(std::make_unique<t_symbol>());
    t_symbol* sym = w.owned_symbols.back().get();
    sym->s_name = w.names.back()->c_str();
    symbols[s] = sym;
    return sym;
}

// The host declares these two with a t_atomtype before the "...", so va_start
// names an enum parameter. Its values are small and non-negative, so the
// promotion to int that clang warns of changes nothing.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

t_class* class_new(t_symbol* name, t_newmethod newmethod, t_method freemethod, size_t size,
                   int flags, t_atomtype arg1, ...) {
    alloc_injection::Pause pause;
    auto& w = world();
    w.classes.push_back(std::make_unique<standin::ClassRecord>());
    standin::ClassRecord* c = w.classes.back().get();
    w.class_handles.push_back(std::make_unique<_class>());
    _class* handle = w.class_handles.back().get();
    handle->record = c;
    va_list ap;
    va_start(ap, arg1);
    *c = standin::ClassRecord{
        handle, name,   newmethod, freemethod, size, flags, standin::arg_types(arg1, ap),
        {},     nullptr};
    va_end(ap);
    // Host code tells that a setup registered its class by this list having grown by exactly one.
    w.record.classes.push_back(c);
    return handle;
}

// Methods are kept in the order they are added, and lookups take the first match, so a second
// method for the same selector is not reached.
void class_addmethod(t_class* c, t_method fn, t_symbol* sel, t_atomtype arg1, ...) {
    alloc_injection::Pause pause;
    va_list ap;
    va_start(ap, arg1);
    c->record->methods.push_back(standin::Method{sel, fn, standin::arg_types(arg1, ap)});
    va_end(ap);
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

void class_addanything(t_class* c, t_method fn) {
    alloc_injection::Pause pause;
    c->record->anything = fn;
}

// Its address serves as a mark: send() accepts a message to a method without arguments that points
// here, and does nothing.
void nullfn(void) {}

t_pd* pd_new(t_class* cls) {
    alloc_injection::Pause pause;
    // Zeroed, like every fresh block Pd hands out; only the header is set.
    auto* x = static_cast<t_object*>(std::calloc(1, cls->record->size));
    x->ob_pd = cls;
    // Stored already here, not only when the creation method returns, because inlet_new and
    // outlet_new look the box up by this object.
    if (standin::pending_box) standin::pending_box->object = x;
    return &x->ob_pd;
}

// One handle serves for all inlets, so it says nothing about which inlet it is; the box's list of
// InletRecords does.
t_inlet* inlet_new(t_object* owner, t_pd* dest, t_symbol* s1, t_symbol* s2) {
    alloc_injection::Pause pause;
    standin::Box* box = standin::owner_box(owner);
    static _inlet handle; // never dereferenced by the external
    handle.owner = owner;
    if (box) box->inlets.push_back(standin::InletRecord{owner, dest, s1, s2});
    return &handle;
}

// Unlike inlets, each outlet has its own handle: outlet_anything reads the owner from it, and its
// address tells a box's outlets apart. destroy() deletes the handles listed in the box.
t_outlet* outlet_new(t_object* owner, t_symbol* s) {
    alloc_injection::Pause pause;
    standin::Box* box = standin::owner_box(owner);
    auto* o = new _outlet{owner};
    if (box)
        box->outlets.push_back(standin::OutletRecord{owner, s, o});
    else
        world().record.host_errors.push_back("outlet_new on an unknown object");
    return o;
}

// The handler runs after the Pause has ended, so what a box allocates in response is counted.
// Handler and message are local copies: the handler may call on_message or reset() without pulling
// either from under this call.
void outlet_anything(t_outlet* x, t_symbol* s, int argc, t_atom* argv) {
    std::function<void(const standin::MessageRecord&)> handler;
    standin::MessageRecord message;
    {
        alloc_injection::Pause pause;
        message = standin::MessageRecord{x, x->owner, s, std::vector<t_atom>(argv, argv + argc)};
        world().record.messages.push_back(message);
        handler = world().handler;
    }
    // Delivered before the call returns, as a connection would.
    if (handler) handler(message);
}

// Stores the routine followed by its n arguments, so n = 3 gives four words. Each argument is read
// as a t_int, so callers must pass words of that size.
void dsp_add(t_perfroutine f, int n, ...) {
    alloc_injection::Pause pause;
    standin::Scheduled s;
    s.routine = f;
    s.words.push_back(reinterpret_cast<t_int>(f));
    va_list ap;
    va_start(ap, n);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): ap is va_started above
    for (int i = 0; i < n; ++i) s.words.push_back(va_arg(ap, t_int));
    va_end(ap);
    world().record.scheduled.push_back(std::move(s));
}

void post(const char* fmt, ...) {
    alloc_injection::Pause pause;
    va_list ap;
    va_start(ap, fmt);
    world().record.console.push_back(
        {standin::ConsoleKind::post, nullptr, standin::format(fmt, ap)});
    va_end(ap);
}

void pd_error(const void* object, const char* fmt, ...) {
    alloc_injection::Pause pause;
    va_list ap;
    va_start(ap, fmt);
    world().record.console.push_back(
        {standin::ConsoleKind::error, object, standin::format(fmt, ap)});
    va_end(ap);
}

// An atom of another type reads as 0 rather than as whatever its union holds.
t_float atom_getfloat(const t_atom* a) { return a->a_type == A_FLOAT ? a->a_w.w_float : 0; }

void sys_getversion(int* major, int* minor, int* bugfix) {
    *major = world().version[0];
    *minor = world().version[1];
    *bugfix = world().version[2];
}

// Not in the 0.53 headers the stand-in is built with: declared here, exported
// from the test program (Linux) or from the stand-in's pd.dll (Windows), and
// found by the module only at run time.
extern "C" STANDIN_EXPORT void signal_setmultiout(t_signal** sig, int nchans) {
    // The count is logged before the checks, so refused calls show up in `multiout` too. A refused
    // call leaves *sig as it was; otherwise *sig is replaced by the maker's signal, and the caller
    // must read its vector from there.
    alloc_injection::Pause pause;
    auto& w = world();
    w.record.multiout.push_back(nchans);
    if (nchans < 1) {
        w.record.host_errors.push_back("signal_setmultiout with fewer than one channel");
        return;
    }
    if (!w.multiout_maker) {
        w.record.host_errors.push_back("signal_setmultiout outside a multichannel chain");
        return;
    }
    *sig = w.multiout_maker(*sig, nchans);
}

// A small stand-in for the Pd calls the external makes, with a record of
// everything the external did through them, and the few host actions the
// tests drive a box with (create, send, build a DSP chain, run blocks, free).
//
// Linux: compiled into the test program, whose exported symbols the loaded
// module binds to. Windows: built as "pd.dll", which the module imports from.
#pragma once

#include <m_pd.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32)
#if defined(PD_STANDIN_BUILD)
#define STANDIN_API __declspec(dllexport)
#else
#define STANDIN_API __declspec(dllimport)
#endif
#else
#define STANDIN_API
#endif

namespace standin {

struct Method {
    t_symbol* selector;
    t_method fn;
    std::vector<t_atomtype> args; // up to, not including, A_NULL
};

// What class_new, class_addmethod and class_addanything were given.
struct ClassRecord {
    t_class* cls;
    t_symbol* name;
    t_newmethod new_method;
    t_method free_method;
    size_t size;
    int flags;
    std::vector<t_atomtype> creation_args;
    std::vector<Method> methods;
    t_method anything;
};

struct InletRecord {
    t_object* owner;
    t_pd* dest;
    t_symbol* s1;
    t_symbol* s2;
};

struct OutletRecord {
    t_object* owner;
    t_symbol* kind; // null for a message outlet
    t_outlet* outlet;
};

struct MessageRecord {
    t_outlet* outlet;
    t_object* owner;
    t_symbol* selector;
    std::vector<t_atom> atoms;
};

enum class ConsoleKind { post, error };

struct ConsoleLine {
    ConsoleKind kind;
    const void* object; // pd_error's object; null for post
    std::string text;
};

// One dsp_add: words[0] is the routine, words[1..] its arguments, the way the
// chain holds them. `returned` is what the last run of the routine gave back.
struct Scheduled {
    t_perfroutine routine;
    std::vector<t_int> words;
    t_int* returned = nullptr;
};

// A box as the stand-in sees it: its record and what was created on it.
struct Box {
    t_object* object = nullptr;
    const ClassRecord* cls = nullptr;
    std::vector<InletRecord> inlets;   // the ones made with inlet_new
    std::vector<OutletRecord> outlets; // in creation order, left to right
};

// A signal as Pd 0.54 and later lay it out: the same first three fields as
// 0.53's t_signal, then a channel count where 0.53 keeps its reference count.
// s_vec holds s_nchans vectors of s_length samples, one after another.
struct Signal054 {
    int s_length;
    t_sample* s_vec;
    t_float s_sr;
    int s_nchans;
    int s_overlap;
    int s_refcount;
    int s_isborrowed;
    int s_isscalar;
    Signal054* s_borrowedfrom;
    Signal054* s_nextfree;
    Signal054* s_nextused;
    int s_nalloc;
};

struct Record {
    std::vector<const ClassRecord*> classes; // every class registered, in order
    std::vector<ConsoleLine> console;
    std::vector<MessageRecord> messages;
    std::vector<Scheduled> scheduled;
    std::vector<std::string> interned;    // every gensym name, in call order
    std::vector<std::string> host_errors; // what the stand-in itself refused
    std::vector<int> multiout;            // the channel counts given to signal_setmultiout
    int exceptions = 0;                   // C++ exceptions that reached the host
};

// The record is cleared by reset(); classes survive it (a module stays loaded).
STANDIN_API Record& record();

// The Pd release the stand-in plays, as sys_getversion reports it: 0.53.1
// until set. A module asks at its setup.
STANDIN_API void set_version(int major, int minor, int bugfix);

// Makes the signal that signal_setmultiout puts in place of an outlet's dummy
// one, given the dummy and the channel count; without a maker the call is
// refused as a host error (a chain of the 0.53 layout has no such call).
STANDIN_API void on_multiout(std::function<t_signal*(t_signal* dummy, int nchans)> maker);
STANDIN_API void reset();

// Makes gensym answer from symbol table `table`: 0, the first, until set; 1, a
// second one, as each instance of a Pd built for several instances has its
// own. The data symbols s_signal and s_bang are the first table's; a method
// is found by its selector's name in the second, as Pd interns every class's
// selectors anew in each instance.
STANDIN_API void use_symbol_table(int table);

// Called for every outlet_anything after it is recorded, so a test can react
// like a connected patch would (including re-entering the box).
STANDIN_API void on_message(std::function<void(const MessageRecord&)> handler);

STANDIN_API const ClassRecord* find_class(const char* name);
STANDIN_API const Method* find_method(const ClassRecord& cls, const char* selector);

// Creates a box of the class as Pd does for an object box with these atoms;
// the result's object is whatever the creation method returned.
STANDIN_API Box* create(const ClassRecord& cls, const std::vector<t_atom>& atoms);
STANDIN_API Box* box_of(const void* object);
// Runs the free method, then releases the record and everything made on it.
STANDIN_API void destroy(Box* box);

// Delivers a message to the box's leftmost inlet the way a typed message
// reaches it: a method registered for the selector, else the catch-all.
// Methods that only the host may call (A_CANT) are refused with a host error.
STANDIN_API void send(Box* box, t_symbol* selector, const std::vector<t_atom>& atoms);
// A chain build: calls the class's "dsp" method with the signal array;
// returns the index of the first routine it scheduled (record().scheduled).
STANDIN_API size_t build_chain(Box* box, t_signal** signals);
// Runs one scheduled routine once, as one block of the chain.
STANDIN_API void run(Scheduled& routine);

// Atoms for tests.
STANDIN_API t_atom float_atom(t_float value);
STANDIN_API t_atom symbol_atom(const char* name);
STANDIN_API t_atom typed_atom(t_atomtype type);

} // namespace standin

// Allocation accounting and failure injection for the test program.
//
// On Linux the test program defines malloc, calloc, realloc, free, strdup, the
// aligned allocations and every global operator new/delete itself and exports them, so a loaded
// module binds to them too. While counting is on, every allocation is numbered from 1 and its kind
// and size logged; a rule can make one of them fail (a throwing new then throws std::bad_alloc).
// Blocks allocated while counting are tracked until freed, so a test can ask what is still
// outstanding and whether any tracked block was freed twice (that second free is swallowed, not
// performed).
//
// On Windows a module carries its own static runtime and calls msvcrt.dll
// through its import table: attach() redirects that table's allocation
// entries (malloc, calloc, realloc, free, _strdup, _aligned_malloc and
// _aligned_free) to the same accounting. The module's operator new calls its
// malloc import there, so an allocation by new is seen as malloc (seen_as).
//
// The host stand-in pauses the accounting while it allocates for itself, so
// only the module's own allocations are counted (on Windows the stand-in is
// pd.dll, whose allocations never reach the redirected entries: it needs no
// pause and is built without the facility). In a program built with
// OMBRA_NO_ALLOC_INJECTION (a fuzzer) the facility is absent: available() is
// false and the rest does nothing.
#pragma once

#include <cstddef>
#include <vector>

#if (defined(__linux__) || defined(_WIN32)) && !defined(OMBRA_NO_ALLOC_INJECTION) &&               \
    !defined(PD_STANDIN_BUILD)
#define OMBRA_ALLOC_INJECTION 1
#endif

namespace alloc_injection {

// An aligned allocation counts under the kind of its call: new and
// new(nothrow) include their over-aligned forms, `aligned` is memalign,
// posix_memalign and aligned_alloc.
enum class Kind { malloc, calloc, realloc, strdup, aligned, new_throwing, new_nothrow };

inline const char* kind_name(Kind kind) {
    switch (kind) {
    case Kind::malloc: return "malloc";
    case Kind::calloc: return "calloc";
    case Kind::realloc: return "realloc";
    case Kind::strdup: return "strdup";
    case Kind::aligned: return "aligned_alloc";
    case Kind::new_throwing: return "new";
    case Kind::new_nothrow: return "new(nothrow)";
    }
    return "?";
}

// The kind an allocation of `kind` by the module is logged as.
constexpr Kind seen_as(Kind kind) {
#if defined(_WIN32)
    return kind == Kind::new_throwing || kind == Kind::new_nothrow ? Kind::malloc : kind;
#else
    return kind;
#endif
}

struct Allocation {
    size_t size; // bytes asked for (calloc: count times size)
    Kind kind;
    bool failed;
};

#if defined(OMBRA_ALLOC_INJECTION)

constexpr bool available() { return true; }

#if defined(_WIN32)
// Redirects the loaded module's (an HMODULE's) allocation imports here;
// false when it has none to redirect. Call before running any of its code.
bool attach(void* module);
#else
inline bool attach(void*) { return true; } // the module binds to ours
#endif

// Starts counting afresh: clears the log, the rule, the tracking of
// outstanding blocks and the double-free count.
void start();
// Stops counting; tracked blocks stay tracked until freed.
void stop();
bool counting();

// Fails the n-th counted allocation (1-based); 0 fails none.
void fail_nth(size_t n);
// Fails the occurrence-th (1-based) counted allocation of this kind and size.
void fail_matching(Kind kind, size_t size, size_t occurrence = 1);
// Fails the occurrence-th counted allocation of this kind, whatever its size.
void fail_kind(Kind kind, size_t occurrence = 1);
void clear_rule();

// Counted allocations so far, in order (a copy).
std::vector<Allocation> log();
size_t failures();
// Blocks allocated while counting and not freed since.
size_t outstanding();
// Frees of tracked blocks that had already been freed.
size_t double_frees();

// While one exists, allocations are neither counted nor failed nor tracked.
class Pause {
public:
    Pause();
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
};

#else

constexpr bool available() { return false; }
inline bool attach(void*) { return true; }
inline void start() {}
inline void stop() {}
inline bool counting() { return false; }
inline void fail_nth(size_t) {}
inline void fail_matching(Kind, size_t, size_t = 1) {}
inline void fail_kind(Kind, size_t = 1) {}
inline void clear_rule() {}
inline std::vector<Allocation> log() { return {}; }
inline size_t failures() { return 0; }
inline size_t outstanding() { return 0; }
inline size_t double_frees() { return 0; }
class Pause {
public:
    Pause() {}
};

#endif

// Counting for the life of a scope.
class Counting {
public:
    Counting() { start(); }
    ~Counting() { stop(); }
    Counting(const Counting&) = delete;
    Counting& operator=(const Counting&) = delete;
};

} // namespace alloc_injection

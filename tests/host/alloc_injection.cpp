// The allocation functions the loaded modules reach, counted and failed on
// demand. They forward to the C library's own entry points and keep a
// fixed-size, allocation-free bookkeeping. Single-threaded, like everything
// the tests drive.
//
// Linux (glibc): the test program defines and exports malloc and the rest
// (at the end of this file), so a module binds to them.
// Windows: a module built with the static runtime calls msvcrt.dll through
// its own import address table, its operator new included; attach() points
// that table's allocation entries at the functions here.
#include "alloc_injection.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(_WIN32)
#include <windows.h>

namespace {
// msvcrt's own functions, the ones the hooks forward to.
using malloc_fn = void* (*)(size_t);
using calloc_fn = void* (*)(size_t, size_t);
using realloc_fn = void* (*)(void*, size_t);
using free_fn = void (*)(void*);
using aligned_malloc_fn = void* (*)(size_t, size_t);
malloc_fn crt_malloc;
calloc_fn crt_calloc;
realloc_fn crt_realloc;
free_fn crt_free;
aligned_malloc_fn crt_aligned_malloc;
free_fn crt_aligned_free;
} // namespace

#define __libc_malloc crt_malloc
#define __libc_calloc crt_calloc
#define __libc_realloc crt_realloc
#define __libc_free crt_free
#elif defined(OMBRA_ASAN_HEAP)
// Under AddressSanitizer (the build defines OMBRA_ASAN_HEAP, since this file
// itself is compiled without address instrumentation) the blocks come from
// its allocator, whose malloc is a weak alias that the definitions below
// replace: every block keeps its redzones and the runtime's own blocks stay
// its own. The names are the runtime's.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {
void* __interceptor_malloc(size_t size);
void* __interceptor_calloc(size_t count, size_t size);
void* __interceptor_realloc(void* block, size_t size);
void* __interceptor_memalign(size_t alignment, size_t size);
void __interceptor_free(void* block);
}
#define __libc_malloc __interceptor_malloc
#define __libc_calloc __interceptor_calloc
#define __libc_realloc __interceptor_realloc
#define __libc_memalign __interceptor_memalign
#define __libc_free __interceptor_free
#else
// glibc's own entry points, which its malloc and free call.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}
#endif
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace alloc_injection {
namespace {

enum class Rule { none, nth, matching, kind };

struct State {
    bool counting;
    int paused;
    Rule rule;
    size_t nth;
    Kind kind;
    size_t size;
    size_t occurrence;
    size_t seen; // allocations that matched the rule's kind (and size)
    size_t count;
    size_t failures;
    size_t outstanding;
    size_t double_frees;
};

State state;

constexpr size_t log_capacity = 1u << 16;
Allocation log_entries[log_capacity];

// Open addressing over block addresses; `freed` entries stay to catch a
// second free, `dead` ones are blocks no longer tracked.
enum class Slot : unsigned char { empty, live, freed, dead };
constexpr size_t table_size = 1u << 16;
struct Entry {
    void* block;
    Slot slot;
};
Entry table[table_size];
size_t table_used;

size_t hash(void* block) {
    uint64_t v = reinterpret_cast<uintptr_t>(block); // 64 bits on every target
    v ^= v >> 17;
    v *= 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(v >> 40) & (table_size - 1);
}

Entry* find(void* block) {
    for (size_t i = hash(block), probes = 0; probes < table_size;
         i = (i + 1) & (table_size - 1), ++probes) {
        if (table[i].slot == Slot::empty) return nullptr;
        if (table[i].block == block) return &table[i];
    }
    return nullptr;
}

Entry* insert(void* block) {
    if (table_used + 1 >= table_size / 2) return nullptr; // full: stop tracking
    for (size_t i = hash(block);; i = (i + 1) & (table_size - 1)) {
        if (table[i].slot == Slot::empty) {
            ++table_used;
            table[i].block = block;
            return &table[i];
        }
    }
}

bool active() { return state.counting && state.paused == 0; }

// Numbers the allocation and decides whether it fails.
bool should_fail(Kind kind, size_t size) {
    if (!active()) return false;
    ++state.count;
    bool fail = false;
    switch (state.rule) {
    case Rule::none: break;
    case Rule::nth: fail = state.count == state.nth; break;
    case Rule::matching:
        if (kind == state.kind && size == state.size) fail = ++state.seen == state.occurrence;
        break;
    case Rule::kind:
        if (kind == state.kind) fail = ++state.seen == state.occurrence;
        break;
    }
    if (state.count <= log_capacity) log_entries[state.count - 1] = Allocation{size, kind, fail};
    if (fail) ++state.failures;
    return fail;
}

// A block just handed out: tracked when counting, forgotten otherwise (its
// address may be one that was tracked before).
void obtained(void* block) {
    if (!block) return;
    Entry* e = find(block);
    if (!active()) {
        if (e) {
            if (e->slot == Slot::live) --state.outstanding;
            e->slot = Slot::dead;
        }
        return;
    }
    if (!e) e = insert(block);
    if (!e) return;
    if (e->slot != Slot::live) ++state.outstanding;
    e->slot = Slot::live;
}

// False when the block must not be released (a second free of a tracked block).
bool releasing(void* block) {
    if (!block) return true;
    Entry* e = find(block);
    if (!e) return true;
    if (e->slot == Slot::live) {
        e->slot = Slot::freed;
        --state.outstanding;
        return true;
    }
    if (e->slot == Slot::freed) {
        ++state.double_frees;
        return false;
    }
    return true;
}

void* allocate(Kind kind, size_t size) {
    if (should_fail(kind, size)) return nullptr;
    void* block = __libc_malloc(size);
    obtained(block);
    return block;
}

#if !defined(_WIN32)
void* allocate_aligned(Kind kind, size_t alignment, size_t size) {
    if (should_fail(kind, size)) return nullptr;
    void* block = __libc_memalign(alignment, size);
    obtained(block);
    return block;
}
#endif

void release(void* block) {
    if (releasing(block)) __libc_free(block);
}

} // namespace

void start() {
    std::memset(static_cast<void*>(table), 0, sizeof table);
    table_used = 0;
    state = State{};
    state.counting = true;
}

void stop() { state.counting = false; }
bool counting() { return state.counting; }

void fail_nth(size_t n) {
    clear_rule();
    state.rule = n ? Rule::nth : Rule::none;
    state.nth = n;
}

void fail_matching(Kind kind, size_t size, size_t occurrence) {
    clear_rule();
    state.rule = Rule::matching;
    state.kind = kind;
    state.size = size;
    state.occurrence = occurrence;
}

void fail_kind(Kind kind, size_t occurrence) {
    clear_rule();
    state.rule = Rule::kind;
    state.kind = kind;
    state.occurrence = occurrence;
}

void clear_rule() {
    state.rule = Rule::none;
    state.seen = 0;
}

std::vector<Allocation> log() {
    Pause pause; // the copy below is not counted
    const size_t n = state.count < log_capacity ? state.count : log_capacity;
    return std::vector<Allocation>(log_entries, log_entries + n);
}

size_t failures() { return state.failures; }
size_t outstanding() { return state.outstanding; }
size_t double_frees() { return state.double_frees; }

Pause::Pause() { ++state.paused; }
Pause::~Pause() { --state.paused; }

} // namespace alloc_injection

#if !defined(_WIN32)

using alloc_injection::allocate;
using alloc_injection::allocate_aligned;
using alloc_injection::Kind;
using alloc_injection::release;

extern "C" {

void* malloc(size_t size) noexcept { return allocate(Kind::malloc, size); }

void* calloc(size_t count, size_t size) noexcept {
    size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
    if (alloc_injection::should_fail(Kind::calloc, bytes)) return nullptr;
    void* block = __libc_calloc(count, size);
    alloc_injection::obtained(block);
    return block;
}

void* realloc(void* block, size_t size) noexcept {
    if (alloc_injection::should_fail(Kind::realloc, size)) return nullptr;
    void* moved = __libc_realloc(block, size);
    if (block && (moved || size == 0)) alloc_injection::releasing(block);
    alloc_injection::obtained(moved);
    return moved;
}

void free(void* block) noexcept { release(block); }

char* strdup(const char* text) noexcept {
    const size_t bytes = std::strlen(text) + 1;
    if (alloc_injection::should_fail(Kind::strdup, bytes)) return nullptr;
    void* copy = __libc_malloc(bytes);
    alloc_injection::obtained(copy);
    if (copy) std::memcpy(copy, text, bytes);
    return static_cast<char*>(copy);
}

void* memalign(size_t alignment, size_t size) noexcept {
    return allocate_aligned(Kind::aligned, alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    return allocate_aligned(Kind::aligned, alignment, size);
}

int posix_memalign(void** block, size_t alignment, size_t size) noexcept {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* made = allocate_aligned(Kind::aligned, alignment, size);
    if (!made) return ENOMEM;
    *block = made;
    return 0;
}

} // extern "C"

void* operator new(size_t size) {
    void* block = allocate(Kind::new_throwing, size);
    if (!block) throw std::bad_alloc();
    return block;
}
void* operator new[](size_t size) {
    void* block = allocate(Kind::new_throwing, size);
    if (!block) throw std::bad_alloc();
    return block;
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocate(Kind::new_nothrow, size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocate(Kind::new_nothrow, size);
}
// Over-aligned types (the processor keeps aligned scratch inside itself).
void* operator new(size_t size, std::align_val_t alignment) {
    void* block = allocate_aligned(Kind::new_throwing, static_cast<size_t>(alignment), size);
    if (!block) throw std::bad_alloc();
    return block;
}
void* operator new[](size_t size, std::align_val_t alignment) {
    void* block = allocate_aligned(Kind::new_throwing, static_cast<size_t>(alignment), size);
    if (!block) throw std::bad_alloc();
    return block;
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_aligned(Kind::new_nothrow, static_cast<size_t>(alignment), size);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_aligned(Kind::new_nothrow, static_cast<size_t>(alignment), size);
}
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, size_t) noexcept { release(block); }
void operator delete[](void* block, size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }

#else // _WIN32

namespace alloc_injection {
namespace {

// What the module's import table entries point at once attached. The
// module's operator new is its own static copy, which calls the malloc
// imported here: an allocation by new is counted as malloc.
void* counted_malloc(size_t size) { return allocate(Kind::malloc, size); }

void* counted_calloc(size_t count, size_t size) {
    size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
    if (should_fail(Kind::calloc, bytes)) return nullptr;
    void* block = crt_calloc(count, size);
    obtained(block);
    return block;
}

void* counted_realloc(void* block, size_t size) {
    if (should_fail(Kind::realloc, size)) return nullptr;
    void* moved = crt_realloc(block, size);
    if (block && (moved || size == 0)) releasing(block);
    obtained(moved);
    return moved;
}

void counted_free(void* block) { release(block); }

char* counted_strdup(const char* text) {
    const size_t bytes = std::strlen(text) + 1;
    if (should_fail(Kind::strdup, bytes)) return nullptr;
    void* copy = crt_malloc(bytes);
    obtained(copy);
    if (copy) std::memcpy(copy, text, bytes);
    return static_cast<char*>(copy);
}

// Over-aligned new of the static runtime; its blocks go back through
// _aligned_free.
void* counted_aligned_malloc(size_t size, size_t alignment) {
    if (should_fail(Kind::aligned, size)) return nullptr;
    void* block = crt_aligned_malloc(size, alignment);
    obtained(block);
    return block;
}

void counted_aligned_free(void* block) {
    if (releasing(block)) crt_aligned_free(block);
}

struct Hook {
    const char* name; // as imported from msvcrt.dll
    void* target;
};

// A function's address as an import table entry holds it.
template <class F> void* entry(F* function) { return reinterpret_cast<void*>(function); }

const Hook hooks[] = {
    {"malloc", entry(counted_malloc)},
    {"calloc", entry(counted_calloc)},
    {"realloc", entry(counted_realloc)},
    {"free", entry(counted_free)},
    {"_strdup", entry(counted_strdup)},
    {"strdup", entry(counted_strdup)},
    {"_aligned_malloc", entry(counted_aligned_malloc)},
    {"_aligned_free", entry(counted_aligned_free)},
};

template <class F> F crt_function(HMODULE crt, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(crt, name)));
}

} // namespace

bool attach(void* module) {
    HMODULE crt = GetModuleHandleA("msvcrt.dll");
    if (!crt || !module) return false;
    crt_malloc = crt_function<malloc_fn>(crt, "malloc");
    crt_calloc = crt_function<calloc_fn>(crt, "calloc");
    crt_realloc = crt_function<realloc_fn>(crt, "realloc");
    crt_free = crt_function<free_fn>(crt, "free");
    crt_aligned_malloc = crt_function<aligned_malloc_fn>(crt, "_aligned_malloc");
    crt_aligned_free = crt_function<free_fn>(crt, "_aligned_free");
    if (!crt_malloc || !crt_calloc || !crt_realloc || !crt_free || !crt_aligned_malloc ||
        !crt_aligned_free)
        return false;

    // The import directory of the loaded image: per imported library, the
    // names (OriginalFirstThunk) and, in step, the slots the loader filled
    // with their addresses (FirstThunk), which the module's calls go through.
    auto* base = static_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return false;
    bool malloc_seen = false;
    bool free_seen = false;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         d->Name; ++d) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), "msvcrt.dll") != 0) continue;
        if (!d->OriginalFirstThunk) return false; // no names to go by
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const char* name = reinterpret_cast<const char*>(
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)
                    ->Name);
            for (const Hook& h : hooks) {
                if (std::strcmp(name, h.name) != 0) continue;
                DWORD was = 0;
                if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                                    &was))
                    return false;
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(h.target);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was, &was);
                malloc_seen = malloc_seen || std::strcmp(name, "malloc") == 0;
                free_seen = free_seen || std::strcmp(name, "free") == 0;
            }
        }
    }
    return malloc_seen && free_seen;
}

} // namespace alloc_injection

#endif

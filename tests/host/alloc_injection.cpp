// The allocation functions of the test program (Linux, glibc). They forward to
// glibc's own entry points and keep a fixed-size, allocation-free bookkeeping.
// Single-threaded, like everything the tests drive.
#include "alloc_injection.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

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
    auto v = reinterpret_cast<uintptr_t>(block);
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
    if (state.count <= log_capacity) log_entries[state.count - 1] = Allocation{kind, size, fail};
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
    Pause pause;
    const size_t n = state.count < log_capacity ? state.count : log_capacity;
    return std::vector<Allocation>(log_entries, log_entries + n);
}

size_t failures() { return state.failures; }
size_t outstanding() { return state.outstanding; }
size_t double_frees() { return state.double_frees; }

Pause::Pause() { ++state.paused; }
Pause::~Pause() { --state.paused; }

} // namespace alloc_injection

using alloc_injection::allocate;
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
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, size_t) noexcept { release(block); }
void operator delete[](void* block, size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }

// Over-aligned new and delete (for classes with members aligned beyond what
// malloc guarantees): a plain block with room to align, counted and failed
// like the rest and tracked under the aligned address, whose plain block is
// kept in the word just before it.
namespace alloc_injection {
namespace {

void* allocate_aligned(Kind kind, size_t size, std::align_val_t alignment) {
    const size_t align = static_cast<size_t>(alignment);
    if (should_fail(kind, size)) return nullptr;
    void* raw = __libc_malloc(size + align + sizeof(void*));
    if (!raw) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
    void* block = reinterpret_cast<void*>((start + align - 1) & ~(uintptr_t{align} - 1));
    static_cast<void**>(block)[-1] = raw;
    obtained(block);
    return block;
}

void release_aligned(void* block) {
    if (block && releasing(block)) __libc_free(static_cast<void**>(block)[-1]);
}

} // namespace
} // namespace alloc_injection

using alloc_injection::allocate_aligned;
using alloc_injection::release_aligned;

void* operator new(size_t size, std::align_val_t a) {
    void* block = allocate_aligned(Kind::new_throwing, size, a);
    if (!block) throw std::bad_alloc();
    return block;
}
void* operator new[](size_t size, std::align_val_t a) {
    void* block = allocate_aligned(Kind::new_throwing, size, a);
    if (!block) throw std::bad_alloc();
    return block;
}
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate_aligned(Kind::new_nothrow, size, a);
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate_aligned(Kind::new_nothrow, size, a);
}
void operator delete(void* block, std::align_val_t) noexcept { release_aligned(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release_aligned(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { release_aligned(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { release_aligned(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    release_aligned(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    release_aligned(block);
}

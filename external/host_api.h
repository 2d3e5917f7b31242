// What the running Pd offers beyond the oldest release supported: multichannel
// signals since 0.54. Asked once, at setup, so that one binary loads in every
// release: the newer function is looked up at run time, never imported.
//
// Linked into a program (OMBRA_LINKED_IN: the static library, WebAssembly) a
// lookup may find nothing, or abort under Emscripten: there the function is a
// weak reference, resolved by the linker, null in a Pd that lacks it.
#pragma once

#include <m_pd.h>

#include <cstddef>
#include <cstring>

#if defined(__EMSCRIPTEN__) && !defined(OMBRA_LINKED_IN)
#define OMBRA_LINKED_IN 1
#endif

#if defined(OMBRA_LINKED_IN) && !defined(_WIN32)
extern "C" void signal_setmultiout(t_signal** sig, int nchans) __attribute__((weak));
#elif defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
// dlsym moved into glibc 2.34 under a new version: bound to its first one
// (before 2.34 in libdl, which Pd loads), the module needs no newer C library.
// An architecture missing here would bind the newest without a word: the build
// stops instead.
#if defined(__GLIBC__)
#if defined(__x86_64__)
__asm__(".symver dlsym, dlsym@GLIBC_2.2.5");
#elif defined(__aarch64__)
__asm__(".symver dlsym, dlsym@GLIBC_2.17");
#elif defined(__arm__)
__asm__(".symver dlsym, dlsym@GLIBC_2.4");
#elif defined(__i386__)
__asm__(".symver dlsym, dlsym@GLIBC_2.0");
#else
// (Its first version is the oldest dlsym that objdump -T lists in its libc.so.6.)
#error "host_api.h: no dlsym version pin for this architecture: add its first glibc one here"
#endif
#endif
#endif

namespace host_api {

// The class flag that lets a box take multichannel inputs (0.54 and later).
constexpr int class_multichannel = 0x10;

// The leading fields of a signal as 0.54 and later lay it out, as far as the
// channel count. 0.53's record has its reference count where the channel
// count now sits, so this is read only from a multichannel host.
struct signal_054 {
    int length; // samples per channel
    t_sample* vec;
    t_float sr;
    int nchans;
};

using setmultiout_fn = void (*)(t_signal**, int);

struct features {
    bool multichannel = false;
    setmultiout_fn setmultiout = nullptr;
};

inline features& current() {
    static features f;
    return f;
}

#if !defined(OMBRA_LINKED_IN) || defined(_WIN32)
// The address of one of Pd's functions, by name, in the running host.
inline void* lookup(const char* name) {
#if defined(_WIN32)
    // The module that exports Pd's functions is the one class_new lives in,
    // whatever that module is called.
    HMODULE pd = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(reinterpret_cast<void*>(&class_new)), &pd))
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(pd, name));
#else
    return dlsym(RTLD_DEFAULT, name);
#endif
}
#endif

inline setmultiout_fn find_setmultiout() {
#if defined(OMBRA_LINKED_IN) && !defined(_WIN32)
    return &signal_setmultiout;
#else
    return reinterpret_cast<setmultiout_fn>(lookup("signal_setmultiout"));
#endif
}

// Decides, from the host's version first and then from what it exports.
inline void detect() {
    features f;
    int major = 0, minor = 0, bugfix = 0;
    sys_getversion(&major, &minor, &bugfix);
    if (major > 0 || minor >= 54) {
        f.setmultiout = find_setmultiout();
        f.multichannel = f.setmultiout != nullptr;
    }
    current() = f;
}

inline bool multichannel() { return current().multichannel; }

// The channel count of a signal as the host gives it: 1 in a host without
// multichannel signals. In one with them it may be 0 (an object asked for an
// outlet of no channels, which Pd 0.55 accepts, giving it a vector of one
// sample; 0.57 refuses) or -1 (the dummy signal of an outlet whose object
// never set its count: no vector at all).
inline int channels(const t_signal* s) {
    if (!multichannel()) return 1;
    int n;
    std::memcpy(&n, reinterpret_cast<const char*>(s) + offsetof(signal_054, nchans), sizeof n);
    return n;
}

// False for a signal without channels: none of its samples may be read.
inline bool has_channels(const t_signal* s) { return channels(s) > 0; }

// Gives an outlet's signal its channel count; a multichannel host allocates
// no output signal of such a class until this is called.
inline void set_output_channels(t_signal** s, int nchans) {
    if (multichannel()) current().setmultiout(s, nchans);
}

} // namespace host_api

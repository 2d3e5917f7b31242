/*
 * Opens a shared library in the constructor, looks up exported names in it and unloads it in the
 * destructor, so an address from symbol() is good only while its Module lives.
 */
#include "module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#if defined(_WIN32)

Module::Module(const std::string& path) {
    handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    if (!handle_) error_ = "LoadLibrary failed with error " + std::to_string(GetLastError());
}

Module::~Module() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* Module::symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

#else

Module::Module(const std::string& path) {
    // Pd opens externals with immediate binding and keeps their symbols local.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Copied into error_ at once, since a later call of the dl functions may replace the text.
    if (!handle_) error_ = dlerror(); // NOLINT(concurrency-mt-unsafe): one thread
}

Module::~Module() {
    if (handle_) dlclose(handle_);
}

void* Module::symbol(const char* name) const { return dlsym(handle_, name); }

#endif

// Loads a plug-in the way the host does: by path, then its entry point by name.
#pragma once

#include <string>

class Module {
public:
    // Loads the library at `path`; on failure ok() is false and error() says why.
    explicit Module(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool ok() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;
    // The loaded library (a dlopen handle, or an HMODULE).
    void* handle() const { return handle_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

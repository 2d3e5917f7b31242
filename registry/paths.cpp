#include "paths.h"

#include <cctype>

namespace ombra_paths {

std::string mangle(const char* label) {
    std::string component;
    if (label == nullptr) return component;
    bool separator_pending = false;
    for (const unsigned char* byte = reinterpret_cast<const unsigned char*>(label); *byte; ++byte) {
        if (!std::isalnum(*byte)) {
            separator_pending = true;
            continue;
        }
        // A separator only stands between two alphanumerics.
        if (separator_pending && !component.empty()) component += '-';
        separator_pending = false;
        component += static_cast<char>(*byte);
    }
    return component;
}

// Equivalent to deleting the first "/" of the first "//" until none is left,
// in one linear pass over the string itself.
std::string normpath(std::string path) {
    path.insert(path.begin(), '/');
    std::string::size_type kept = 1;
    for (std::string::size_type i = 1; i < path.size(); ++i) {
        if (path[i] == '/' && path[kept - 1] == '/') continue;
        path[kept++] = path[i];
    }
    path.resize(kept);
    return path;
}

std::string pathcat(std::string prefix, std::string name) {
    if (prefix.empty()) return normpath(std::move(name));
    if (name.empty()) return normpath(std::move(prefix));
    return normpath(prefix + "/" + name);
}

} // namespace ombra_paths

// Path building for the registry; not used outside it (and its tests).
#pragma once

#include <string>

namespace ombra_paths {

// One path component: the label's alphanumerics, each run of other bytes
// between two of them turned into a single "-". A null label gives "".
std::string mangle(const char* label);

// "/" in front, then every run of slashes folded into one.
std::string normpath(std::string path);

// The canonical join of a box path and a component.
std::string pathcat(std::string prefix, std::string name);

} // namespace ombra_paths

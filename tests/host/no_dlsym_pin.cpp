// Compiled only by the test host.dlsym_pin_required, which expects the build
// to stop: host_api.h as on an architecture it has no dlsym pin for. Its own
// includes come first, under this architecture's macros, so that only the
// choice of the pin sees them gone.
#include <dlfcn.h>
#include <m_pd.h>

#include <cstddef>
#include <cstring>

#undef __x86_64__
#undef __aarch64__
#undef __arm__
#undef __i386__
#include "host_api.h"

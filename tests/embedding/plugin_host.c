/* A host that opens a plug-in with RTLD_LOCAL, as plug-in hosts and Android's
 * System.loadLibrary do, and runs it.
 *
 *   plugin_host PLUGIN PATCH_DIR
 *
 * Exits with the plug-in's status: 0 when the box's output was as expected. */
#define _GNU_SOURCE /* RTLD_DEFAULT */
#include <dlfcn.h>
#include <stdio.h>

typedef int (*plugin_run_fn)(const char* patch_dir);

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: plugin_host PLUGIN PATCH_DIR\n");
        return 2;
    }
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!plugin) {
        fprintf(stderr, "FAIL: %s\n", dlerror());
        return 1;
    }
    /* The case under test: a run-time lookup of Pd's functions finds nothing. */
    if (dlsym(RTLD_DEFAULT, "signal_setmultiout") || dlsym(RTLD_DEFAULT, "libpd_init")) {
        fprintf(stderr, "FAIL: libpd's functions are visible outside the plug-in\n");
        return 1;
    }
    plugin_run_fn run;
    *(void**)&run = dlsym(plugin, "plugin_run");
    if (!run) {
        fprintf(stderr, "FAIL: %s\n", dlerror());
        return 1;
    }
    return run(argv[2]);
}

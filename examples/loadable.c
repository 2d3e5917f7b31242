/* Embedding ombra_delay~ as Pd loads it: libpd finds the binary
 * (ombra_delay~.pd_linux) in a folder of its search path.
 *
 *   loadable EXTERNAL_DIR PATCH_DIR
 *
 * EXTERNAL_DIR holds the binary (or its folder ombra_delay~/), PATCH_DIR
 * two_channels.pd. Exits 0 when the box's output is as expected. */
#include "two_channels.h"

#include <z_libpd.h>

#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: loadable EXTERNAL_DIR PATCH_DIR\n");
        return 2;
    }
    libpd_set_printhook(two_channels_print);
    libpd_init();
    /* Each instance has its own search path: this one is the main instance. */
    libpd_add_to_search_path(argv[1]);
    return run_two_channels(argv[2]);
}

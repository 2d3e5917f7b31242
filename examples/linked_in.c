/* Embedding ombra_delay~ linked into the program: the static library
 * (libombra_delay.a) registers the class when the program calls its setup, and
 * nothing is searched for or loaded.
 *
 *   linked_in PATCH_DIR
 *
 * PATCH_DIR holds two_channels.pd. Exits 0 when the box's output is as
 * expected. */
#include "two_channels.h"

#include <ombra_delay_tilde.h>
#include <z_libpd.h>

#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: linked_in PATCH_DIR\n");
        return 2;
    }
    libpd_set_printhook(two_channels_print);
    libpd_init();
    /* Once per process, after libpd_init(), before any instance opens a patch. */
    ombra_delay_tilde_setup();
    return run_two_channels(argv[1]);
}

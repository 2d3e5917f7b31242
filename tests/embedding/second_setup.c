/* The setup called a second time while another instance runs the box on its
 * own thread, as a host that links the box in may call it each time it makes
 * an engine. Built with ThreadSanitizer: the second call must touch nothing
 * that the running box reads, and the box's output stays as expected.
 *
 *   second_setup PATCH_DIR */
#include "two_channels.h"

#include <ombra_delay_tilde.h>
#include <z_libpd.h>

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

static const char* patch_dir;

static void* run_instance(void* instance) {
    libpd_set_instance(instance);
    libpd_set_printhook(two_channels_print);
    return (void*)(intptr_t)run_two_channels(patch_dir);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: second_setup PATCH_DIR\n");
        return 2;
    }
    patch_dir = argv[1];
    libpd_set_printhook(two_channels_print);
    libpd_init();
    ombra_delay_tilde_setup();
    t_pdinstance* instance = libpd_new_instance();
    pthread_t thread;
    if (!instance || pthread_create(&thread, NULL, run_instance, instance) != 0) {
        fprintf(stderr, "FAIL: no instance on a thread of its own\n");
        return 1;
    }
    /* Nothing orders this call against the other thread's blocks. */
    libpd_set_instance(libpd_main_instance());
    ombra_delay_tilde_setup();
    void* status;
    pthread_join(thread, &status);
    libpd_free_instance(instance);
    return (int)(intptr_t)status;
}

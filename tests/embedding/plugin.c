/* A plug-in as audio hosts load one: libpd and ombra_delay~ inside a shared
 * object that the host opens with RTLD_LOCAL, so that none of libpd's
 * functions can be found by name from outside the plug-in. The box is linked
 * in; its setup is called twice, as a plug-in that registers its classes each
 * time the host makes it may do, and the second call must do nothing. */
#include "two_channels.h"

#include <ombra_delay_tilde.h>
#include <z_libpd.h>

#include <stdio.h>
#include <string.h>

static char console[8192];
static size_t console_length;

static void keep(const char* line) {
    const size_t length = strlen(line);
    if (console_length + length < sizeof console) {
        memcpy(console + console_length, line, length + 1);
        console_length += length;
    }
    two_channels_print(line);
}

__attribute__((visibility("default"))) int plugin_run(const char* patch_dir) {
    libpd_set_printhook(keep);
    libpd_init();
    ombra_delay_tilde_setup();
    const size_t after_first = console_length;
    ombra_delay_tilde_setup();
    if (console_length != after_first) {
        fprintf(stderr, "FAIL: the second setup call printed: %s\n", console + after_first);
        return 1;
    }
    return run_two_channels(patch_dir);
}

/* Pd as the real-Pd cases run it, in WebAssembly: libpd with ombra_delay~
 * linked in, one patch opened and run headless, block after block, until the
 * patch sends "pd quit" (Pd's quit ends the process with its status). What Pd
 * prints goes to stderr unchanged, as Pd's -stderr prints it, so that the
 * cases' transcripts and WAV checks apply as they are (tests/pd/run_case.sh).
 *
 *   node pd_host.js [-r RATE] [-open PATCH] [Pd's other flags, ignored]
 *
 * The flags that only a program with files to load or a sound card reads
 * (-path, -nostdpath, -nogui, -noaudio, -batch ...) change nothing here: the
 * box is linked in and there is no audio device.
 */
#include <z_libpd.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ombra_delay_tilde.h"

#define CHANNELS 2
/* Far beyond any case (each ends within two seconds of logical time). */
#define MAX_SECONDS 600

static void print_to_stderr(const char* s) { fputs(s, stderr); }
static void print_nothing(const char* s) { (void)s; }

/* The patch's folder and file name, split at the last '/'. */
static void split_path(const char* path, char* dir, size_t size, const char** name) {
    const char* slash = strrchr(path, '/');
    if (!slash) {
        snprintf(dir, size, ".");
        *name = path;
        return;
    }
    snprintf(dir, size, "%.*s", (int)(slash - path), path);
    *name = slash + 1;
}

int main(int argc, char** argv) {
    int rate = 48000; /* Pd 0.57's default */
    const char* patch = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-r") == 0 && i + 1 < argc)
            rate = atoi(argv[++i]);
        else if (strcmp(argv[i], "-open") == 0 && i + 1 < argc)
            patch = argv[++i];
        else if (strcmp(argv[i], "-path") == 0 && i + 1 < argc)
            ++i;
    }
    if (!patch || rate <= 0) {
        fprintf(stderr, "usage: pd_host [-r RATE] -open PATCH\n");
        return 2;
    }
    /* libpd's banner, which Pd itself does not print, is left out. */
    libpd_set_printhook(print_nothing);
    libpd_init();
    libpd_set_printhook(print_to_stderr);
    ombra_delay_tilde_setup();
    if (libpd_init_audio(CHANNELS, CHANNELS, rate) != 0) {
        fprintf(stderr, "pd_host: libpd_init_audio failed\n");
        return 1;
    }
    char dir[1024];
    const char* name;
    split_path(patch, dir, sizeof dir, &name);
    if (!libpd_openfile(name, dir)) {
        fprintf(stderr, "pd_host: cannot open %s\n", patch);
        return 1;
    }
    const int ticks = MAX_SECONDS * rate / libpd_blocksize();
    float in[CHANNELS * 64] = {0}, out[CHANNELS * 64];
    for (int t = 0; t < ticks; ++t)
        if (libpd_process_float(1, in, out) != 0) {
            fprintf(stderr, "pd_host: libpd_process_float failed\n");
            return 1;
        }
    fprintf(stderr, "pd_host: the patch did not quit within %d s\n", MAX_SECONDS);
    return 1;
}

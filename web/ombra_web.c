/* The page's module: libpd with ombra_delay~ linked in, running the help's
 * example (ombra-echo.pd: a 4 ms noise burst into a box) one click at a time.
 * JavaScript sets the controls and asks for a render; each render opens the
 * patch anew, so that every click starts from an empty delay line, as the
 * help's first click does, and returns its samples in a buffer of the module.
 */
#include <emscripten.h>
#include <z_libpd.h>
#include <z_print_util.h>

#include <stdio.h>
#include <stdlib.h>

#include "ombra_delay_tilde.h"

#define RATE 44100
#define OUTPUTS 2 /* the box's output, and the burst that went into it */

static float* rendered;
static int rendered_frames;

/* Pd's console goes to the browser's: errors as errors. */
static void print_line(const char* line) {
    if (line[0] == 'e' && line[1] == 'r' && line[2] == 'r')
        EM_ASM({ console.error(UTF8ToString($0)); }, line);
    else
        EM_ASM({ console.log(UTF8ToString($0)); }, line);
}

static void send_float(const char* receiver, const char* selector, float value) {
    libpd_start_message(1);
    libpd_add_float(value);
    libpd_finish_message(receiver, selector);
}

/* Pd started, the box's class set up, DSP on. Returns 0 when ready. */
EMSCRIPTEN_KEEPALIVE int ombra_web_start(void) {
    libpd_set_concatenated_printhook(print_line);
    libpd_set_printhook(libpd_print_concatenator);
    libpd_init();
    ombra_delay_tilde_setup();
    if (libpd_init_audio(0, OUTPUTS, RATE) != 0) return 1;
    send_float("pd", "dsp", 1);
    return 0;
}

EMSCRIPTEN_KEEPALIVE int ombra_web_rate(void) { return RATE; }
EMSCRIPTEN_KEEPALIVE int ombra_web_block(void) { return libpd_blocksize(); }

/* One click: FRAMES (whole blocks) of the example with these controls; the
 * samples, interleaved box output and burst, at ombra_web_samples(). An
 * inactive box gets "active 0" as the burst starts: it fades out over a tenth
 * of a second. Returns 0 on success. */
EMSCRIPTEN_KEEPALIVE int ombra_web_render(int frames, float fb, float mix, float delay,
                                          int active) {
    const int block = libpd_blocksize();
    if (frames <= 0 || frames % block) return 1;
    float* samples = realloc(rendered, sizeof(float) * (size_t)frames * OUTPUTS);
    if (!samples) return 1;
    rendered = samples;
    rendered_frames = frames;
    void* patch = libpd_openfile("ombra-echo.pd", "/");
    if (!patch) return 1;
    send_float("ombra-ctl", "fb", fb);
    if (!active) send_float("ombra-ctl", "active", 0);
    libpd_float("ombra-mix", mix);
    libpd_float("ombra-delay", delay);
    libpd_bang("ombra-click");
    const int failed = libpd_process_float(frames / block, NULL, rendered);
    libpd_closefile(patch);
    return failed;
}

EMSCRIPTEN_KEEPALIVE float* ombra_web_samples(void) { return rendered; }
EMSCRIPTEN_KEEPALIVE int ombra_web_frames(void) { return rendered_frames; }

/* two_channels.pd feeds Pd's two audio inputs to [ombra_delay~] as one
 * two-channel signal, with the mix at 1 (the delayed signal alone) and a delay
 * of 10 samples, and plays the box's two channels on the two outputs. */
#include "two_channels.h"

#include <z_libpd.h>

#include <stdio.h>
#include <string.h>

#define RATE 44100
#define BLOCK 64 /* libpd_blocksize(): Pd's audio block */
#define BLOCKS 4
#define DELAY 10 /* the patch's [sig~ 10] */
#define FB 0.5f  /* sent to the box as "fb 0.5" */

/* Each channel gets one impulse, at its own sample and of its own height. */
static const int impulse_at[2] = {0, 3};
static const float impulse_height[2] = {1.0f, -0.25f};

void two_channels_print(const char* line) { fputs(line, stderr); }

/* Channel c's output at sample t: its impulse DELAY samples later, then an
 * echo every DELAY + 1 samples (the feedback reads one sample behind), each FB
 * times the one before. Powers of two: every value is exact. */
static float expected(int c, int t) {
    const int since = t - impulse_at[c] - DELAY;
    if (since < 0 || since % (DELAY + 1) != 0) return 0.0f;
    float echo = impulse_height[c];
    for (int k = 0; k < since / (DELAY + 1); ++k) echo *= FB;
    return echo;
}

static void send_float(const char* receiver, const char* selector, float value) {
    libpd_start_message(1);
    libpd_add_float(value);
    libpd_finish_message(receiver, selector);
}

/* Bit for bit: a -0 for a +0 counts as wrong too. */
static int same_bits(float a, float b) { return memcmp(&a, &b, sizeof a) == 0; }

/* Runs the blocks; returns the number of samples that differ. */
static int run_blocks(void) {
    float in[2 * BLOCK], out[2 * BLOCK];
    int wrong = 0;
    for (int b = 0; b < BLOCKS; ++b) {
        for (int i = 0; i < BLOCK; ++i)
            for (int c = 0; c < 2; ++c)
                in[2 * i + c] = b * BLOCK + i == impulse_at[c] ? impulse_height[c] : 0.0f;
        /* One tick: one block of each channel, interleaved. */
        libpd_process_float(1, in, out);
        for (int i = 0; i < 2 * BLOCK; ++i) {
            const int c = i % 2, t = b * BLOCK + i / 2;
            if (!same_bits(out[i], expected(c, t)) && wrong++ < 5)
                fprintf(stderr, "channel %d, sample %d: %g, expected %g\n", c, t, (double)out[i],
                        (double)expected(c, t));
        }
    }
    return wrong;
}

int run_two_channels(const char* patch_dir) {
    if (libpd_blocksize() != BLOCK || libpd_init_audio(2, 2, RATE) != 0) {
        fprintf(stderr, "cannot start Pd's audio\n");
        return 1;
    }
    void* patch = libpd_openfile("two_channels.pd", patch_dir);
    if (!patch) {
        fprintf(stderr, "cannot open two_channels.pd in %s\n", patch_dir);
        return 1;
    }
    send_float("pd", "dsp", 1);
    send_float("example", "fb", FB);
    const int wrong = run_blocks();
    send_float("pd", "dsp", 0);
    libpd_closefile(patch);
    if (wrong) {
        fprintf(stderr, "%d samples of %d differ\n", wrong, 2 * BLOCKS * BLOCK);
        return 1;
    }
    printf("two channels through ombra_delay~, %d samples each: as expected\n", BLOCKS * BLOCK);
    return 0;
}

/* The part both embedding examples share: a patch with a two-channel
 * [ombra_delay~] run in the current Pd instance, its output checked. */
#ifndef TWO_CHANNELS_H
#define TWO_CHANNELS_H

/* Prints Pd's console to standard error: give it to libpd_set_printhook. */
void two_channels_print(const char* line);

/* Opens PATCH_DIR/two_channels.pd, runs its DSP for a few blocks and checks
 * both channels of the box's output; closes it again. Returns 0 if every
 * sample was as expected, 1 otherwise (and says why). */
int run_two_channels(const char* patch_dir);

#endif

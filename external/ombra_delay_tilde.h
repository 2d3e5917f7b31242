/* ombra_delay~ linked into a program that embeds Pd (libpd, a plug-in host):
 * the program calls the setup once, after libpd_init(), and every instance of
 * Pd then creates [ombra_delay~] boxes without loading anything. Link the
 * static library built for the program's Pd: single precision for libpd,
 * double precision (PD_FLOATSIZE 64) for libpd64. */
#ifndef OMBRA_DELAY_TILDE_H
#define OMBRA_DELAY_TILDE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the class ombra_delay~ with the running Pd. */
void ombra_delay_tilde_setup(void);

#ifdef __cplusplus
}
#endif

#endif

/* A program that embeds Pd through libpd, as applications and plug-in hosts
 * do, and runs ombra_delay~ boxes in it. It exits 0 when every check held and
 * prints what failed otherwise.
 *
 *   libpd_host run DIR PATCHES INSTANCES BLOCKS
 *       INSTANCES instances made with libpd_new_instance (0: the main instance,
 *       the only one of a single-instance libpd), each on its own thread, each opening
 *       PATCHES/delay.pd, whose box has the same id in every instance, and
 *       running BLOCKS blocks at once with the others, with "fb", "active",
 *       "bang" and queries sent between blocks. Every output sample must
 *       equal the model's bit for bit, and every reply must be the instance's
 *       own, recognised by that instance's [route vslider].
 *   libpd_host churn DIR PATCHES ROUNDS
 *       ROUNDS times: a new instance, PATCHES/churn.pd opened in it and run
 *       for a few blocks, closed, and the instance freed; then as many rounds
 *       of PATCHES/churn-reference.pd, the same patch without the boxes. libpd
 *       itself keeps a little of every instance it frees: the rounds with the
 *       boxes may leave the heap in use no more than 64 KiB larger than the
 *       rounds without them do.
 *   libpd_host refuse DIR PATCHES
 *       The box of PATCHES/delay.pd, from a binary that the running Pd must
 *       refuse: Pd's own message must say so, and nothing may crash.
 *
 * DIR is the folder the external is loaded from, added to each instance's
 * search path. Built with OMBRA_LINKED, the program links the external in,
 * calls its setup itself after libpd_init() and adds no search path (DIR "-").
 */
#define _GNU_SOURCE /* pthread barriers */
#include <z_libpd.h>

#include <malloc.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(OMBRA_LINKED)
#include "ombra_delay_tilde.h"
#endif

#define CHANNELS 2 /* the box's channels: a two-channel signal input */
#define INPUTS 4   /* adc~ 1 2 3 4: channel 0, mix, delay, channel 1 */
#define RING 65536 /* the processor's delay line */
#define RATE 44100
#define BOX_PATH "/shared/ombra-delay/fb" /* the box's id is "shared" */

/* ------------------------------------------------------------------ model */

/* One channel of ombra_delay~ as its formulas state it: the ring, written
 * with the feedback of the value read one sample earlier, then read back
 * the truncated delay behind; both expressions in double, rounded once. */
struct channel_model {
    float ring[RING];
    uint32_t pos;
    float prev;
};

/* A box: its channels share the control and the crossfade. */
struct box_model {
    struct channel_model channel[CHANNELS];
    float fb;
    int active;
    int fade_left;
    int fade_blocks;
};

static void model_start(struct box_model* m, int n) {
    memset(m, 0, sizeof *m);
    m->active = 1;
    /* A tenth of a second in blocks, as the box computes it. */
    m->fade_blocks = (int)(RATE * (double)0.1f / n);
}

/* "active": a switch to the other regime starts a fade, or turns a fade
 * under way around where it stands; the same regime again changes nothing. */
static void model_set_active(struct box_model* m, float value) {
    const int v = (int)value;
    if ((v == 0) != (m->active == 0)) {
        const int left = m->fade_left < m->fade_blocks ? m->fade_left : m->fade_blocks;
        m->fade_left = m->fade_left <= 0 ? m->fade_blocks : m->fade_blocks - left;
    }
    m->active = v;
}

static void model_compute(struct channel_model* c, float fb, const float* x, const float* mix,
                          const float* delay, float* y, int n) {
    for (int i = 0; i < n; ++i) {
        c->pos = (c->pos + 1) & (RING - 1);
        c->ring[c->pos] = (float)((double)x[i] + (double)fb * (double)c->prev);
        const uint32_t d = (uint32_t)(int32_t)delay[i];
        const float now = c->ring[(c->pos - d) & (RING - 1)];
        y[i] = (float)((double)x[i] * (1.0 - (double)mix[i]) + (double)now * (double)mix[i]);
        c->prev = now;
    }
}

/* One block: processing, silence while bypassed (three inputs, one output),
 * or a crossfade between the two, whose gain falls over the block. */
static void model_block(struct box_model* m, const float* const x[CHANNELS], const float* mix,
                        const float* delay, float* y[CHANNELS], int n) {
    if (m->fade_left <= 0) {
        for (int c = 0; c < CHANNELS; ++c) {
            if (m->active)
                model_compute(&m->channel[c], m->fb, x[c], mix, delay, y[c], n);
            else
                memset(y[c], 0, sizeof(float) * (size_t)n);
        }
        return;
    }
    const double inverse = 1.0 / m->fade_blocks;
    const float g0 = (float)(m->fade_left * inverse);
    const float step = (float)(inverse / n);
    --m->fade_left;
    for (int c = 0; c < CHANNELS; ++c) {
        model_compute(&m->channel[c], m->fb, x[c], mix, delay, y[c], n);
        for (int i = 0; i < n; ++i) {
            const double g = g0 - i * (double)step;
            y[c][i] = (float)(m->active ? (1.0 - g) * y[c][i] : g * y[c][i]);
        }
    }
}

/* --------------------------------------------------------------- instances */

/* What one instance's thread does, and what it saw. */
struct worker {
    int index;
    t_pdinstance* pd; /* null: the main one, the only one of a single-instance libpd */
    void* patch;
    uint32_t seed;
    int blocks;
    struct box_model model;
    /* The replies of the last message, as the instance's receivers got them. */
    char reply_receiver[32];
    char reply_selector[64];
    float reply_values[8];
    int reply_count;
    int replies;
    char console[8192];
    size_t console_length;
    int failed;
};

static const char* module_dir;
static const char* patch_dir;
static pthread_mutex_t open_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_barrier_t running;
/* The worker whose instance this thread runs: libpd calls the hooks on the
 * thread that drives the instance. */
static _Thread_local struct worker* current;
static struct worker console_of_main;

static void fail(struct worker* w, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void fail(struct worker* w, const char* format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    fprintf(stderr, "FAIL: instance %d: %s\n", w->index, line);
    w->failed = 1;
}

static void on_print(const char* s) {
    struct worker* w = current ? current : &console_of_main;
    const size_t length = strlen(s);
    if (w->console_length + length < sizeof w->console) {
        memcpy(w->console + w->console_length, s, length + 1);
        w->console_length += length;
    }
}

static void on_message(const char* receiver, const char* selector, int argc, t_atom* argv) {
    struct worker* w = current;
    if (!w) return;
    ++w->replies;
    snprintf(w->reply_receiver, sizeof w->reply_receiver, "%s", receiver);
    snprintf(w->reply_selector, sizeof w->reply_selector, "%s", selector);
    w->reply_count = argc;
    for (int i = 0; i < argc && i < 8; ++i)
        w->reply_values[i] = libpd_is_float(&argv[i]) ? libpd_get_float(&argv[i]) : -12345.0f;
}

static void on_list(const char* receiver, int argc, t_atom* argv) {
    on_message(receiver, "list", argc, argv);
}

static void on_float(const char* receiver, float value) {
    t_atom atom;
    libpd_set_float(&atom, value);
    on_message(receiver, "float", 1, &atom);
}

/* Hooks, search path, audio and the receivers of one instance, the current one. */
static void set_up_instance(void) {
    libpd_set_printhook(on_print);
    libpd_set_messagehook(on_message);
    libpd_set_listhook(on_list);
    libpd_set_floathook(on_float);
    if (strcmp(module_dir, "-") != 0) libpd_add_to_search_path(module_dir);
    libpd_init_audio(INPUTS, CHANNELS, RATE);
    libpd_bind("listing");
    libpd_bind("other");
}

static void dsp(int on) {
    libpd_start_message(1);
    libpd_add_float((float)on);
    libpd_finish_message("pd", "dsp");
}

static void send_float(const char* selector, float value) {
    libpd_start_message(1);
    libpd_add_float(value);
    libpd_finish_message("ctl", selector);
}

static void forget_replies(struct worker* w) {
    w->replies = 0;
    w->reply_receiver[0] = w->reply_selector[0] = '\0';
    w->reply_count = 0;
}

/* The one reply the last message should have brought, on that receiver,
 * under that selector, with these floats. */
static void expect_reply(struct worker* w, int block, const char* receiver, const char* selector,
                         const float* values, int count) {
    if (w->replies != 1 || strcmp(w->reply_receiver, receiver) != 0 ||
        strcmp(w->reply_selector, selector) != 0 || w->reply_count != count) {
        fail(w,
             "block %d: %d replies, the last to '%s' as '%s' with %d atoms; expected one to "
             "'%s' as '%s' with %d",
             block, w->replies, w->reply_receiver, w->reply_selector, w->reply_count, receiver,
             selector, count);
        return;
    }
    for (int i = 0; i < count; ++i)
        if (memcmp(&w->reply_values[i], &values[i], sizeof(float)) != 0)
            fail(w, "block %d: '%s' atom %d is %.9g, expected %.9g", block, selector, i,
                 (double)w->reply_values[i], (double)values[i]);
}

static uint32_t next_random(uint32_t* seed) {
    uint32_t s = *seed;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return *seed = s;
}

/* A float in [low, high). */
static float uniform(uint32_t* seed, float low, float high) {
    return low + (high - low) * (float)(next_random(seed) >> 8) / 16777216.0f;
}

/* The messages of block b, sent before it runs, each mirrored in the model:
 * a new "fb" now and then, in every 1000 blocks switches to bypass and back
 * (one of them turned around mid-fade), at other blocks in each instance, and
 * every 200 blocks a listing and the two queries, whose replies must carry
 * this instance's own values. */
static void send_messages(struct worker* w, int b) {
    struct box_model* m = &w->model;
    const int k = w->index;
    const int t = b % 1000;
    if (b % 97 == 0) {
        m->fb = uniform(&w->seed, 0.0f, 0.99f);
        send_float("fb", m->fb);
    }
    if (t == 150 + 40 * k || t == 500 + 20 * k || t == 520 + 20 * k) {
        send_float("active", 0);
        model_set_active(m, 0);
    }
    if (t == 300 + 40 * k || t == 530 + 20 * k) {
        send_float("active", 1);
        model_set_active(m, 1);
    }
    if (b % 200 == 10) {
        const float listing[5] = {m->fb, 0.0f, 0.0f, 1.0f, 0.001f};
        forget_replies(w);
        libpd_bang("ctl");
        expect_reply(w, b, "listing", BOX_PATH, listing, 5);
        forget_replies(w);
        libpd_start_message(0);
        libpd_finish_message("ctl", "fb");
        expect_reply(w, b, "other", BOX_PATH, &m->fb, 1);
        const float active = (float)m->active;
        forget_replies(w);
        libpd_start_message(0);
        libpd_finish_message("ctl", "active");
        expect_reply(w, b, "other", "active", &active, 1);
    }
}

/* Runs the instance's blocks beside the model; stops at the first sample
 * that differs. */
static void run_blocks(struct worker* w) {
    const int n = libpd_blocksize();
    float in[INPUTS * 64], out[CHANNELS * 64];
    float x[CHANNELS][64], mix[64], delay[64], expected[CHANNELS][64];
    const float* xs[CHANNELS] = {x[0], x[1]};
    float* ys[CHANNELS] = {expected[0], expected[1]};
    model_start(&w->model, n);
    for (int b = 0; b < w->blocks && !w->failed; ++b) {
        send_messages(w, b);
        for (int i = 0; i < n; ++i) {
            x[0][i] = uniform(&w->seed, -1.0f, 1.0f);
            x[1][i] = uniform(&w->seed, -1.0f, 1.0f);
            mix[i] = uniform(&w->seed, 0.0f, 1.0f);
            delay[i] = uniform(&w->seed, 0.0f, 3000.0f);
            in[INPUTS * i + 0] = x[0][i];
            in[INPUTS * i + 1] = mix[i];
            in[INPUTS * i + 2] = delay[i];
            in[INPUTS * i + 3] = x[1][i];
        }
        if (libpd_process_float(1, in, out) != 0)
            fail(w, "block %d: libpd_process_float failed", b);
        model_block(&w->model, xs, mix, delay, ys, n);
        /* dac~ adds into the zeroed output: a -0 is heard as +0. */
        for (int c = 0; c < CHANNELS; ++c)
            for (int i = 0; i < n; ++i) expected[c][i] += 0.0f;
        for (int c = 0; c < CHANNELS && !w->failed; ++c)
            for (int i = 0; i < n; ++i)
                if (memcmp(&out[CHANNELS * i + c], &expected[c][i], sizeof(float)) != 0) {
                    fail(w, "block %d, channel %d, sample %d: %.9g, expected %.9g", b, c, i,
                         (double)out[CHANNELS * i + c], (double)expected[c][i]);
                    break;
                }
    }
}

static void* run_instance(void* arg) {
    struct worker* w = arg;
    current = w;
    /* A thread starts with no instance of its own in a multi-instance libpd. */
    libpd_set_instance(w->pd ? w->pd : libpd_main_instance());
    /* Opened one at a time (loading is not the point), then all run at once. */
    pthread_mutex_lock(&open_lock);
    set_up_instance();
    w->patch = libpd_openfile("delay.pd", patch_dir);
    dsp(1);
    pthread_mutex_unlock(&open_lock);
    pthread_barrier_wait(&running);
    if (!w->patch)
        fail(w, "delay.pd did not open");
    else
        run_blocks(w);
    dsp(0);
    if (w->patch) libpd_closefile(w->patch);
    return NULL;
}

static int run(int instances, int blocks) {
    const int threads = instances > 0 ? instances : 1;
    struct worker* workers = calloc((size_t)threads, sizeof *workers);
    pthread_t* ids = calloc((size_t)threads, sizeof *ids);
    if (!workers || !ids) return 1;
    pthread_barrier_init(&running, NULL, (unsigned)threads);
    for (int k = 0; k < threads; ++k) {
        workers[k].index = k;
        workers[k].seed = 0x9E3779B9u * (uint32_t)(k + 1);
        workers[k].blocks = blocks;
        if (instances > 0) {
            workers[k].pd = libpd_new_instance();
            if (!workers[k].pd) {
                fprintf(stderr, "FAIL: libpd_new_instance: this libpd has a single instance\n");
                return 1;
            }
        }
    }
    for (int k = 0; k < threads; ++k) pthread_create(&ids[k], NULL, run_instance, &workers[k]);
    int failed = 0;
    for (int k = 0; k < threads; ++k) {
        pthread_join(ids[k], NULL);
        failed |= workers[k].failed;
        if (workers[k].failed)
            fprintf(stderr, "instance %d's console:\n%s\n", k, workers[k].console);
    }
    for (int k = 0; k < threads; ++k)
        if (workers[k].pd) libpd_free_instance(workers[k].pd);
    if (!failed)
        printf("%d instance(s) on %d thread(s), %d blocks each: every sample and reply as "
               "expected\n",
               instances, threads, blocks);
    free(ids);
    free(workers);
    return failed;
}

/* ------------------------------------------------------------------ churn */

static size_t heap_in_use(void) {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

/* One instance's life: created, a patch run and listed, closed, freed.
 * Returns the number of boxes that answered the listing. */
static int one_round(struct worker* w, const char* name) {
    w->pd = libpd_new_instance();
    if (!w->pd) return -1;
    set_up_instance();
    void* patch = libpd_openfile(name, patch_dir);
    dsp(1);
    float in[INPUTS * 64] = {0}, out[CHANNELS * 64];
    for (int i = 0; i < INPUTS * 64; i += INPUTS) in[i] = 0.5f;
    for (int b = 0; b < 4; ++b) libpd_process_float(1, in, out);
    forget_replies(w);
    libpd_bang("ctl");
    const int answered = w->replies;
    dsp(0);
    if (patch) libpd_closefile(patch);
    libpd_free_instance(w->pd);
    w->pd = NULL;
    return answered;
}

/* How much the heap in use grows over `rounds` rounds of a patch whose
 * boxes must each answer the listing; -1 if they did not. */
static long heap_growth(struct worker* w, const char* name, int boxes, int rounds) {
    const size_t before = heap_in_use();
    for (int r = 0; r < rounds; ++r) {
        const int answered = one_round(w, name);
        if (answered != boxes) {
            fail(w, "%s, round %d: %d boxes answered the listing, expected %d", name, r, answered,
                 boxes);
            fprintf(stderr, "console:\n%s\n", w->console);
            return -1;
        }
        w->console_length = 0;
    }
    return (long)heap_in_use() - (long)before;
}

static int churn(int rounds) {
    enum { warm_up = 10, boxes = 3 };
    static struct worker w;
    current = &w;
    if (heap_growth(&w, "churn.pd", boxes, warm_up) < 0 ||
        heap_growth(&w, "churn-reference.pd", 0, warm_up) < 0)
        return 1;
    const long with_boxes = heap_growth(&w, "churn.pd", boxes, rounds);
    const long without = heap_growth(&w, "churn-reference.pd", 0, rounds);
    if (with_boxes < 0 || without < 0) return 1;
    printf("%d rounds: the heap in use grew by %ld bytes with %d boxes in each instance, by %ld "
           "without them\n",
           rounds, with_boxes, boxes, without);
    /* libpd's own: the rounds with boxes leave 25 to 45 KiB more than the
     * others, as much over 400 rounds as over 800. A box holds a 256 KiB delay
     * line, and a round that left a few dozen bytes of its boxes behind would
     * leave more than this over 400 rounds. */
    const long allowed = 64 * 1024;
    if (with_boxes > without + allowed) {
        fail(&w, "the boxes left %ld bytes over %d rounds", with_boxes - without, rounds);
        return 1;
    }
    return 0;
}

/* ----------------------------------------------------------------- refuse */

static int refuse(void) {
    current = &console_of_main;
    set_up_instance();
    void* patch = libpd_openfile("delay.pd", patch_dir);
    dsp(1);
    float in[INPUTS * 64] = {0}, out[CHANNELS * 64];
    libpd_process_float(1, in, out);
    dsp(0);
    if (patch) libpd_closefile(patch);
    printf("console:\n%s\n", console_of_main.console);
    const char* console = console_of_main.console;
    if (!strstr(console, OMBRA_REFUSAL)) {
        fprintf(stderr, "FAIL: Pd did not say '%s'\n", OMBRA_REFUSAL);
        return 1;
    }
    if (strstr(console, "[ombra]")) {
        fprintf(stderr, "FAIL: the refused binary's setup went on\n");
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: libpd_host run|churn|refuse DIR PATCHES [COUNT...]\n");
        return 2;
    }
    module_dir = argv[2];
    patch_dir = argv[3];
    current = &console_of_main;
    libpd_set_printhook(on_print);
    libpd_init();
#if defined(OMBRA_LINKED)
    ombra_delay_tilde_setup();
#endif
    current = NULL;
    int status = 2;
    if (strcmp(argv[1], "run") == 0 && argc == 6)
        status = run(atoi(argv[4]), atoi(argv[5]));
    else if (strcmp(argv[1], "churn") == 0 && argc == 5)
        status = churn(atoi(argv[4]));
    else if (strcmp(argv[1], "refuse") == 0 && argc == 4)
        status = refuse();
    else
        fprintf(stderr, "libpd_host: bad arguments\n");
    if (status != 0 && console_of_main.console_length)
        fprintf(stderr, "main console:\n%s\n", console_of_main.console);
    return status;
}

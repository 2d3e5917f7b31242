// [zerochan~], a fixture of the real-Pd cases: a signal outlet without
// channels, for the box downstream to read.
//
//   [zerochan~]        asks Pd for an outlet of 0 channels
//                      (signal_setmultiout(sp, 0)). Pd 0.54 to 0.55 make one
//                      with a vector of a single sample; a Pd that refuses
//                      (0.57.0 says so on its console) makes 1 channel, which
//                      this object zeroes in every block.
//   [zerochan~ dummy]  never sets its outlet's channel count, so Pd hands on
//                      the dummy signal it put there: -1 channels, no vector.
//
// Built against the oldest headers the external supports, which know nothing
// of multichannel signals: the function is looked up at run time and the
// record of 0.54 and later is declared here, as far as its channel count.
#include <dlfcn.h>
#include <m_pd.h>

namespace {

struct signal_054 {
    int length;
    t_sample* vec;
    t_float sr;
    int nchans;
};

constexpr int class_multichannel = 0x10;

using setmultiout_fn = void (*)(t_signal**, int);
setmultiout_fn setmultiout;
t_class* zerochan_class;

struct zerochan {
    t_object obj;
    int dummy;
};

t_int* zero_perform(t_int* w) {
    auto* samples = reinterpret_cast<t_sample*>(w[1]); // NOLINT(performance-no-int-to-ptr)
    const t_int count = w[2];
    for (t_int i = 0; i < count; ++i) samples[i] = 0;
    return w + 3;
}

// No signal inlet: the outlet is the signal array's first entry.
void zerochan_dsp(zerochan* x, t_signal** sp) {
    if (x->dummy) return;
    setmultiout(&sp[0], 0);
    const auto* s = reinterpret_cast<const signal_054*>(sp[0]);
    if (s->nchans > 0 && s->vec)
        dsp_add(zero_perform, 2, reinterpret_cast<t_int>(s->vec),
                static_cast<t_int>(s->nchans) * s->length);
}

void* zerochan_new(t_symbol* mode) {
    auto* x = reinterpret_cast<zerochan*>(pd_new(zerochan_class));
    x->dummy = mode == gensym("dummy");
    outlet_new(&x->obj, &s_signal);
    return x;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void zerochan_tilde_setup(void) {
    setmultiout = reinterpret_cast<setmultiout_fn>(dlsym(RTLD_DEFAULT, "signal_setmultiout"));
    if (!setmultiout) {
        post("zerochan~: this Pd has no multichannel signals");
        return;
    }
    zerochan_class =
        class_new(gensym("zerochan~"),
                  reinterpret_cast<t_newmethod>(reinterpret_cast<t_method>(zerochan_new)), nullptr,
                  sizeof(zerochan), class_multichannel, A_DEFSYM, A_NULL);
    class_addmethod(zerochan_class, reinterpret_cast<t_method>(zerochan_dsp), gensym("dsp"), A_CANT,
                    A_NULL);
}

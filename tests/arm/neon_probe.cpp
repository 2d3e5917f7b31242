// Built for NEON, with its 64-bit vectors only, so that the ARM trees' check
// shows it finds NEON on d registers where no q register appears.
#include <arm_neon.h>

void probe_neon_pairs(float* y, const float* a, const float* b) {
    vst1_f32(y, vadd_f32(vld1_f32(a), vld1_f32(b)));
}

// Built with contraction on, so that the multiply-add check of the ARM trees
// shows it finds what it looks for.
float probe_multiply_add(float a, float b, float c) { return a * b + c; }
double probe_multiply_add_double(double a, double b, double c) { return a * b + c; }
void probe_multiply_add_block(float* y, const float* x, float k, int n) {
    for (int i = 0; i < n; ++i) y[i] = y[i] + k * x[i];
}

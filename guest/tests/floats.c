// Single-precision arithmetic and conversions, printed with the runtime's %f.

#include "guest/runtime/guest.h"

// Combines each value with the one four places on, wrapping at the end of the table, and then
// converts a run of integers to float.
static const float kValues[] = {0.0f, -0.0f, 1.0f, -1.5f, 0.1f, 3.14159265f, 1e-7f, 123456.789f,
                                16777216.0f, -2147483648.0f, 1e30f};

int main(void) {
    for (size_t i = 0; i < sizeof kValues / sizeof kValues[0]; ++i) {
        float a = kValues[i];
        float b = kValues[(i + 4) % (sizeof kValues / sizeof kValues[0])];
        printf("%f %f: add %f sub %f mul %f", a, b, a + b, a - b, a * b);
        // Both 0.0f and -0.0f compare equal to zero, so neither is used as a divisor.
        if (b != 0.0f) printf(" div %f", a / b);
        printf(" lt %d eq %d", a < b, a == b);
        // Converting a float outside the range of int is undefined, which rules out 1e30f; the
        // strict lower bound skips -2147483648.0f as well.
        if (a > -2147483648.0f && a < 2147483648.0f) printf(" int %d", (int)a);
        printf(" %.2f %10.3f %-10.1f|\n", a, a, a);
    }
    // The largest magnitude, 5000015, is below 2^24, so every conversion is exact.
    for (int i = -5; i <= 5; ++i) printf("%d -> %f\n", i * 1000003, (float)(i * 1000003));
    return 0;
}

// The runtime's printf conversions, widths, precisions and flags.

#include "guest/runtime/guest.h"

// Brackets make the padding visible; main returns 0 whatever gets printed, so only the output
// shows a wrong conversion.
int main(void) {
    printf("[%d] [%5d] [%-5d] [%05d] [%+d] [% d] [%.3d]\n", 42, 42, 42, 42, 42, 42, 42);
    printf("[%d] [%i] [%u] [%x] [%X] [%o] [%#x] [%#o]\n", -1, -2147483647 - 1, 4294967295u,
           0xBEEFu, 0xBEEFu, 8u, 255u, 8u);
    printf("[%hhd] [%hd] [%hhu] [%hu] [%ld] [%lld] [%llx] [%zu]\n", (signed char)-100,
           (short)-30000, (unsigned char)200, (unsigned short)60000, -5L, -1234567890123ll,
           0xFEDCBA9876543210ull, (size_t)77);
    printf("[%s] [%8s] [%-8s] [%.2s] [%c] [%3c] [%%]\n", "text", "right", "left", "cut", 'x',
           'y');
    // A negative width argument means left-justify, so -6 pads "neg" with three spaces on the
    // right.
    printf("[%*d] [%-*d] [%.*d] [%*s]\n", 6, 7, 6, 7, 4, 7, -6, "neg");
    printf("[%f] [%.0f] [%.1f] [%.9f] [%#.0f] [%08.3f] [%+f]\n", 2.5f, 2.5f, 0.05f,
           1.0f / 3.0f, 7.0f, -3.25f, 1.0f);
    // Rounding 99.96 to one decimal carries into a new digit: 100.0 fills the width of 5.
    printf("[%f] [%f] [%5.1f]\n", 1e20f, -1e-20f, 99.96f);
    char buffer[8];
    // Seven characters and the terminator fit, "truncat", yet n is the untruncated length, 15.
    int n = snprintf(buffer, sizeof buffer, "%s-%d", "truncated", 12345);
    printf("[%s] %d\n", buffer, n);
    return 0;
}

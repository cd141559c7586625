// Sums and averages on the VFPU (vfad.q, vavg.q) written into lanes of a row that holds other
// values: each result is one lane, and the lanes beside it keep what they held. The sums start
// from +0.0, so four -0.0 elements add up to +0.0. The native build does the same in C and must
// print the same lines.

#include "guest/runtime/guest.h"
#include "guest/runtime/vfpu.h"

static uint32_t bits(float f) {
    union {
        float f;
        uint32_t u;
    } v = {f};
    return v.u;
}

int main(void) {
    static const float inputs[][4] __attribute__((aligned(16))) = {
        {1.0f, 2.0f, 3.0f, 4.0f},    {-0.0f, -0.0f, -0.0f, -0.0f}, {-0.0f, 0.0f, -0.0f, -0.0f},
        {0.1f, 0.2f, 0.3f, 0.4f},    {1e30f, 1e30f, -1e30f, 7.0f}, {-1.5f, 0.25f, -0.0f, 3.0f},
        {16777216.0f, 1.0f, 1.0f, 0.0f},
    };
    for (int i = 0; i < (int)(sizeof inputs / sizeof inputs[0]); ++i) {
        float row[4] __attribute__((aligned(16))) = {-7.5f, 99.0f, 99.0f, 1234.5f};
        vfpu_sum_and_average_into(row, inputs[i]);
        printf("%d: keeps %08x %08x sum %08x average %08x\n", i, (unsigned)bits(row[0]),
               (unsigned)bits(row[3]), (unsigned)bits(row[1]), (unsigned)bits(row[2]));
    }
    return 0;
}

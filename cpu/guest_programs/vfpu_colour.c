// Colour conversion on the VFPU: float channels to RGBA8888, pairs of those to the 16-bit
// formats, and RGBA8888 back to floats. The native build does the same in C and must print
// the same lines.

#include "guest/runtime/guest.h"
#include "guest/runtime/vfpu.h"

int main(void) {
    uint32_t previous = 0xFF00FF00u;
    for (int i = 0; i < 24; ++i) {
        float c[4] __attribute__((aligned(16))) = {(float)i / 23.0f, 1.0f - (float)i / 23.0f,
                                                   (float)((i * 7) % 24) / 24.0f, (float)(i % 3) * 0.5f};
        if (i == 5) c[0] = 1.0f;  // the top of the range
        if (i == 6) c[2] = 0.999999f;
        const uint32_t rgba = vfpu_pack_rgba(c);
        float back[4] __attribute__((aligned(16)));
        vfpu_unpack_rgba(back, rgba);
        printf("%2d: %08x 565 %08x 5551 %08x 4444 %08x back %.6f %.6f %.6f %.6f\n", i, (unsigned)rgba,
               (unsigned)vfpu_pack_5650(rgba, previous), (unsigned)vfpu_pack_5551(rgba, previous),
               (unsigned)vfpu_pack_4444(rgba, previous), back[0], back[1], back[2], back[3]);
        previous = rgba;
    }
    return 0;
}

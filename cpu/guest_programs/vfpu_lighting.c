// Per-vertex lighting on the VFPU: normals normalised, a Lambert term clamped to 0..1, colours
// scaled, ambient added with destination saturation, packed to RGBA8888. The native build does
// the same single-precision maths in C and must print the same lines.

#include "guest/runtime/guest.h"
#include "guest/runtime/vfpu.h"

static float g_light[4] __attribute__((aligned(16))) = {0.3f, -0.8f, 0.5f, 0};
static const float g_colour[4] __attribute__((aligned(16))) = {0.9f, 0.7f, 0.4f, 1.0f};
static const float g_ambient[4] __attribute__((aligned(16))) = {0.15f, 0.1f, 0.2f, 0.0f};

int main(void) {
    vfpu_normalize3(g_light);
    printf("light %.6f %.6f %.6f\n", g_light[0], g_light[1], g_light[2]);
    uint32_t hash = 0;
    float total = 0;
    for (int y = -6; y <= 6; ++y) {
        for (int x = -6; x <= 6; ++x) {
            float n[4] __attribute__((aligned(16))) = {(float)x * 0.25f, (float)y * 0.5f - 0.1f, 1.0f, 0};
            vfpu_normalize3(n);
            float lit[4] __attribute__((aligned(16)));
            vfpu_light(lit, n, g_light, g_colour, g_ambient);
            const uint32_t rgba = vfpu_pack_rgba(lit);
            hash = hash * 31 + rgba;
            total += lit[0] + lit[1] + lit[2];
            if ((x + y) % 5 == 0) {
                printf("%d %d: n %.6f %.6f %.6f lit %.6f %.6f %.6f %.6f rgba %08x\n", x, y, n[0], n[1], n[2],
                       lit[0], lit[1], lit[2], lit[3], (unsigned)rgba);
            }
        }
    }
    printf("hash %08x total %.5f\n", (unsigned)hash, total);
    return 0;
}

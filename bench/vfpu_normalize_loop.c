// The VFPU benchmark's normalise loop: lv.q, vdot.t, vrsq.s, vscl.t, sv.q over an array of
// normals, as a game's lighting pass does. Prints a checksum of the results.

#include "guest/runtime/guest.h"
#include "guest/runtime/vfpu.h"

enum { kNormals = 256, kRounds = 6000 };

static float g_normals[kNormals][4] __attribute__((aligned(16)));

int main(void) {
    for (int round = 0; round < kRounds; ++round) {
        if (round % 1000 == 0) {
            for (int i = 0; i < kNormals; ++i) {
                g_normals[i][0] = (float)(i % 16) - 7.5f;
                g_normals[i][1] = (float)(i / 16) - 7.5f;
                g_normals[i][2] = 3.0f;
                g_normals[i][3] = 0.0f;
            }
        }
        for (int i = 0; i < kNormals; ++i) vfpu_normalize3(g_normals[i]);
    }
    float sum = 0;
    for (int i = 0; i < kNormals; ++i) sum += g_normals[i][0] + g_normals[i][1] + g_normals[i][2];
    printf("normalise checksum %.4f\n", sum);
    return 0;
}

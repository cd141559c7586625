// The VFPU benchmark's transform loop: 4x4 matrix times vector (lv.q, vtfm4.q, sv.q) over a
// vertex array, as a game's geometry pass does. Prints a checksum of the results.

#include "guest/runtime/guest.h"
#include "guest/runtime/vfpu.h"

enum { kVertices = 256, kRounds = 8000 };

static const float g_matrix[16] __attribute__((aligned(16))) = {
    0.8f, -0.6f, 0.0f, 1.5f, 0.6f, 0.8f, 0.0f, -2.0f, 0.0f, 0.0f, 1.0f, 0.25f, 0.0f, 0.0f, 0.0f, 1.0f};
static float g_in[kVertices][4] __attribute__((aligned(16)));
static float g_out[kVertices][4] __attribute__((aligned(16)));

int main(void) {
    for (int i = 0; i < kVertices; ++i) {
        g_in[i][0] = (float)(i % 16) * 0.5f;
        g_in[i][1] = (float)(i / 16) * 0.25f;
        g_in[i][2] = (float)(i % 7);
        g_in[i][3] = 1.0f;
    }
    vfpu_load_matrix(g_matrix);
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kVertices; ++i) vfpu_transform4(g_out[i], g_in[i]);
    }
    float sum = 0;
    for (int i = 0; i < kVertices; ++i) sum += g_out[i][0] + g_out[i][1] + g_out[i][2] + g_out[i][3];
    printf("transform checksum %.3f\n", sum);
    return 0;
}

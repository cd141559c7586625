// Fog: a checkered floor from 2 to 40 units in front of the eye and five upright grey panels at
// 3, 6, 10, 15 and 22 units, fogged towards a blue-grey that the picture is cleared to: near
// things keep their colour (fog factor 1 up to 4 units), far ones fade until 20 units and beyond
// are the fog colour. The panel at 10 units has a second half drawn with fog off (full colour),
// and a through-mode rectangle in the top-left corner has fog on but never fogs (through mode
// has fog factor 1).

#include "guest/tests/golden_common.h"

enum {
    kFogColour = 0xB0A080,  // red 0x80, green 0xA0, blue 0xB0
};

static uint32_t checker[64] __attribute__((aligned(16)));

static void panel(float z, float x0, float x1, uint32_t colour) {
    Vertex3d* v = vertices3d(4);
    float h = 0.4f * -z / 3;
    v[0] = v3(x0, -1, z, 0, 0, colour);
    v[1] = v3(x1, -1, z, 0, 0, colour);
    v[2] = v3(x0, -1 + h, z, 0, 0, colour);
    v[3] = v3(x1, -1 + h, z, 0, 0, colour);
    golden_draw(kTriangleStrip, kVertex3d, v, 4);
}

int main(void) {
    for (int i = 0; i < 64; ++i) checker[i] = ((i % 8) ^ (i / 8)) & 4 ? 0xFF2040E0 : 0xFF40E0E0;
    golden_begin(kFormat8888, kFogColour);
    golden_camera();
    cmd(0x1F, 1);
    cmdf(0xCD, 20.0f);
    cmdf(0xCE, 1.0f / 16);
    cmd(0xCF, kFogColour);
    cmd(0x23, 1);
    cmd(0xDE, 5);  // less or equal (nearer) passes

    golden_texture(checker, kFormat8888, 3, 3, 8);
    cmd(0xC6, 0);
    cmd(0xC7, 0);
    cmd(0xC9, 0);  // modulate
    cmd(0x1E, 1);
    Vertex3d* floor = vertices3d(4);
    floor[0] = v3(-6, -1, -2, 0, 0, 0xFFFFFFFF);
    floor[1] = v3(6, -1, -2, 6, 0, 0xFFFFFFFF);
    floor[2] = v3(-6, -1, -40, 0, 19, 0xFFFFFFFF);
    floor[3] = v3(6, -1, -40, 6, 19, 0xFFFFFFFF);
    golden_draw(kTriangleStrip, kVertex3d, floor, 4);
    cmd(0x1E, 0);

    panel(-3, -1.6f, -1.0f, 0xFF3030F0);
    panel(-6, -1.2f, 0.0f, 0xFF30F030);
    panel(-10, -1.0f, 1.0f, 0xFFF03030);
    cmd(0x1F, 0);
    panel(-10, 1.0f, 3.0f, 0xFFF03030);
    cmd(0x1F, 1);
    panel(-15, 2.0f, 5.0f, 0xFF30F0F0);
    panel(-22, -8.0f, -3.0f, 0xFFF0F0F0);

    cmd(0x23, 0);
    golden_rect(2, 2, 18, 18, 0xFF3030F0);
    return golden_end();
}

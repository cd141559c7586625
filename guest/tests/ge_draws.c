// Three frames of draws that the display-list recorder keeps: a clear, 3D triangles in front of,
// across and behind the eye, an indexed strip, lines and points, a rectangle with a palette
// texture, a block transfer, and a signal whose function moves a vertex and queues a list of its
// own. Every frame rewrites the vertices and the list, so a replay needs the memory of each run.

#include "guest/tests/ge_common.h"

typedef struct {
    uint32_t colour;
    float x, y, z;
} Vertex3d;

typedef struct {
    uint16_t u, v;
    uint32_t colour;
    int16_t x, y, z, pad;
} Vertex2d;

enum {
    kThrough = 1 << 23,
    kType3d = 7 << 2 | 3 << 7,                      // colour, float position
    kType2d = 2 | 7 << 2 | 2 << 7 | kThrough,       // u16 texture, colour, s16 position
    kTypeIndexed = kType3d | 2 << 11,               // with 16-bit indices
};

static uint32_t list[512] __attribute__((aligned(16)));
static uint32_t extra[32] __attribute__((aligned(16)));
static Vertex3d triangles[9];
static Vertex3d strip[4];
static uint16_t strip_indices[4] = {0, 1, 2, 3};
static Vertex3d lines[4];
static Vertex2d rectangles[4];
static uint8_t texture[8 * 8 / 2] __attribute__((aligned(16)));
static uint32_t palette[16] __attribute__((aligned(64)));
static GeWriter out;
static int frame;
static int extra_id;

static void command(unsigned number, unsigned parameter) {
    ge_put(&out, number, parameter);
}

static void command_float(unsigned number, float value) {
    ge_put_float(&out, number, value);
}

static void address_command(unsigned number, const void* pointer) {
    ge_base(&out, pointer);
    command(number, ge_address(pointer));
}

static void draw(unsigned type, const void* vertices, unsigned count) {
    address_command(0x01, vertices);
    command(0x04, type << 16 | count);
}

static Vertex3d v3(uint32_t colour, float x, float y, float z) {
    Vertex3d v = {colour, x, y, z};
    return v;
}

// Frame f moves everything a little, so each frame's vertices differ.
static void fill_vertices(int f) {
    float s = 0.1f * (float)f;
    // In front; one corner behind the eye; two corners behind.
    triangles[0] = v3(0xFF0000FF, -0.5f + s, -0.5f, -2);
    triangles[1] = v3(0xFF00FF00, 0.5f, -0.5f, -2);
    triangles[2] = v3(0xFFFF0000, 0, 0.5f + s, -2);
    triangles[3] = v3(0xFF0000FF, -1, -1, -3);
    triangles[4] = v3(0xFF00FF00, 1, -1, -3);
    triangles[5] = v3(0xFFFF0000, 0, 0, 1 + s);
    triangles[6] = v3(0xFF0000FF, -1, 1, -3);
    triangles[7] = v3(0xFF00FF00, 1, 1, 2);
    triangles[8] = v3(0xFFFF0000, 0, -1, 2 + s);
    for (int i = 0; i < 4; ++i) {
        strip[i] = v3(0xFF808080 + (uint32_t)i, (float)(i & 1) - 0.5f, (float)(i >> 1) - s, -4);
        lines[i] = v3(0xFFFFFFFF, (float)i * 0.2f - s, (float)(i & 1) * 0.3f, -2.5f);
    }
    Vertex2d clear[2] = {{0, 0, 0xFF200000u + (uint32_t)f, 0, 0, -1, 0},
                         {0, 0, 0xFF200000u + (uint32_t)f, 480, 272, -1, 0}};
    Vertex2d sprite[2] = {{0, 0, 0xFFFFFFFF, (int16_t)(100 + f), 50, 0, 0},
                          {8, 8, 0xFFFFFFFF, (int16_t)(50 + f), 10, 0, 0}};  // corners swapped
    rectangles[0] = clear[0];
    rectangles[1] = clear[1];
    rectangles[2] = sprite[0];
    rectangles[3] = sprite[1];
    for (int i = 0; i < 32; ++i) texture[i] = (uint8_t)(i * 17 + f);
    for (int i = 0; i < 16; ++i) palette[i] = 0xFF000000u | (uint32_t)(i * 0x111111 + f);
}

static void set_up_3d(void) {
    command_float(0x42, 240);
    command_float(0x43, -136);
    command_float(0x44, 32767);
    command_float(0x45, 240);
    command_float(0x46, 136);
    command_float(0x47, 32767);
    // w = -z; clip z = -z - 2.
    static const float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, -1, 0, 0, -2, 0};
    command(0x3E, 0);
    for (int i = 0; i < 16; ++i) command_float(0x3F, projection[i]);
}

static void build_list(void) {
    out.at = list;
    command(0x9C, 0);
    command(0x9D, 512);
    command(0xD2, 3);
    command(0x9E, 0x88000);
    command(0x9F, 512);
    command(0xD3, 1 | 7 << 8);
    command(0x12, kType2d);
    draw(6, rectangles, 2);
    command(0xD3, 0);

    set_up_3d();
    command(0x12, kType3d);
    draw(3, triangles, 9);
    command(0x12, kTypeIndexed);
    address_command(0x02, strip_indices);
    draw(4, strip, 4);
    command(0x12, kType3d);
    draw(1, lines, 4);
    draw(2, lines, 4);
    draw(0, lines, 4);

    // A 4-bit palette texture on a rectangle given bottom-right corner first.
    command(0xB0, ge_address(palette));
    command(0xB1, (ge_address(palette) >> 8) & 0xFF0000);
    command(0xC5, 3 | 0xFF << 8);
    command(0xC4, 2);
    command(0x1E, 1);
    command(0xA0, ge_address(texture) & 0xFFFFF0);
    command(0xA8, ((ge_address(texture) >> 8) & 0x0F0000) | 8);
    command(0xB8, 3 | 3 << 8);
    command(0xC3, 4);
    command(0x12, kType2d);
    draw(6, rectangles + 2, 2);
    command(0x1E, 0);

    // Copy a 16x4 block of the frame buffer elsewhere in video memory.
    command(0xB2, 0);
    command(0xB3, 0x040000 | 512);
    command(0xB4, 0x100000);
    command(0xB5, 0x040000 | 64);
    command(0xEB, 0);
    command(0xEC, 0);
    command(0xEE, 15 | 3 << 10);
    command(0xEA, 1);

    ge_mark(&out, (unsigned)frame);
    command(0x12, kType3d);
    draw(3, triangles, 3);  // after the signal moved a corner
    ge_finish(&out, 0x100 + (unsigned)frame);
}

static void on_signal(int id, void* argument) {
    (void)argument;
    printf("  signal %d\n", id);
    triangles[0].x += 0.25f;
    GeWriter w = {extra};
    ge_put(&w, 0x12, kType2d);
    ge_base(&w, rectangles);
    ge_put(&w, 0x01, ge_address(rectangles + 2));
    ge_put(&w, 0x04, 6 << 16 | 2);
    ge_put(&w, kGeCommandEnd, 0);
    extra_id = sceGeListEnQueue(extra, 0, -1, 0);
}

static void on_finish(int id, void* argument) {
    (void)argument;
    printf("  finish 0x%X\n", id);
}

int main(void) {
    static const PspGeCallbackData data = {on_signal, 0, on_finish, 0};
    int callback = sceGeSetCallback(&data);
    for (frame = 0; frame < 3; ++frame) {
        fill_vertices(frame);
        build_list();
        int id = sceGeListEnQueue(list, 0, callback, 0);
        printf("frame %d: list %d, extra list %d\n", frame, id, extra_id);
    }
    return 0;
}

#pragma once
// The golden-picture programs: each draws one small picture into video memory through one
// display list, which the GE tests record, replay into the software rasteriser and compare with
// a reviewed baseline. The list is built whole and runs when it is queued at the end, so the
// vertices, textures and palettes it names live in static pools until then.

#include "guest/runtime/ge_list.h"
#include "guest/runtime/guest.h"

enum {
    // The picture: a 128x128 frame buffer at the start of video memory, rows of 128 pixels, and
    // its depth buffer after it.
    kGoldenSize = 128,
    kGoldenDepth = 0x10000,
    kFormat565 = 0,
    kFormat5551 = 1,
    kFormat4444 = 2,
    kFormat8888 = 3,
    kThrough = 1 << 23,
    // u16 texture coordinates, 32-bit colour, s16 position, through mode.
    kVertex2d = 2 | 7 << 2 | 2 << 7 | kThrough,
    // Float texture coordinates, 32-bit colour, float position.
    kVertex3d = 3 | 7 << 2 | 3 << 7,
    kPoints = 0,
    kLines = 1,
    kLineStrip = 2,
    kTriangles = 3,
    kTriangleStrip = 4,
    kTriangleFan = 5,
    kRectangles = 6,
    // Clear flags.
    kClearColour = 1,
    kClearStencil = 2,
    kClearDepth = 4,
};

typedef struct {
    uint16_t u, v;
    uint32_t colour;
    int16_t x, y;
    uint16_t z, pad;  // through mode: z is a plain unsigned depth
} Vertex2d;

typedef struct {
    float u, v;
    uint32_t colour;
    float x, y, z;
} Vertex3d;

static uint32_t golden_list[8192] __attribute__((aligned(16)));
static uint8_t golden_pool[96 * 1024] __attribute__((aligned(16)));
static unsigned golden_pool_used;
static GeWriter golden_out;

// Bytes from the pool, 16-aligned (textures need it), that stay until the list has run.
static inline void* golden_alloc(unsigned size) {
    void* p = golden_pool + golden_pool_used;
    golden_pool_used += (size + 15) & ~15u;
    if (golden_pool_used > sizeof golden_pool) {
        printf("golden: pool exhausted\n");
        golden_pool_used = 0;
    }
    return p;
}

static inline void cmd(unsigned number, unsigned parameter) {
    ge_put(&golden_out, number, parameter);
}

static inline void cmdf(unsigned number, float value) {
    ge_put_float(&golden_out, number, value);
}

static inline void golden_draw(unsigned primitive, unsigned type, const void* vertices,
                               unsigned count) {
    cmd(0x12, type);
    ge_base(&golden_out, vertices);
    cmd(0x01, ge_address(vertices));
    cmd(0x04, primitive << 16 | count);
}

static inline Vertex2d v2(int x, int y, uint32_t colour) {
    Vertex2d v = {0, 0, colour, (int16_t)x, (int16_t)y, 0, 0};
    return v;
}

static inline Vertex2d v2t(int x, int y, unsigned u, unsigned v, uint32_t colour) {
    Vertex2d r = {(uint16_t)u, (uint16_t)v, colour, (int16_t)x, (int16_t)y, 0, 0};
    return r;
}

static inline Vertex2d v2z(int x, int y, unsigned z, uint32_t colour) {
    Vertex2d v = {0, 0, colour, (int16_t)x, (int16_t)y, (uint16_t)z, 0};
    return v;
}

static inline Vertex3d v3(float x, float y, float z, float u, float v, uint32_t colour) {
    Vertex3d r = {u, v, colour, x, y, z};
    return r;
}

static inline Vertex2d* vertices2d(unsigned count) {
    return (Vertex2d*)golden_alloc(count * sizeof(Vertex2d));
}

static inline Vertex3d* vertices3d(unsigned count) {
    return (Vertex3d*)golden_alloc(count * sizeof(Vertex3d));
}

// A through-mode rectangle from (x0, y0) to (x1, y1), excluding the far edges.
static inline void golden_rect(int x0, int y0, int x1, int y1, uint32_t colour) {
    Vertex2d* v = vertices2d(2);
    v[0] = v2(x0, y0, colour);
    v[1] = v2(x1, y1, colour);
    golden_draw(kRectangles, kVertex2d, v, 2);
}

// The same with texture coordinates (u0, v0) at the first corner and (u1, v1) at the second.
static inline void golden_rect_uv(int x0, int y0, int x1, int y1, unsigned u0, unsigned v0,
                                  unsigned u1, unsigned v1, uint32_t colour) {
    Vertex2d* v = vertices2d(2);
    v[0] = v2t(x0, y0, u0, v0, colour);
    v[1] = v2t(x1, y1, u1, v1, colour);
    golden_draw(kRectangles, kVertex2d, v, 2);
}

// A through-mode quad as two Gouraud triangles: colours top-left, top-right, bottom-left,
// bottom-right.
static inline void golden_quad(int x0, int y0, int x1, int y1, uint32_t tl, uint32_t tr,
                               uint32_t bl, uint32_t br) {
    Vertex2d* v = vertices2d(4);
    v[0] = v2(x0, y0, tl);
    v[1] = v2(x1, y0, tr);
    v[2] = v2(x0, y1, bl);
    v[3] = v2(x1, y1, br);
    golden_draw(kTriangleStrip, kVertex2d, v, 4);
}

// Clear mode over the rectangle: colour (its alpha byte is the stencil) and depth, by `flags`.
static inline void golden_clear_rect(int x0, int y0, int x1, int y1, uint32_t colour,
                                     unsigned depth, unsigned flags) {
    Vertex2d* v = vertices2d(2);
    v[0] = v2z(x0, y0, depth, colour);
    v[1] = v2z(x1, y1, depth, colour);
    cmd(0xD3, 1 | flags << 8);
    golden_draw(kRectangles, kVertex2d, v, 2);
    cmd(0xD3, 0);
}

static inline void golden_scissor(int x0, int y0, int x1, int y1) {
    cmd(0xD4, (unsigned)x0 | (unsigned)y0 << 10);
    cmd(0xD5, (unsigned)x1 | (unsigned)y1 << 10);
}

// The list's start: the frame buffer in `format`, its depth buffer, the whole picture as the
// scissor, and all of it cleared to `colour`, stencil 0 and the farthest depth.
static inline void golden_begin(unsigned format, uint32_t colour) {
    golden_out.at = golden_list;
    cmd(0x13, 0);
    cmd(0x9C, 0);
    cmd(0x9D, kGoldenSize);
    cmd(0xD2, format);
    cmd(0x9E, kGoldenDepth);
    cmd(0x9F, kGoldenSize);
    golden_scissor(0, 0, kGoldenSize - 1, kGoldenSize - 1);
    golden_clear_rect(0, 0, kGoldenSize, kGoldenSize, colour & 0xFFFFFF, 0xFFFF,
                      kClearColour | kClearStencil | kClearDepth);
}

// Sets a texture of 2^log2_width x 2^log2_height texels, rows of buffer_width texels.
static inline void golden_texture(const void* texels, unsigned format, unsigned log2_width,
                                  unsigned log2_height, unsigned buffer_width) {
    uint32_t address = ge_address(texels);
    cmd(0xA0, address & 0xFFFFF0);
    cmd(0xA8, ((address >> 8) & 0x0F0000) | buffer_width);
    cmd(0xB8, log2_width | log2_height << 8);
    cmd(0xC3, format);
}

// Loads `entries` palette entries of `bytes_per_entry` bytes from `palette` (64-byte aligned).
static inline void golden_palette(const void* palette, unsigned entries,
                                  unsigned bytes_per_entry) {
    uint32_t address = ge_address(palette);
    cmd(0xB0, address & 0xFFFFF0);
    cmd(0xB1, (address >> 8) & 0xFF0000);
    cmd(0xC4, entries * bytes_per_entry / 32);
}

// Perspective for the 128x128 picture: 60 degrees, near 1, far 50; eye at the origin looking
// down -z; identity world and view.
static inline void golden_camera(void) {
    cmdf(0x42, 64);
    cmdf(0x43, -64);
    cmdf(0x44, 32767);
    cmdf(0x45, 64);
    cmdf(0x46, 64);
    cmdf(0x47, 32767);
    cmd(0x4C, 0);
    cmd(0x4D, 0);
    const float f = 1.7320508f, near = 1.0f, far = 50.0f;
    const float projection[16] = {f, 0, 0, 0, 0, f, 0, 0, 0, 0, (near + far) / (near - far), -1,
                                  0, 0, 2 * near * far / (near - far), 0};
    cmd(0x3E, 0);
    for (int i = 0; i < 16; ++i) cmdf(0x3F, projection[i]);
    static const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    cmd(0x3A, 0);
    for (int i = 0; i < 12; ++i) cmdf(0x3B, identity[i]);
    cmd(0x3C, 0);
    for (int i = 0; i < 12; ++i) cmdf(0x3D, identity[i]);
    // Texture coordinates as given, times the texture's size.
    cmd(0xC0, 0);
    cmdf(0x48, 1);
    cmdf(0x49, 1);
    cmdf(0x4A, 0);
    cmdf(0x4B, 0);
}

// Ends the list with a finish and runs it; 0 when it finished.
static inline int golden_end(void) {
    ge_finish(&golden_out, 0);
    int id = sceGeListEnQueue(golden_list, 0, -1, 0);
    int sync = sceGeListSync(id, 0);
    if (sync != 0) printf("golden: list %d not done (%d)\n", id, sync);
    return sync;
}

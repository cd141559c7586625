/*
 * Once at start-up the meshes, the floor texture and its palette are built in static arrays and a
 * finish callback is registered. Each frame then rewinds one command writer, fills the same list
 * with target setup, clear, camera, light and three draws, and queues it. The list holds addresses
 * of the arrays, so they must stay alive and unchanged while it runs. GE state carries over from
 * one draw to the next and from frame to frame, so the order of the draws matters and a draw that
 * changes a setting relies on a later command to restore it.
 */
#include "guest/demo/scene.h"

#include "guest/runtime/ge_list.h"
#include "guest/runtime/guest.h"

enum {
    kRowWidth = 512,
    kDepthBuffer = 0x88000,  // video memory offset, after one 512x272 32-bit frame buffer
    kCubeVertices = 36,
    kFloorTextureSize = 32,
    // Vertex types: float texture coordinates, 32-bit colour, float normal, float position;
    // and for the clear: 32-bit colour and 16-bit screen positions.
    kVertexScene = 3 | 7 << 2 | 3 << 5 | 3 << 7,
    // Bit 23 selects through mode: the positions are screen pixels and skip the matrices.
    kVertexClear = 7 << 2 | 2 << 7 | 1 << 23,
    kTriangles = 3,
    kTriangleStrip = 4,
    kRectangles = 6,
};

// The GE reads this memory directly, so the fields must keep the order texture, colour, normal,
// position that kVertexScene describes, 36 bytes per vertex.
typedef struct {
    float u, v;
    uint32_t colour;
    float nx, ny, nz;
    float x, y, z;
} SceneVertex;

typedef struct {
    uint32_t colour;
    // pad fills the vertex to 12 bytes, the stride that the colour's 4-byte alignment asks for.
    int16_t x, y, z, pad;
} ClearVertex;

// Four rows of three: x·row0 + y·row1 + z·row2 + row3.
typedef struct {
    float m[12];
} Matrix;

static SceneVertex cube[kCubeVertices];
static SceneVertex floor_quad[4];
static SceneVertex glass[4];
static ClearVertex clear_corners[2];
static uint32_t cube_texture[kSceneTextureSize * kSceneTextureSize] __attribute__((aligned(16)));
static uint8_t floor_texture[kFloorTextureSize * kFloorTextureSize] __attribute__((aligned(16)));
static uint32_t floor_palette[256] __attribute__((aligned(64)));
// Rewritten from the start each frame. A frame takes roughly 150 one-word commands, so new ones
// must stay within the 1024 words.
static uint32_t list[1024] __attribute__((aligned(16)));
static GeWriter out;
// volatile because the finish callback changes it outside the normal flow of the code that reads
// it.
static volatile unsigned finished;
static int callback;

static const float kPi = 3.14159265f;

// Odd polynomial on [-pi/2, pi/2] after folding; error below 0.0002.
static float sine(float x) {
    // Rounds to the nearest whole turn, leaving x between -pi and pi; the folds then use sin(pi -
    // x) = sin x. For x = 4, one turn off gives -2.283, folded to -0.858, with the same sine.
    int turns = (int)(x / (2 * kPi) + (x < 0 ? -0.5f : 0.5f));
    x -= (float)turns * 2 * kPi;
    if (x > kPi / 2) x = kPi - x;
    if (x < -kPi / 2) x = -kPi - x;
    float x2 = x * x;
    return x * (1 - x2 / 6 * (1 - x2 / 20 * (1 - x2 / 42)));
}

static float cosine(float x) { return sine(x + kPi / 2); }

static Matrix identity(void) {
    Matrix r = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}};
    return r;
}

static Matrix translation(float x, float y, float z) {
    Matrix r = identity();
    r.m[9] = x;
    r.m[10] = y;
    r.m[11] = z;
    return r;
}

// Rotation about axis 0 (x) or 1 (y).
static Matrix rotation(int axis, float angle) {
    Matrix r = identity();
    float c = cosine(angle), s = sine(angle);
    // a and b are the two axes that turn. A positive angle moves y towards z for axis 0 and x
    // towards z for axis 1.
    int a = axis == 0 ? 1 : 0, b = 2;
    r.m[a * 3 + a] = c;
    r.m[a * 3 + b] = s;
    r.m[b * 3 + a] = -s;
    r.m[b * 3 + b] = c;
    return r;
}

// First a, then b.
static Matrix then(Matrix a, Matrix b) {
    Matrix r;
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 3; ++col) {
            // The unstored fourth column is 0, 0, 0, 1, so only the last row picks up b's
            // translation. Both matrices come by value, so a result may be assigned over one of
            // its inputs.
            float v = row == 3 ? b.m[9 + col] : 0;
            for (int k = 0; k < 3; ++k) v += a.m[row * 3 + k] * b.m[k * 3 + col];
            r.m[row * 3 + col] = v;
        }
    }
    return r;
}

static void command(unsigned number, unsigned parameter) {
    ge_put(&out, number, parameter);
}

static void command_float(unsigned number, float value) {
    ge_put_float(&out, number, value);
}

static void load_matrix(unsigned select, const float* m, int count) {
    // The first command resets the matrix index to 0; each write to the following register stores
    // one element and moves on, so the elements must go out in order.
    command(select, 0);
    for (int i = 0; i < count; ++i) command_float(select + 1, m[i]);
}

static void set_vertices(const void* vertices) {
    ge_base(&out, vertices);
    command(0x01, ge_address(vertices));
}

static void draw(unsigned type, const void* vertices, unsigned count) {
    set_vertices(vertices);
    command(0x04, type << 16 | count);
}

static void set_texture(const void* texels, unsigned format, unsigned log2_size) {
    // A command carries 24 bits, so address bits 24 to 27 travel in the width command. 0x08812340
    // is split into 0x812340 and 0x080000. The low four bits are dropped, which is why the
    // textures are aligned to 16 bytes.
    uint32_t address = (uint32_t)texels & 0x0FFFFFFF;
    command(0xA0, address & 0xFFFFF0);
    command(0xA8, ((address >> 8) & 0x0F0000) | (1u << log2_size));
    command(0xB8, log2_size | log2_size << 8);
    command(0xC3, format);
}

static void add_face(int* n, const float normal[3], const float side[3], const float up[3]) {
    // Two triangles sharing the diagonal from (-1, -1) to (1, 1), counter-clockwise seen from
    // outside because side x up equals the normal.
    static const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 6; ++i) {
        SceneVertex* v = &cube[(*n)++];
        float s = corners[i][0], u = corners[i][1];
        v->u = (s + 1) / 2;
        // Texture rows run downwards, so the upper edge (u = 1) gets v = 0.
        v->v = (1 - u) / 2;
        v->colour = 0xFFFFFFFF;
        v->nx = normal[0];
        v->ny = normal[1];
        v->nz = normal[2];
        v->x = 0.8f * (normal[0] + s * side[0] + u * up[0]);
        v->y = 0.8f * (normal[1] + s * side[1] + u * up[1]);
        v->z = 0.8f * (normal[2] + s * side[2] + u * up[2]);
    }
}

static void make_cube(void) {
    // Normal, side and up of each face; six faces of six vertices fill cube exactly.
    static const float axes[6][3][3] = {
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
    };
    int n = 0;
    for (int f = 0; f < 6; ++f) add_face(&n, axes[f][0], axes[f][1], axes[f][2]);
}

static void make_quad(SceneVertex* quad, float size, float y, float repeat, uint32_t colour,
                      int flat) {
    for (int i = 0; i < 4; ++i) {
        // Bit 0 of i picks left or right and bit 1 the row, which is the zigzag order a triangle
        // strip needs. An upright quad ignores y and is centred on the origin.
        float a = (i & 1) ? 1.0f : -1.0f, b = (i & 2) ? 1.0f : -1.0f;
        SceneVertex* v = &quad[i];
        v->u = (a + 1) / 2 * repeat;
        v->v = (b + 1) / 2 * repeat;
        v->colour = colour;
        v->nx = 0;
        v->ny = flat ? 1.0f : 0;
        v->nz = flat ? 0 : 1.0f;
        v->x = a * size;
        v->y = flat ? y : -b * size;
        v->z = flat ? b * size : 0;
    }
}

// A checker of two bands of the palette: the texels hold indices, the palette the colours.
static void make_floor_texture(void) {
    for (int y = 0; y < kFloorTextureSize; ++y) {
        for (int x = 0; x < kFloorTextureSize; ++x) {
            int checker = ((x / 8) ^ (y / 8)) & 1;
            // (x + y) * 2 is at most 124, so it never crosses from one band of 128 entries into
            // the other.
            floor_texture[y * kFloorTextureSize + x] = (uint8_t)(checker * 128 + (x + y) * 2);
        }
    }
    for (int i = 0; i < 256; ++i) {
        int shade = i & 127;
        uint32_t r = i < 128 ? 40 + shade : 200, g = i < 128 ? 60 + shade : 180 - shade / 2,
                 b = i < 128 ? 120 + shade : 80;
        floor_palette[i] = 0xFF000000u | b << 16 | g << 8 | r;
    }
}

static void on_finish(int id, void* argument) {
    (void)id;
    (void)argument;
    ++finished;
}

int scene_init(void) {
    make_cube();
    make_quad(floor_quad, 3.0f, -1.0f, 4.0f, 0xFFFFFFFF, 1);
    make_quad(glass, 0.6f, 0, 1.0f, 0x80FFC850, 0);
    make_floor_texture();
    // The far corner of a rectangle is exclusive, hence + 1. Depth -1 is 65535 as an unsigned
    // 16-bit value, the farthest, and the colour is that of the fog, so distant parts fade into
    // the background.
    static const ClearVertex corners[2] = {
        {0xFF402818, kPanelLeft, kPanelTop, -1, 0},
        {0xFF402818, kPanelRight + 1, kPanelBottom + 1, -1, 0},
    };
    clear_corners[0] = corners[0];
    clear_corners[1] = corners[1];
    static const PspGeCallbackData callbacks = {0, 0, on_finish, 0};
    callback = sceGeSetCallback(&callbacks);
    return callback;
}

uint32_t* scene_texture(void) { return cube_texture; }

unsigned scene_frames_finished(void) { return finished; }

static void frame_setup(uint32_t frame_buffer) {
    command(0x13, 0);  // no offset
    command(0x9C, frame_buffer & 0xFFFFFF);
    command(0x9D, kRowWidth);
    command(0xD2, kPspPixel8888);
    command(0x9E, kDepthBuffer);
    command(0x9F, kRowWidth);
    // The scissor corners, x in the low ten bits and y above. Both are inclusive and keep every
    // draw, the clear too, inside the panel.
    command(0xD4, kPanelLeft | kPanelTop << 10);
    command(0xD5, kPanelRight | kPanelBottom << 10);
}

// Colour, stencil and depth (to the farthest) over the panel.
static void clear_panel(void) {
    command(0xD3, 1 | 7 << 8);
    command(0x12, kVertexClear);
    draw(kRectangles, clear_corners, 2);
    // Clear mode has to be left again, or the scene's triangles would be written as clears.
    command(0xD3, 0);
}

static void camera_and_light(void) {
    const int width = kPanelRight + 1 - kPanelLeft, height = kPanelBottom + 1 - kPanelTop;
    // The panel is 384 x 184, so x is scaled by 192 around 240 and y by -92 around 164; the minus
    // sign turns y down the screen. Depth becomes 0 at the near plane and 65534 at the far one,
    // just under the cleared value.
    command_float(0x42, width / 2.0f);
    command_float(0x43, -height / 2.0f);
    command_float(0x44, 32767.0f);
    command_float(0x45, kPanelLeft + width / 2.0f);
    command_float(0x46, kPanelTop + height / 2.0f);
    command_float(0x47, 32767.0f);
    command(0x4C, 0);
    command(0x4D, 0);
    // Perspective of 60 degrees, near 1, far 20.
    const float f = 1.7320508f, near = 1.0f, far = 20.0f;
    const float projection[16] = {f * height / width, 0, 0, 0, 0, f, 0, 0,
                                  0, 0, (near + far) / (near - far), -1,
                                  0, 0, 2 * near * far / (near - far), 0};
    load_matrix(0x3E, projection, 16);
    // Lowers the world by 0.9, tilts it so that the far floor rises on the screen, then pushes it
    // 5 away from the eye.
    Matrix view = then(translation(0, -0.9f, 0), then(rotation(0, 0.22f), translation(0, 0, -5)));
    load_matrix(0x3C, view.m, 12);

    command(0x17, 1);
    command(0x18, 1);
    command(0x5F, 0);  // directional
    command_float(0x63, 0.5f);
    command_float(0x64, 1.0f);
    command_float(0x65, 0.8f);
    command(0x8F, 0x000000);
    command(0x90, 0xF0F0FF);
    command(0x5C, 0x505050);
    command(0x54, 0x000000);
    command(0x53, 3);  // ambient and diffuse material from the vertex colour

    command(0x1F, 1);
    // The factor is (view z + 12) / 8: no fog up to a distance of 4, full fog from 12 on.
    command_float(0xCD, 12.0f);
    command_float(0xCE, 1.0f / 8.0f);
    command(0xCF, 0x402818);

    command(0x23, 1);
    command(0xDE, 4);  // nearer passes
    command(0xE7, 0);
    command(0x1E, 1);
    command(0xC0, 0);
    command_float(0x48, 1.0f);
    command_float(0x49, 1.0f);
    command_float(0x4A, 0);
    command_float(0x4B, 0);
    command(0xC6, 0x101);  // linear filtering
    command(0xC7, 0);      // repeat
    command(0xC9, 0x100);  // modulate, with the texture's alpha
    // Replaces the clear's through-mode vertex type, so it has to come after clear_panel and
    // before the first scene draw.
    command(0x12, kVertexScene);
}

static void draw_floor(void) {
    uint32_t palette = (uint32_t)floor_palette & 0x0FFFFFFF;
    command(0xB0, palette & 0xFFFFF0);
    command(0xB1, (palette >> 8) & 0xFF0000);
    command(0xC5, 3 | 0xFF << 8);  // 32-bit entries, mask 0xFF
    // The palette is loaded by this command, 32 blocks of 8 entries, from the address and format
    // set before it.
    command(0xC4, 32);             // 256 entries of 4 bytes
    set_texture(floor_texture, 5, 5);
    Matrix world = identity();
    load_matrix(0x3A, world.m, 12);
    draw(kTriangleStrip, floor_quad, 4);
}

static void draw_cube(int t) {
    set_texture(cube_texture, 3, 6);
    // Both rotations come before the translation, so the cube spins about its own centre and not
    // about the world's origin.
    Matrix world = then(rotation(0, t * 0.013f), rotation(1, t * 0.021f));
    world = then(world, translation(0, 0.1f, 0));
    load_matrix(0x3A, world.m, 12);
    draw(kTriangles, cube, kCubeVertices);
}

// Orbits the cube, blended over what lies behind it and leaving the depth buffer alone.
static void draw_glass(int t) {
    // Texturing stays off after the glass; camera_and_light turns it on again in the next frame.
    command(0x1E, 0);
    command(0x21, 1);
    command(0xDF, 2 | 3 << 4);  // source alpha, one minus source alpha, add
    command(0xE7, 1);
    Matrix world = then(rotation(1, -t * 0.017f), translation(0, 0.2f, 0));
    // Moving the quad out by 1.7 before the rotation makes it circle the centre; the other order
    // would spin it in place.
    world = then(translation(0, 0, 1.7f), world);
    load_matrix(0x3A, world.m, 12);
    draw(kTriangleStrip, glass, 4);
    command(0xE7, 0);
    // Nothing else in a frame turns blending off, so without this the next frame's floor and cube
    // would be blended too.
    command(0x21, 0);
}

int scene_draw(uint32_t frame_buffer, int t) {
    // Reusing the storage is possible because the previous list has run by now. scene_init must
    // have been called, since its callback id goes into the queue call; the stall address 0 lets
    // the list run through to its end.
    out.at = list;
    frame_setup(frame_buffer);
    clear_panel();
    camera_and_light();
    draw_floor();
    draw_cube(t);
    draw_glass(t);
    ge_finish(&out, (unsigned)t & 0xFFFF);
    return sceGeListEnQueue(list, 0, callback, 0);
}

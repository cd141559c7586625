// The GPU renderer against the software rasteriser: the same draws into the same guest memory
// must leave the same frame buffer behind. Runs on whatever OpenGL the display offers (Mesa's
// llvmpipe under Xvfb in CI).

#include "gpu/gl/gl_backend.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cpu/guest_memory.h"
#include "formats/png_writer.h"
#include "gpu/display.h"
#include "gpu/gl/texture_pack.h"
#include "gpu/primitive_assembly.h"
#include "gpu/rasteriser.h"
#include "gpu/texture_decoder.h"

namespace psp {
namespace {

constexpr uint32_t kFrame = 0x04000000;
constexpr uint32_t kOther = 0x04088000;  // a second frame buffer
constexpr uint32_t kDepth = 0x04110000;
constexpr uint32_t kTexture = 0x08800000;

ScreenVertex vertex(float x, float y, uint32_t colour = 0xFFFFFFFF, float z = 0) {
    ScreenVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.r = float(colour & 0xFF);
    v.g = float(colour >> 8 & 0xFF);
    v.b = float(colour >> 16 & 0xFF);
    v.a = float(colour >> 24);
    return v;
}

ScreenVertex textured(float x, float y, float u, float v, uint32_t colour = 0xFFFFFFFF) {
    ScreenVertex r = vertex(x, y, colour);
    r.u = u;
    r.v = v;
    return r;
}

DrawState base_state(uint32_t frame = kFrame, PixelFormat format = PixelFormat::Rgba8888) {
    DrawState s;
    s.frame_buffer_address = frame;
    s.frame_buffer_width = 512;
    s.frame_buffer_format = uint32_t(format);
    s.depth_buffer_address = kDepth;
    s.depth_buffer_width = 512;
    s.scissor_x2 = 479;
    s.scissor_y2 = 271;
    s.through = true;
    return s;
}

// A 16x16 32-bit texture of coloured cells with a transparent corner.
void use_texture(DrawState& s) {
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            const uint32_t alpha = x < 4 && y < 4 ? 0 : 0xFF;
            const uint32_t c = (x * 16) | (y * 16) << 8 | ((x ^ y) & 1 ? 0xC0 : 0x30) << 16;
            write32(kTexture + (y * 16 + x) * 4, c | alpha << 24);
        }
    }
    s.texture_enable = true;
    s.texture_address = kTexture;
    s.texture_format = 3;
    s.texture_buffer_width = 16;
    s.texture_width = 16;
    s.texture_height = 16;
}

// The GE's block transfer of 32-bit pixels between two frame buffers 512 pixels wide, as it
// moves the bytes in guest memory.
void copy_rows(uint32_t from, uint32_t to, uint32_t x, uint32_t y, uint32_t width,
               uint32_t height) {
    for (uint32_t row = y; row < y + height; ++row) {
        std::memmove(guest_pointer(to + (row * 512 + x) * 4),
                     guest_pointer(from + (row * 512 + x) * 4), width * 4);
    }
}

// Where a scene's draws go: the software rasteriser or the GPU renderer.
class Drawer {
  public:
    virtual ~Drawer() = default;
    virtual void triangles(const DrawState& s, const std::vector<ScreenVertex>& v) = 0;
    virtual void lines(const DrawState& s, const std::vector<ScreenVertex>& v) = 0;
    virtual void points(const DrawState& s, const std::vector<ScreenVertex>& v) = 0;
    // Ends the list: video memory holds the picture afterwards.
    virtual void finish() = 0;
    // A block transfer of the same rectangle of two 32-bit frame buffers.
    virtual void copy(uint32_t from, uint32_t to, uint32_t x, uint32_t y, uint32_t width,
                      uint32_t height) = 0;

    // A rectangle as the GE hands it to each: a sprite, or two triangles.
    virtual void rectangle(const DrawState& s, const ScreenVertex& a, const ScreenVertex& b) = 0;
};

class SoftwareDrawer final : public Drawer {
  public:
    void triangles(const DrawState& s, const std::vector<ScreenVertex>& v) override {
        raster_.begin_draw(s);
        for (size_t i = 0; i + 2 < v.size(); i += 3)
            raster_.triangle(v[i], v[i + 1], v[i + 2], v[i + 2]);
    }
    void lines(const DrawState& s, const std::vector<ScreenVertex>& v) override {
        raster_.begin_draw(s);
        for (size_t i = 0; i + 1 < v.size(); i += 2) raster_.line(v[i], v[i + 1]);
    }
    void points(const DrawState& s, const std::vector<ScreenVertex>& v) override {
        raster_.begin_draw(s);
        for (const ScreenVertex& p : v) raster_.point(p);
    }
    void rectangle(const DrawState& s, const ScreenVertex& a, const ScreenVertex& b) override {
        raster_.begin_draw(s);
        raster_.sprite(a, b);
    }
    void finish() override {}
    void copy(uint32_t from, uint32_t to, uint32_t x, uint32_t y, uint32_t width,
              uint32_t height) override {
        copy_rows(from, to, x, y, width, height);
    }

  private:
    SoftwareRasteriser raster_;
};

class GlDrawer final : public Drawer {
  public:
    explicit GlDrawer(GlBackend& gl) : gl_(gl) {}
    void triangles(const DrawState& s, const std::vector<ScreenVertex>& v) override {
        gl_.draw_triangles(s, v.data(), uint32_t(v.size()));
    }
    void lines(const DrawState& s, const std::vector<ScreenVertex>& v) override {
        gl_.draw_lines(s, v.data(), uint32_t(v.size()));
    }
    void points(const DrawState& s, const std::vector<ScreenVertex>& v) override {
        gl_.draw_points(s, v.data(), uint32_t(v.size()));
    }
    void rectangle(const DrawState& s, const ScreenVertex& a, const ScreenVertex& b) override {
        DrawState r = s;
        r.cull_enable = false;
        const std::array<ScreenVertex, 6> v = rectangle_triangles(a, b);
        gl_.draw_triangles(r, v.data(), uint32_t(v.size()));
    }
    void finish() override {
        gl_.flush();
        gl_.sync_vram();
    }
    void copy(uint32_t from, uint32_t to, uint32_t x, uint32_t y, uint32_t width,
              uint32_t height) override {
        finish();
        copy_rows(from, to, x, y, width, height);
        gl_.block_transfer(from, 512, x, y, to, 512, x, y, width, height, 4);
    }

  private:
    GlBackend& gl_;
};

struct Frame {
    uint32_t address = kFrame;
    PixelFormat format = PixelFormat::Rgba8888;
};

struct Scene {
    const char* name;
    std::function<void(Drawer&)> draw;
    std::vector<Frame> compared = {Frame{}};
};

// A full clear of colour, stencil and depth, as a frame starts.
void clear_all(Drawer& d, uint32_t colour, uint32_t frame = kFrame,
               PixelFormat format = PixelFormat::Rgba8888) {
    DrawState s = base_state(frame, format);
    s.clear_mode = true;
    s.clear_flags = 7;
    d.rectangle(s, vertex(0, 0, colour, 65535), vertex(480, 272, colour, 65535));
}

std::vector<ScreenVertex> big_triangle(uint32_t c0, uint32_t c1, uint32_t c2, float z = 0) {
    return {vertex(20, 10, c0, z), vertex(450, 60, c1, z), vertex(120, 260, c2, z)};
}

// A draw into the first frame buffer that samples the second one's bytes as texels.
DrawState other_frame_as_texture(uint32_t format, uint32_t buffer_width, uint32_t height) {
    DrawState s = base_state();
    s.texture_enable = true;
    s.texture_address = kOther;
    s.texture_format = format;
    s.texture_buffer_width = buffer_width;
    s.texture_width = 512;
    s.texture_height = height;
    return s;
}

// Stencil written three ways over parts of a frame buffer cleared to stencil 0x44, with the
// colour kept: replace with 0xCC, invert over part of that, and (32-bit only, since 4444 keeps
// no single steps) increment over part of the inverted area.
void stencil_stripes(Drawer& d, uint32_t frame, PixelFormat format) {
    clear_all(d, 0x44444444, frame, format);
    DrawState s = base_state(frame, format);
    s.colour_write_mask = 0xFFFFFF;
    s.stencil_test_enable = true;
    s.stencil_function = 1;  // always
    s.stencil_mask = 0xFF;
    s.stencil_reference = 0xCC;
    const uint32_t operations[] = {2, 3, 4};  // replace, invert, increment
    for (int i = 0; i < (format == PixelFormat::Rgba8888 ? 3 : 2); ++i) {
        s.stencil_pass = operations[i];
        const float x = 20.0f + 140.0f * float(i);
        d.rectangle(s, vertex(x, 20), vertex(x + 180, 250));
    }
}

// Blending by the destination alpha, which is the stencil: source x alpha + destination x (1 -
// alpha).
DrawState blended_by_stencil(uint32_t frame = kFrame, PixelFormat format = PixelFormat::Rgba8888) {
    DrawState s = base_state(frame, format);
    s.blend_enable = true;
    s.blend_source = 4;
    s.blend_destination = 5;
    return s;
}

const std::vector<Scene>& scenes() {
    static const std::vector<Scene> list = {
        {"clear", [](Drawer& d) { clear_all(d, 0x80336699); }},
        {"gouraud",
         [](Drawer& d) {
             clear_all(d, 0xFF000000);
             d.triangles(base_state(), big_triangle(0xFF0000FF, 0xFF00FF00, 0xFFFF0000));
         }},
        {"textured nearest, modulate",
         [](Drawer& d) {
             clear_all(d, 0xFF202020);
             DrawState s = base_state();
             use_texture(s);
             s.use_texture_alpha = true;
             d.rectangle(s, textured(40, 40, 0, 0, 0xFFFFFFFF), textured(200, 200, 16, 16));
         }},
        {"textured bilinear, blended, wrapped",
         [](Drawer& d) {
             clear_all(d, 0xFF406080);
             DrawState s = base_state();
             use_texture(s);
             s.use_texture_alpha = true;
             s.linear_magnification = true;
             s.blend_enable = true;
             s.blend_source = 2;
             s.blend_destination = 3;
             d.triangles(s, {textured(10, 10, 0, 0, 0xC0FFFFFF), textured(470, 30, 40, 0),
                             textured(60, 262, 0, 40)});
         }},
        {"texture functions",
         [](Drawer& d) {
             clear_all(d, 0xFF000000);
             for (uint32_t f = 0; f < 5; ++f) {
                 DrawState s = base_state();
                 use_texture(s);
                 s.texture_function = f;
                 s.use_texture_alpha = true;
                 s.texture_environment_colour = 0x2040C0;
                 s.colour_doubling = f == 0;
                 const float x = 10.0f + 90.0f * float(f);
                 d.rectangle(s, textured(x, 20, 0, 0, 0xA0608040), textured(x + 80, 180, 16, 16));
             }
         }},
        {"depth test",
         [](Drawer& d) {
             clear_all(d, 0xFF000000);
             DrawState s = base_state();
             s.depth_test_enable = true;
             s.depth_function = 4;  // less
             d.triangles(s, big_triangle(0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 30000));
             d.triangles(s, {vertex(0, 0, 0xFF0000FF, 20000), vertex(480, 0, 0xFF0000FF, 40000),
                             vertex(240, 272, 0xFF0000FF, 40000)});
         }},
        {"blend equations and fixed colours",
         [](Drawer& d) {
             clear_all(d, 0xFF808080);
             const uint32_t modes[][3] = {
                 {10, 10, 0}, {2, 10, 1}, {10, 3, 2}, {2, 3, 3}, {2, 3, 4}};
             for (size_t i = 0; i < 5; ++i) {
                 DrawState s = base_state();
                 s.blend_enable = true;
                 s.blend_source = modes[i][0];
                 s.blend_destination = modes[i][1];
                 s.blend_equation = modes[i][2];
                 s.fixed_colour_a = 0xFFFFFF;
                 s.fixed_colour_b = 0;
                 const float x = 10.0f + 90.0f * float(i);
                 d.rectangle(s, vertex(x, 10, 0x80204060), vertex(x + 80, 260, 0x80204060));
             }
         }},
        {"alpha and colour tests, fog",
         [](Drawer& d) {
             clear_all(d, 0xFF000000);
             DrawState s = base_state();
             s.alpha_test_enable = true;
             s.alpha_function = 6;  // greater
             s.alpha_reference = 0x80;
             s.alpha_mask = 0xFF;
             std::vector<ScreenVertex> v = big_triangle(0x00FFFFFF, 0xFF00FFFF, 0xFFFFFF00);
             d.triangles(s, v);
             s = base_state();
             s.colour_test_enable = true;
             s.colour_function = 3;  // not equal passes
             s.colour_reference = 0x0000FF;
             s.colour_mask = 0xFFFFFF;
             d.rectangle(s, vertex(300, 150, 0xFF0000FF), vertex(400, 250, 0xFF0000FF));
             d.rectangle(s, vertex(400, 150, 0xFF00FF00), vertex(470, 250, 0xFF00FF00));
             s = base_state();
             s.fog_enable = true;
             s.fog_colour = 0x8040FF;
             ScreenVertex a = vertex(300, 10, 0xFFFFFFFF), b = vertex(470, 140, 0xFFFFFFFF);
             a.fog = 0.25f;
             b.fog = 0.25f;
             d.rectangle(s, a, b);
         }},
        {"textures outside guest memory and running past its end",
         [](Drawer& d) {
             clear_all(d, 0xFF406080);
             DrawState s = base_state();
             use_texture(s);
             s.use_texture_alpha = true;
             s.texture_address = 0x0A000000;  // just past main memory
             d.rectangle(s, textured(20, 20, 0, 0, 0xFF20C020), textured(200, 200, 16, 16));
             s.texture_address = 0x0A000000 - 8 * 16 * 4;  // the upper eight rows inside
             d.rectangle(s, textured(240, 20, 0, 0, 0xFF20C020), textured(420, 200, 16, 16));
         }},
        {"stencil",
         [](Drawer& d) {
             clear_all(d, 0x00000000);
             DrawState s = base_state();
             s.clear_mode = true;
             s.clear_flags = 2;
             d.rectangle(s, vertex(100, 50, 0x40000000), vertex(300, 200, 0x40000000));
             s = base_state();
             s.stencil_test_enable = true;
             s.stencil_function = 2;  // equal
             s.stencil_reference = 0x40;
             s.stencil_mask = 0xFF;
             s.stencil_pass = 3;  // invert
             d.triangles(s, big_triangle(0xFFFFFFFF, 0xFF00FFFF, 0xFFFF00FF));
         }},
        {"culling",
         [](Drawer& d) {
             clear_all(d, 0xFF000000);
             for (uint32_t face = 0; face < 2; ++face) {
                 DrawState s = base_state();
                 s.through = false;
                 s.cull_enable = true;
                 s.cull_face = face;
                 const float x = face * 240.0f;
                 d.triangles(s, {vertex(x + 10, 10), vertex(x + 200, 10), vertex(x + 10, 120)});
                 d.triangles(s, {vertex(x + 10, 140), vertex(x + 10, 260), vertex(x + 200, 140)});
             }
         }},
        {"16-bit frame buffers, scissor, write mask",
         [](Drawer& d) {
             clear_all(d, 0xFF102030, kFrame, PixelFormat::Rgb565);
             DrawState s = base_state(kFrame, PixelFormat::Rgb565);
             s.scissor_x1 = 50;
             s.scissor_y1 = 40;
             s.scissor_x2 = 400;
             s.scissor_y2 = 200;
             d.triangles(s, big_triangle(0xFF0000FF, 0xFF00FF00, 0xFFFF0000));
             clear_all(d, 0x80102030, kOther, PixelFormat::Rgba5551);
             s = base_state(kOther, PixelFormat::Rgba4444);
             s.colour_write_mask = 0x00FF00;
             clear_all(d, 0xF0F0F0F0, kOther, PixelFormat::Rgba4444);
             d.triangles(s, big_triangle(0xFF0000FF, 0xFF00FF00, 0xFFFF0000));
         },
         {{kFrame, PixelFormat::Rgb565}, {kOther, PixelFormat::Rgba4444}}},
        {"lines and points",
         [](Drawer& d) {
             clear_all(d, 0xFF000000);
             std::vector<ScreenVertex> lines, points;
             for (int i = 0; i < 20; ++i) {
                 const float f = float(i);
                 lines.push_back(vertex(10.5f + f * 20, 10.5f, 0xFF00FFFF));
                 lines.push_back(vertex(10.5f + f * 20, 120.5f, 0xFF00FFFF));
                 points.push_back(vertex(20.5f + f * 20, 200.5f, 0xFFFF00FF));
             }
             lines.push_back(vertex(10, 150.5f, 0xFFFFFFFF));
             lines.push_back(vertex(470, 150.5f, 0xFFFFFFFF));
             d.lines(base_state(), lines);
             d.points(base_state(), points);
         }},
        {"a frame buffer as a texture",
         [](Drawer& d) {
             clear_all(d, 0xFF000000, kOther);
             d.triangles(base_state(kOther), big_triangle(0xFF0000FF, 0xFF00FF00, 0xFFFF0000));
             clear_all(d, 0xFF000000);
             DrawState s = other_frame_as_texture(3, 512, 512);
             s.clamp_u = s.clamp_v = true;
             // The middle of the picture, texel for pixel.
             d.rectangle(s, textured(0, 0, 120, 68), textured(240, 136, 360, 204));
         }},
        {"a frame buffer read as 16-bit texels",
         [](Drawer& d) {
             // Both halves of each 32-bit pixel read 0x1234 as 4444, drawn just before.
             clear_all(d, 0x12341234, kOther);
             clear_all(d, 0xFF000000);
             DrawState s = other_frame_as_texture(2, 1024, 256);
             d.rectangle(s, textured(0, 0, 0, 0), textured(100, 100, 200, 100));
         }},
        {"blending by the stencil that stencil operations left",
         [](Drawer& d) {
             for (const Frame& f :
                  {Frame{kFrame, PixelFormat::Rgba8888}, Frame{kOther, PixelFormat::Rgba4444}}) {
                 stencil_stripes(d, f.address, f.format);
                 d.rectangle(blended_by_stencil(f.address, f.format), vertex(0, 0),
                             vertex(480, 272));
             }
         },
         {{kFrame, PixelFormat::Rgba8888}, {kOther, PixelFormat::Rgba4444}}},
        {"blending by a clear's alpha as a 16-bit frame buffer keeps it",
         [](Drawer& d) {
             // 5551 keeps 0x80 as 0xFF.
             clear_all(d, 0x80444444, kFrame, PixelFormat::Rgba5551);
             d.rectangle(blended_by_stencil(kFrame, PixelFormat::Rgba5551),
                         vertex(0, 0, 0xFF0000FF), vertex(480, 272, 0xFF0000FF));
         },
         {{kFrame, PixelFormat::Rgba5551}}},
        {"draws of one state that change the stencil and blend with it",
         [](Drawer& d) {
             clear_all(d, 0x44444444);
             DrawState s = blended_by_stencil();
             s.stencil_test_enable = true;
             s.stencil_function = 1;
             s.stencil_mask = 0xFF;
             s.stencil_pass = 3;  // invert
             // The second sees the stencil the first inverted where they overlap.
             d.rectangle(s, vertex(40, 40), vertex(300, 230));
             d.rectangle(s, vertex(180, 40), vertex(440, 230));
         }},
        {"a block transfer takes the stencil along",
         [](Drawer& d) {
             stencil_stripes(d, kOther, PixelFormat::Rgba8888);
             clear_all(d, 0x44444444);
             d.copy(kOther, kFrame, 100, 30, 300, 200);
             d.rectangle(blended_by_stencil(), vertex(0, 0), vertex(480, 272));
         }},
        {"a frame buffer's stencil sampled as texture alpha",
         [](Drawer& d) {
             stencil_stripes(d, kOther, PixelFormat::Rgba8888);
             clear_all(d, 0xFF000000);
             DrawState s = other_frame_as_texture(3, 512, 512);
             s.texture_function = 4;  // add: white, with the texel's alpha
             s.use_texture_alpha = true;
             s.blend_enable = true;
             s.blend_source = 2;
             s.blend_destination = 3;
             d.rectangle(s, textured(0, 0, 0, 0), textured(480, 272, 480, 272));
         }},
    };
    return list;
}

// Each channel of two colours, unpacked from `format`.
int channel_difference(PixelFormat format, uint32_t a, uint32_t b) {
    const uint32_t x = unpack_colour(format, a), y = unpack_colour(format, b);
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        worst = std::max(worst, std::abs(int(x >> shift & 0xFF) - int(y >> shift & 0xFF)));
    }
    return worst;
}

// Pixels whose 3x3 neighbourhood in the software picture holds one flat or gently shaded area
// must agree within the tolerance; pixels along an edge may differ, because at higher scales the
// GPU picture averages both sides of it there.
struct Comparison {
    int worst = 0;         // inside areas
    size_t differing = 0;  // inside areas, beyond the tolerance
};

constexpr size_t kFrameBytes = 512 * 272 * 4;

uint32_t pixel(const uint8_t* frame, uint32_t bpp, int x, int y) {
    uint32_t value = 0;
    std::memcpy(&value, frame + (size_t(y) * 512 + size_t(x)) * bpp, bpp);
    return value;
}

bool inside_area(const uint8_t* frame, PixelFormat format, int x, int y) {
    const uint32_t bpp = bytes_per_pixel(format);
    const uint32_t centre = pixel(frame, bpp, x, y);
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = std::clamp(x + dx, 0, 479), ny = std::clamp(y + dy, 0, 271);
            if (channel_difference(format, centre, pixel(frame, bpp, nx, ny)) > 16) return false;
        }
    }
    return true;
}

Comparison compare(const std::vector<uint8_t>& software, uint32_t frame, PixelFormat format,
                   int tolerance) {
    Comparison c;
    const uint32_t bpp = bytes_per_pixel(format);
    const uint8_t* gpu = guest_pointer(frame);
    const uint8_t* sw = software.data() + (frame - kFrame);
    for (int y = 0; y < 272; ++y) {
        for (int x = 0; x < 480; ++x) {
            if (!inside_area(sw, format, x, y)) continue;
            const int d = channel_difference(format, pixel(gpu, bpp, x, y), pixel(sw, bpp, x, y));
            c.worst = std::max(c.worst, d);
            c.differing += d > tolerance;
        }
    }
    return c;
}

class GlBackendTest : public ::testing::Test {
  protected:
    // SDL's video stays up for the whole program: stopping it unloads the OpenGL driver, whose
    // last allocations would then look leaked.
    static void SetUpTestSuite() {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }

    void SetUp() override {
        ASSERT_TRUE(reserve_guest_memory());
        std::memset(guest_pointer(kVideoMemory.start), 0, kVideoMemory.size);
    }

    std::unique_ptr<GlBackend> make(int scale = 1) {
        auto gl = std::make_unique<GlBackend>();
        std::string error;
        if (gl->create(nullptr, scale, true, error)) return gl;
        ADD_FAILURE() << error;
        return nullptr;
    }

    // Both renderers draw the scene from the same memory; the software picture stays in
    // `software`, the GPU one in video memory.
    void draw_both(const Scene& scene, GlBackend& gl, std::vector<uint8_t>& software) {
        const std::vector<uint8_t> start(guest_pointer(kFrame), guest_pointer(kFrame) + 0x110000);
        SoftwareDrawer sw;
        scene.draw(sw);
        software.assign(guest_pointer(kFrame), guest_pointer(kFrame) + 0x110000);
        std::memcpy(guest_pointer(kFrame), start.data(), start.size());
        GlDrawer drawer(gl);
        scene.draw(drawer);
        drawer.finish();
    }
};

// Colour channels may differ by a few steps where the two interpolate or round differently, and
// at higher scales, where each pixel is the average of its device pixels, by a few more plus one
// step of the stored format.
int tolerance(int scale, PixelFormat format) {
    if (scale == 1) return 3;
    return 6 + (format == PixelFormat::Rgba8888 ? 0 : format == PixelFormat::Rgba4444 ? 17 : 9);
}

TEST_F(GlBackendTest, ScenesMatchTheSoftwareRasteriserAtEveryScale) {
    for (const int scale : {1, 2}) {
        std::unique_ptr<GlBackend> gl = make(scale);
        ASSERT_TRUE(gl);
        for (const Scene& scene : scenes()) {
            std::memset(guest_pointer(kVideoMemory.start), 0, kVideoMemory.size);
            std::vector<uint8_t> software;
            draw_both(scene, *gl, software);
            for (const Frame& frame : scene.compared) {
                const Comparison c =
                    compare(software, frame.address, frame.format, tolerance(scale, frame.format));
                EXPECT_EQ(c.differing, 0u)
                    << scene.name << " at " << scale << "x, worst " << c.worst;
            }
        }
    }
}

TEST_F(GlBackendTest, ListsOfEqualStateBecomeOneDrawCall) {
    std::unique_ptr<GlBackend> gl = make();
    ASSERT_TRUE(gl);
    DrawState s = base_state();
    for (int i = 0; i < 100; ++i) {
        const float x = float(i % 20) * 20;
        const std::vector<ScreenVertex> v = {vertex(x, 0), vertex(x + 10, 0), vertex(x, 10)};
        gl->draw_triangles(s, v.data(), 3);
    }
    s.blend_enable = true;
    const std::vector<ScreenVertex> v = {vertex(0, 0), vertex(10, 0), vertex(0, 10)};
    gl->draw_triangles(s, v.data(), 3);
    gl->flush();
    // The first draw reloads the new target from video memory: one more call.
    EXPECT_EQ(gl->statistics().draw_calls, 3u);
    EXPECT_EQ(gl->statistics().state_changes, 1u);
}

TEST_F(GlBackendTest, ClearWithFlagsThreeKeepsDepth) {
    std::unique_ptr<GlBackend> gl = make();
    ASSERT_TRUE(gl);
    GlDrawer d(*gl);
    clear_all(d, 0xFF000000);
    DrawState s = base_state();
    s.clear_mode = true;
    s.clear_flags = 3;
    d.rectangle(s, vertex(0, 0, 0x7F00FF00, 0), vertex(480, 272, 0x7F00FF00, 0));
    // Depth still 65535 from the first clear: a far triangle passes a less-equal test.
    s = base_state();
    s.depth_test_enable = true;
    s.depth_function = 5;
    d.triangles(s, {vertex(0, 0, 0xFF0000FF, 60000), vertex(480, 0, 0xFF0000FF, 60000),
                    vertex(0, 272, 0xFF0000FF, 60000)});
    d.finish();
    EXPECT_EQ(read32(kFrame + (10 * 512 + 10) * 4), 0x7F0000FFu);
    EXPECT_EQ(read32(kFrame + (260 * 512 + 470) * 4), 0x7F00FF00u);
}

TEST_F(GlBackendTest, GuestWritesReachTheNextPictureAndTexture) {
    std::unique_ptr<GlBackend> gl = make();
    ASSERT_TRUE(gl);
    GlDrawer d(*gl);
    clear_all(d, 0xFF0000FF);
    d.finish();
    int w = 0, h = 0;
    std::vector<uint8_t> picture;
    ASSERT_TRUE(gl->read_picture(kFrame, 512, 3, w, h, picture));
    EXPECT_EQ(picture[0], 0xFF);

    // A DMA copy into the shown frame buffer: the next picture is the copied bytes.
    for (uint32_t i = 0; i < 512 * 4; ++i) write32(kFrame + i * 4, 0xFF00FF00);
    gl->memory_written(kFrame, 512 * 16);
    ASSERT_TRUE(gl->read_picture(kFrame, 512, 3, w, h, picture));
    EXPECT_EQ(picture[0], 0x00);
    EXPECT_EQ(picture[1], 0xFF);

    // Drawing into it again starts from those bytes.
    DrawState s = base_state();
    d.rectangle(s, vertex(100, 100, 0xFFFF0000), vertex(110, 110, 0xFFFF0000));
    d.finish();
    EXPECT_EQ(read32(kFrame), 0xFF00FF00u);
    EXPECT_EQ(read32(kFrame + (105 * 512 + 105) * 4) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(GlBackendTest, ScaleChangeKeepsThePicture) {
    std::unique_ptr<GlBackend> gl = make(2);
    ASSERT_TRUE(gl);
    GlDrawer d(*gl);
    clear_all(d, 0xFF000000);
    d.triangles(base_state(), big_triangle(0xFF0000FF, 0xFF00FF00, 0xFFFF0000));
    d.finish();
    const std::vector<uint8_t> before(guest_pointer(kFrame), guest_pointer(kFrame) + kFrameBytes);
    ASSERT_TRUE(gl->set_resolution_scale(3));
    EXPECT_EQ(gl->resolution_scale(), 3);
    DrawState s = base_state();
    d.rectangle(s, vertex(470, 262, 0xFFFFFFFF), vertex(480, 272, 0xFFFFFFFF));
    d.finish();
    int w = 0, h = 0;
    std::vector<uint8_t> picture;
    ASSERT_TRUE(gl->read_picture(kFrame, 512, 3, w, h, picture));
    EXPECT_EQ(w, 1440);
    EXPECT_EQ(h, 816);
    // The triangle drawn at 2x is still there at 3x.
    const size_t inside = (size_t(100) * 3 * 1440 + size_t(150) * 3) * 4;
    EXPECT_EQ(picture[inside + 0], before[(100 * 512 + 150) * 4 + 0]);
    EXPECT_EQ(picture[inside + 1], before[(100 * 512 + 150) * 4 + 1]);
}

TEST_F(GlBackendTest, BlockTransferCopiesOnTheGpu) {
    std::unique_ptr<GlBackend> gl = make(2);
    ASSERT_TRUE(gl);
    GlDrawer d(*gl);
    clear_all(d, 0xFF000000);
    clear_all(d, 0xFF0000FF, kOther);
    d.finish();
    // The GE copies the bytes first, then tells the renderer.
    for (uint32_t y = 0; y < 20; ++y) {
        std::memcpy(guest_pointer(kFrame + ((y + 50) * 512 + 60) * 4),
                    guest_pointer(kOther + (y * 512) * 4), 30 * 4);
    }
    gl->block_transfer(kOther, 512, 0, 0, kFrame, 512, 60, 50, 30, 20, 4);
    gl->sync_vram();
    EXPECT_EQ(read32(kFrame + (55 * 512 + 70) * 4) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(read32(kFrame + (55 * 512 + 95) * 4) & 0xFFFFFF, 0u);
    int w = 0, h = 0;
    std::vector<uint8_t> picture;
    ASSERT_TRUE(gl->read_picture(kFrame, 512, 3, w, h, picture));
    EXPECT_EQ(picture[(size_t(110) * 960 + 140) * 4], 0xFF);
}

TEST_F(GlBackendTest, PlacementFitsAndCentres) {
    struct Case {
        int w, h;
        bool integer;
        PlacedPicture expected;
    } cases[] = {
        {960, 544, false, {0, 0, 960, 544}},    {960, 544, true, {0, 0, 960, 544}},
        {1000, 600, false, {0, 17, 1000, 566}}, {1000, 600, true, {20, 28, 960, 544}},
        {480, 600, false, {0, 164, 480, 272}},  {300, 200, true, {0, 15, 300, 170}},
        {0, 600, false, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const PlacedPicture p = place_scaled_picture(c.w, c.h, c.integer);
        EXPECT_EQ(p.x, c.expected.x) << c.w << "x" << c.h;
        EXPECT_EQ(p.y, c.expected.y) << c.w << "x" << c.h;
        EXPECT_EQ(p.width, c.expected.width) << c.w << "x" << c.h;
        EXPECT_EQ(p.height, c.expected.height) << c.w << "x" << c.h;
    }
}

// A frame of one textured rectangle over the top-left of the screen.
void draw_textured_frame(GlBackend& gl) {
    gl.begin_list();
    DrawState s = base_state();
    use_texture(s);
    GlDrawer d(gl);
    d.rectangle(s, textured(0, 0, 0, 0), textured(64, 64, 16, 16));
    d.finish();
}

TEST_F(GlBackendTest, TexturePackReplacesAndDumpsByName) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessara-gl-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path pack = pattern;
    std::unique_ptr<GlBackend> gl = make();
    ASSERT_TRUE(gl);
    DrawState s = base_state();
    use_texture(s);
    const std::vector<uint32_t> decoded = decode_texture(s);
    const std::string name = texture_name(decoded.data(), 16, 16);

    // Dumped once it has stayed the same for a while, under its name.
    gl->enable_dump(pack.string());
    for (int frame = 0; frame < 10; ++frame) draw_textured_frame(*gl);
    const std::optional<TexturePicture> dumped = read_png_picture(pack / "dump" / (name + ".png"));
    ASSERT_TRUE(dumped);
    EXPECT_EQ(dumped->pixels, decoded);

    // A replacement of another size covers the same area; the dump folder's file is not one.
    const std::vector<uint32_t> green(8 * 8, 0xFF00FF00);
    ASSERT_TRUE(write_png_file(pack / (name + ".png"), 8, 8,
                               reinterpret_cast<const uint8_t*>(green.data())));
    EXPECT_EQ(gl->load_replacements(pack.string()), 1u);
    draw_textured_frame(*gl);
    EXPECT_EQ(read32(kFrame + (40 * 512 + 40) * 4) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(read32(kFrame + (63 * 512 + 1) * 4) & 0xFFFFFF, 0x00FF00u);
    gl->unload_replacements();
    draw_textured_frame(*gl);
    EXPECT_EQ(read32(kFrame + (40 * 512 + 40) * 4) & 0xFFFFFF, decoded[10 * 16 + 10] & 0xFFFFFF);
    std::filesystem::remove_all(pack);
}

TEST_F(GlBackendTest, SharperTexturesKeepFlatAreasFlat) {
    std::unique_ptr<GlBackend> gl = make();
    ASSERT_TRUE(gl);
    gl->set_upscaling(true);
    DrawState s = base_state();
    use_texture(s);
    // Left half one colour, right half another.
    for (uint32_t i = 0; i < 256; ++i)
        write32(kTexture + i * 4, i % 16 < 8 ? 0xFF336699 : 0xFFCC9966);
    for (int frame = 0; frame < 10; ++frame) {
        gl->begin_list();
        GlDrawer d(*gl);
        d.rectangle(s, textured(0, 0, 0, 0), textured(64, 64, 16, 16));
        d.finish();
    }
    const struct {
        int x;
        uint32_t colour;
    } probes[] = {{4, 0x336699}, {20, 0x336699}, {44, 0xCC9966}, {60, 0xCC9966}};
    for (const auto& p : probes) {
        const uint32_t got = read32(kFrame + (30 * 512 + uint32_t(p.x)) * 4);
        for (int shift = 0; shift < 24; shift += 8) {
            EXPECT_NEAR(int(got >> shift & 0xFF), int(p.colour >> shift & 0xFF), 1) << p.x;
        }
    }
}

TEST_F(GlBackendTest, RefusedSetUpStepsNameTheStep) {
    struct Case {
        const char* step;
        const char* error;
    } cases[] = {
        {"context", "SDL_GL_CreateContext failed (refused by TESSARA_GL_FAIL)"},
        {"shader", "shader compile failed: refused by TESSARA_GL_FAIL"},
    };
    for (const Case& c : cases) {
        setenv("TESSARA_GL_FAIL", c.step, 1);
        GlBackend gl;
        std::string error;
        EXPECT_FALSE(gl.create(nullptr, 1, true, error));
        EXPECT_EQ(error, c.error);
        unsetenv("TESSARA_GL_FAIL");
        // A backend that was not made draws nothing and keeps memory as it is.
        const std::vector<ScreenVertex> v = big_triangle(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
        gl.draw_triangles(base_state(), v.data(), 3);
        gl.sync_vram();
        EXPECT_EQ(read32(kFrame + (50 * 512 + 100) * 4), 0u);
    }
}

}  // namespace
}  // namespace psp

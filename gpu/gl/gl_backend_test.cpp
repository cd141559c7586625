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

// A block transfer's rectangle of the GE, in units of `bpp` bytes.
struct Transfer {
    uint32_t source, source_width, source_x, source_y;
    uint32_t destination, destination_width, destination_x, destination_y;
    uint32_t width, height, bpp;
};

// The GE's own copy of a block transfer, row by row.
void copy_rows(const Transfer& t) {
    for (uint32_t row = 0; row < t.height; ++row) {
        const uint32_t from = t.source + (t.source_x + (t.source_y + row) * t.source_width) * t.bpp;
        const uint32_t to =
            t.destination +
            (t.destination_x + (t.destination_y + row) * t.destination_width) * t.bpp;
        std::memmove(guest_pointer(to), guest_pointer(from), t.width * t.bpp);
    }
}

// Where a scene's draws go: the software rasteriser or the GPU renderer.
class Drawer {
  public:
    virtual ~Drawer() = default;
    virtual void triangles(const DrawState& s, const std::vector<ScreenVertex>& v) = 0;
    virtual void lines(const DrawState& s, const std::vector<ScreenVertex>& v) = 0;
    virtual void points(const DrawState& s, const std::vector<ScreenVertex>& v) = 0;
    virtual void transfer(const Transfer& t) = 0;
    // The game's own store of `count` 32-bit words between two lists.
    virtual void store(uint32_t address, uint32_t value, uint32_t count) = 0;
    // Ends the list: video memory holds the picture afterwards.
    virtual void finish() = 0;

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
    void transfer(const Transfer& t) override { copy_rows(t); }
    void store(uint32_t address, uint32_t value, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i) write32(address + i * 4, value);
    }
    void finish() override {}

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
    // As the GE does it: the pictures reach video memory, the GE copies, the renderer follows.
    void transfer(const Transfer& t) override {
        finish();
        copy_rows(t);
        gl_.block_transfer(t.source, t.source_width, t.source_x, t.source_y, t.destination,
                           t.destination_width, t.destination_x, t.destination_y, t.width, t.height,
                           t.bpp);
    }
    void finish() override {
        gl_.flush();
        gl_.sync_vram();
    }
    void store(uint32_t address, uint32_t value, uint32_t count) override {
        finish();
        for (uint32_t i = 0; i < count; ++i) write32(address + i * 4, value);
        gl_.begin_list();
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

// A draw into the first frame buffer with the stencil test on, all eight bits compared.
DrawState stencil_test(uint32_t function, uint32_t reference) {
    DrawState s = base_state();
    s.stencil_test_enable = true;
    s.stencil_function = function;
    s.stencil_reference = reference;
    s.stencil_mask = 0xFF;
    return s;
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

// A draw into `frame` that samples the first frame buffer's 512x512 pixels as texels.
DrawState first_frame_as_texture(uint32_t frame) {
    DrawState s = base_state(frame);
    s.texture_enable = true;
    s.texture_address = kFrame;
    s.texture_format = 3;
    s.texture_buffer_width = 512;
    s.texture_width = s.texture_height = 512;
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

// Stencil operations over the middle of a 16-bit frame buffer cleared with stencil
// `clear_alpha`, each a draw of its own, then a stencil test for the stencil the format keeps
// (4444 its top four bits, 5551 its top one, both read back as a full byte).
struct StencilStep {
    uint32_t operation, reference;
};
Scene stencil_kept_by_16_bits(const char* name, PixelFormat format, uint32_t clear_alpha,
                              std::vector<StencilStep> steps, uint32_t kept) {
    return {name,
            [=](Drawer& d) {
                clear_all(d, clear_alpha << 24 | 0x204080, kFrame, format);
                DrawState s = stencil_test(1, 0);  // always
                s.frame_buffer_format = uint32_t(format);
                s.colour_write_mask = 0xFFFFFF;
                for (const StencilStep& step : steps) {
                    s.stencil_pass = step.operation;
                    s.stencil_reference = step.reference;
                    d.rectangle(s, vertex(40, 40), vertex(440, 230));
                }
                s = stencil_test(2, kept);  // equal
                s.frame_buffer_format = uint32_t(format);
                d.rectangle(s, vertex(0, 0, 0xFF00FF00), vertex(480, 272, 0xFF00FF00));
            },
            {{kFrame, format}}};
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
        {"a frame buffer as a small repeating texture and with another row length",
         [](Drawer& d) {
             // Straight edges only: rows read at another length put neighbours side by side
             // that were not, and a slanted edge averaged at 2x would then look like a fault.
             clear_all(d, 0xFF000000, kOther);
             d.rectangle(base_state(kOther), vertex(16, 8, 0xFF0000FF),
                         vertex(200, 120, 0xFF0000FF));
             d.rectangle(base_state(kOther), vertex(40, 30, 0xFFFF0000),
                         vertex(56, 50, 0xFFFF0000));
             d.rectangle(base_state(kOther), vertex(300, 60, 0xFF00FF00),
                         vertex(470, 250, 0xFF00FF00));
             clear_all(d, 0xFF000000);
             DrawState s = other_frame_as_texture(3, 512, 64);
             s.texture_width = 64;
             d.rectangle(s, textured(0, 0, 0, 0), textured(200, 200, 200, 200));
             s = other_frame_as_texture(3, 256, 256);
             s.texture_width = 256;
             d.rectangle(s, textured(240, 0, 0, 0), textured(480, 240, 240, 240));
         }},
        {"block transfers in other units, into the middle of a frame buffer and past its edge",
         [](Drawer& d) {
             clear_all(d, 0xFF204080);
             clear_all(d, 0xFF000000, kOther);
             d.triangles(base_state(kOther), big_triangle(0xFF0000FF, 0xFF00FF00, 0xFFFF0000));
             // 60 16-bit units are 30 pixels of the 32-bit frame buffers.
             d.transfer({kOther, 1024, 40, 20, kFrame, 1024, 120, 30, 60, 20, 2});
             d.transfer({kOther, 512, 100, 100, kFrame + 100 * 512 * 4, 512, 200, 0, 40, 30, 4});
             DrawState s = base_state();
             s.blend_enable = true;
             s.blend_source = 2;
             s.blend_destination = 3;
             d.rectangle(s, vertex(10, 20, 0x80FFFFFF), vertex(300, 150, 0x80FFFFFF));
             // Rows running past the right edge go on at the start of the next row.
             d.transfer({kOther, 512, 440, 100, kFrame, 512, 300, 180, 100, 40, 4});
         }},
        {"stencil of pixels reloaded from video memory and copied on the GPU",
         [](Drawer& d) {
             clear_all(d, 0x00000000);
             clear_all(d, 0x40FF0000, kOther);
             DrawState s = stencil_test(2, 0x80);  // equal
             for (uint32_t i = 0; i < 64 * 64; ++i) write32(kTexture + i * 4, 0x8000FF00);
             d.transfer({kTexture, 64, 0, 0, kFrame, 512, 300, 150, 64, 64, 4});
             d.rectangle(s, vertex(0, 136, 0xFFFFFFFF), vertex(480, 272, 0xFFFFFFFF));
             d.transfer({kOther, 512, 0, 0, kFrame, 512, 20, 20, 100, 100, 4});
             s.stencil_reference = 0x40;
             d.rectangle(s, vertex(0, 0, 0xFF808080), vertex(480, 136, 0xFF808080));
         }},
        {"16-bit frame buffers cleared with alpha, as textures with alpha",
         [](Drawer& d) {
             constexpr uint32_t k5551 = kOther + 512 * 272 * 2;  // after the 565 frame
             clear_all(d, 0x40FF8040, kOther, PixelFormat::Rgb565);
             clear_all(d, 0x4040FF80, k5551, PixelFormat::Rgba5551);
             clear_all(d, 0xFF000000);
             DrawState s = other_frame_as_texture(uint32_t(PixelFormat::Rgb565), 512, 512);
             s.use_texture_alpha = true;
             s.blend_enable = true;
             s.blend_source = 2;
             s.blend_destination = 3;
             d.rectangle(s, textured(0, 0, 0, 0), textured(200, 100, 200, 100));
             s.texture_address = k5551;
             s.texture_format = uint32_t(PixelFormat::Rgba5551);
             d.rectangle(s, textured(0, 120, 0, 0), textured(200, 220, 200, 100));
         }},
        {"stencil writes under the alpha write mask",
         [](Drawer& d) {
             clear_all(d, 0x40000000);
             DrawState s = stencil_test(1, 0xB5);  // always
             s.stencil_pass = 2;                   // replace
             s.alpha_write_mask = 0xF0;
             d.rectangle(s, vertex(20, 20, 0xFF0000FF), vertex(460, 250, 0xFF0000FF));
             // Only the low four bits took the reference: 0x45 now.
             d.rectangle(stencil_test(2, 0x45), vertex(100, 60, 0xFF00FF00),
                         vertex(300, 200, 0xFF00FF00));
         }},
        {"stencil operations on a 565 frame buffer, which keeps no stencil",
         [](Drawer& d) {
             clear_all(d, 0x00102030, kFrame, PixelFormat::Rgb565);
             DrawState s = stencil_test(1, 0x10);  // always
             s.frame_buffer_format = uint32_t(PixelFormat::Rgb565);
             s.stencil_pass = 2;  // replace
             d.rectangle(s, vertex(20, 20, 0xFF0000FF), vertex(460, 250, 0xFF0000FF));
             // Every stencil still reads as all ones.
             s = stencil_test(2, 0xFF);  // equal
             s.frame_buffer_format = uint32_t(PixelFormat::Rgb565);
             d.rectangle(s, vertex(100, 60, 0xFF00FF00), vertex(300, 200, 0xFF00FF00));
         },
         {{kFrame, PixelFormat::Rgb565}}},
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
             d.transfer({kOther, 512, 100, 30, kFrame, 512, 100, 30, 300, 200, 4});
             d.rectangle(blended_by_stencil(), vertex(0, 0), vertex(480, 272));
         }},
        {"a stencil test after the game's own stores into the frame buffer",
         [](Drawer& d) {
             clear_all(d, 0x00000000);
             // Rows 60 to 139 get stencil 0x80.
             d.store(kFrame + 60 * 512 * 4, 0x80402010, 80 * 512);
             d.rectangle(stencil_test(2, 0x80), vertex(0, 0, 0xFF00FF00),
                         vertex(480, 272, 0xFF00FF00));
         }},
        {"a stencil clear and test over alphas the game stored",
         [](Drawer& d) {
             clear_all(d, 0x00000000);
             d.store(kFrame + 60 * 512 * 4, 0x80402010, 40 * 512);
             d.store(kFrame + 100 * 512 * 4, 0x20402010, 40 * 512);
             DrawState s = base_state();
             s.clear_mode = true;
             s.clear_flags = 2;
             d.rectangle(s, vertex(100, 80, 0x40000000), vertex(300, 120, 0x40000000));
             d.finish();
             d.rectangle(stencil_test(2, 0x20), vertex(0, 0, 0xFF00FF00),
                         vertex(480, 272, 0xFF00FF00));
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
        {"a frame buffer's rows below the screen stored by the game, then sampled",
         [](Drawer& d) {
             clear_all(d, 0xFF000000);
             d.finish();
             // Rows 300 to 339, which no draw reached (and the second frame buffer's 28 to 67).
             d.store(kFrame + 300 * 512 * 4, 0xFF00FF00, 40 * 512);
             const DrawState s = first_frame_as_texture(kOther);
             d.rectangle(s, textured(0, 100, 0, 290), textured(480, 160, 480, 350));
         },
         {{kOther, PixelFormat::Rgba8888}}},
        {"draws of one state that sample the frame buffer they draw into",
         [](Drawer& d) {
             clear_all(d, 0xFF000000);
             d.rectangle(base_state(), vertex(0, 0, 0xFF0000FF), vertex(100, 100, 0xFF0000FF));
             const DrawState s = first_frame_as_texture(kFrame);
             // The second copies what the first copied.
             d.rectangle(s, textured(100, 0, 0, 0), textured(200, 100, 100, 100));
             d.rectangle(s, textured(200, 0, 100, 0), textured(300, 100, 200, 100));
         }},
        stencil_kept_by_16_bits("4444 stencil incremented twice", PixelFormat::Rgba4444, 0x44,
                                {{4, 0}, {4, 0}}, 0x44),
        stencil_kept_by_16_bits("4444 stencil decremented five times", PixelFormat::Rgba4444, 0x44,
                                std::vector<StencilStep>(5, {5, 0}), 0x44),
        stencil_kept_by_16_bits("4444 stencil replaced", PixelFormat::Rgba4444, 0x00, {{2, 0x40}},
                                0x44),
        stencil_kept_by_16_bits("4444 stencil replaced, then inverted", PixelFormat::Rgba4444, 0x00,
                                {{2, 0x40}, {3, 0}}, 0xBB),
        stencil_kept_by_16_bits("5551 stencil incremented twice", PixelFormat::Rgba5551, 0x00,
                                {{4, 0}, {4, 0}}, 0x00),
        stencil_kept_by_16_bits("5551 stencil replaced", PixelFormat::Rgba5551, 0x00, {{2, 0xC0}},
                                0xFF),
        stencil_kept_by_16_bits("5551 stencil replaced, then inverted", PixelFormat::Rgba5551, 0x00,
                                {{2, 0xC0}, {3, 0}}, 0x00),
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

// The picture the display's own address, row length and format make of guest memory, opaque.
std::vector<uint8_t> display_reading(uint32_t address, uint32_t width, PixelFormat format) {
    std::vector<uint8_t> rgba(size_t(kDisplayWidth) * kDisplayHeight * 4);
    const uint32_t bpp = bytes_per_pixel(format);
    for (uint32_t y = 0; y < kDisplayHeight; ++y) {
        for (uint32_t x = 0; x < kDisplayWidth; ++x) {
            const uint32_t a = address + (y * width + x) * bpp;
            const uint32_t stored = bpp == 4 ? read32(a) : read16(a);
            const uint32_t c = unpack_colour(format, stored) | 0xFF000000;
            std::memcpy(&rgba[(size_t(y) * kDisplayWidth + x) * 4], &c, 4);
        }
    }
    return rgba;
}

TEST_F(GlBackendTest, ShownFrameBuffersOfAnotherFormatWidthOrMemoryAreReadAsTheDisplayReadsThem) {
    struct Case {
        const char* name;
        uint32_t address, width;
        PixelFormat format;
    };
    const Case cases[] = {
        {"the drawn frame buffer as 565", kFrame, 512, PixelFormat::Rgb565},
        {"the drawn frame buffer at another row length", kFrame, 256, PixelFormat::Rgba8888},
        {"main memory at the same offset of its 2 MB", kTexture, 512, PixelFormat::Rgba8888},
    };
    std::unique_ptr<GlBackend> gl = make(2);
    ASSERT_TRUE(gl);
    GlDrawer d(*gl);
    clear_all(d, 0xFF0000FF);
    d.rectangle(base_state(), vertex(256, 0, 0xFF00FF00), vertex(480, 10, 0xFF00FF00));
    d.finish();
    for (uint32_t i = 0; i < 512 * 272; ++i) write32(kTexture + i * 4, 0xFFFF0000);
    for (const Case& c : cases) {
        int w = 0, h = 0;
        std::vector<uint8_t> picture;
        ASSERT_TRUE(gl->read_picture(c.address, c.width, uint32_t(c.format), w, h, picture));
        EXPECT_EQ(w, kDisplayWidth) << c.name;
        EXPECT_EQ(h, kDisplayHeight) << c.name;
        EXPECT_TRUE(picture == display_reading(c.address, c.width, c.format)) << c.name;
    }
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

TEST_F(GlBackendTest, FrameBuffersBeyondTheLimitKeepTheirPicturesInVideoMemory) {
    std::unique_ptr<GlBackend> gl = make();
    ASSERT_TRUE(gl);
    GlDrawer d(*gl);
    // Small frame buffers of 64x64 pixels, one after the other.
    const auto address = [](uint32_t i) { return kFrame + i * 64 * 64 * 4; };
    const auto colour = [](uint32_t i) { return 0xFF000000 | i * 0x020301; };
    for (uint32_t i = 0; i < 100; ++i) {
        DrawState s = base_state(address(i));
        s.frame_buffer_width = 64;
        s.clear_mode = true;
        s.clear_flags = 3;
        d.rectangle(s, vertex(0, 0, colour(i)), vertex(64, 64, colour(i)));
    }
    d.finish();
    EXPECT_LE(gl->render_targets(), GlBackend::kMaxTargets);
    for (uint32_t i = 0; i < 100; ++i) {
        EXPECT_EQ(read32(address(i) + (10 * 64 + 10) * 4), colour(i)) << i;
    }
}

// Pixel for pixel: the scenes' comparison leaves out single pixels, as it does every edge.
TEST_F(GlBackendTest, PointsAndLinesLandInTheSoftwareRasterisersPixels) {
    struct Case {
        float x1, y1, x2, y2;  // a point when both ends are the same
        bool sloped;           // at 2x it passes between PSP pixels, which average both sides
    } cases[] = {
        {30.0f, 40.0f, 30.0f, 40.0f, false},        {50.3f, 40.6f, 50.3f, 40.6f, false},
        {70.7f, 40.2f, 70.7f, 40.2f, false},        {90.9f, 40.9f, 90.9f, 40.9f, false},
        {100.0f, 60.7f, 200.0f, 60.7f, false},      {100.0f, 80.2f, 200.0f, 80.2f, false},
        {80.6f, 100.0f, 80.6f, 150.0f, false},      {60.3f, 100.0f, 60.3f, 150.0f, false},
        {300.0f, 100.625f, 400.0f, 130.625f, true}, {300.625f, 150.0f, 330.625f, 250.0f, true},
    };
    for (const int scale : {1, 2}) {
        std::unique_ptr<GlBackend> gl = make(scale);
        ASSERT_TRUE(gl);
        for (const Case& c : cases) {
            if (c.sloped && scale > 1) continue;
            const auto draw = [&c](Drawer& d) {
                clear_all(d, 0xFF000000);
                const std::vector<ScreenVertex> v = {vertex(c.x1, c.y1), vertex(c.x2, c.y2)};
                c.x1 == c.x2&& c.y1 == c.y2 ? d.points(base_state(), {v[0]})
                                            : d.lines(base_state(), v);
                d.finish();
            };
            SoftwareDrawer sw;
            draw(sw);
            const std::vector<uint8_t> software(guest_pointer(kFrame),
                                                guest_pointer(kFrame) + kFrameBytes);
            GlDrawer drawer(*gl);
            draw(drawer);
            size_t differing = 0;
            for (size_t i = 0; i < kFrameBytes; i += 4) {
                differing += std::memcmp(guest_pointer(kFrame + uint32_t(i)), &software[i], 4) != 0;
            }
            EXPECT_EQ(differing, 0u)
                << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2 << " at " << scale << "x";
        }
    }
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

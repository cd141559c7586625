// Creation, the texture uploads, batching and the drawing of the GPU renderer.

#include "gpu/gl/gl_backend.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/display.h"
#include "gpu/gl/gl_context.h"
#include "gpu/gl/gl_shaders.h"
#include "gpu/gl/guard_band.h"
#include "gpu/gl/texture_pack.h"

namespace psp {
namespace {

constexpr uint32_t kVertexFloats = kBackendVertexBytes / sizeof(float);
static_assert(kVertexFloats == 11);

void attribute(GLuint index, GLint size, size_t offset) {
    glEnableVertexAttribArray(index);
    glVertexAttribPointer(index, size, GL_FLOAT, GL_FALSE, kBackendVertexBytes,
                          reinterpret_cast<const void*>(offset));
}

GLuint make_sampler(bool clamp_u, bool clamp_v, bool linear) {
    GLuint sampler = 0;
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, clamp_u ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, clamp_v ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER,
                        linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    return sampler;
}

// An RGBA8 texture of one level unless `levels` asks for a full chain.
GLuint make_texture(uint32_t width, uint32_t height, const void* pixels, bool levels = false) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    if (levels) {
        glGenerateMipmap(GL_TEXTURE_2D);
    } else {
        // A mipmapping sampler would make a one-level texture incomplete otherwise.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

bool is_video_memory(uint32_t address) {
    const uint32_t physical = address & 0x1FFFFFFF;
    return physical >= 0x04000000 && physical < 0x04200000;
}

GLenum compare_function(uint32_t function) {
    static constexpr GLenum functions[8] = {GL_NEVER, GL_ALWAYS, GL_EQUAL,   GL_NOTEQUAL,
                                            GL_LESS,  GL_LEQUAL, GL_GREATER, GL_GEQUAL};
    return functions[function & 7];
}

GLenum stencil_operation(uint32_t operation) {
    static constexpr GLenum operations[8] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INVERT,
                                             GL_INCR, GL_DECR, GL_KEEP,    GL_KEEP};
    return operations[operation & 7];
}

// A blend factor; `source` tells on which side of the equation it stands.
GLenum blend_factor(uint32_t factor, bool source, uint32_t fixed) {
    switch (factor) {
        case 0:
            return source ? GL_DST_COLOR : GL_SRC_COLOR;
        case 1:
            return source ? GL_ONE_MINUS_DST_COLOR : GL_ONE_MINUS_SRC_COLOR;
        case 2:
        case 6:
            return GL_SRC_ALPHA;
        case 3:
        case 7:
            return GL_ONE_MINUS_SRC_ALPHA;
        case 4:
        case 8:
            return GL_DST_ALPHA;
        case 5:
        case 9:
            return GL_ONE_MINUS_DST_ALPHA;
        default:
            return fixed == 0 ? GL_ZERO : fixed == 0xFFFFFF ? GL_ONE : GL_CONSTANT_COLOR;
    }
}

GLenum blend_equation(uint32_t equation) {
    switch (equation) {
        case 1:
        case 5:
            return GL_FUNC_SUBTRACT;
        case 2:
            return GL_FUNC_REVERSE_SUBTRACT;
        case 3:
            return GL_MIN;
        case 4:
            return GL_MAX;
        default:
            return GL_FUNC_ADD;
    }
}

void set_blend_colour(uint32_t colour) {
    glBlendColor(float(colour & 0xFF) / 255.0f, float(colour >> 8 & 0xFF) / 255.0f,
                 float(colour >> 16 & 0xFF) / 255.0f, 1.0f);
}

void apply_blend(const DrawState& s) {
    if (!s.blend_enable) {
        glDisable(GL_BLEND);
        return;
    }
    glEnable(GL_BLEND);
    const uint32_t a = s.fixed_colour_a & 0xFFFFFF, b = s.fixed_colour_b & 0xFFFFFF;
    const GLenum source = blend_factor(s.blend_source, true, a);
    GLenum destination = blend_factor(s.blend_destination, false, b);
    // One constant serves both sides: the source's when it needs one, else the destination's.
    if (source == GL_CONSTANT_COLOR) {
        set_blend_colour(a);
        if (destination == GL_CONSTANT_COLOR && a + b == 0xFFFFFF) {
            destination = GL_ONE_MINUS_CONSTANT_COLOR;
        }
    } else if (destination == GL_CONSTANT_COLOR) {
        set_blend_colour(b);
    }
    const GLenum equation = blend_equation(s.blend_equation);
    if (equation == GL_MIN || equation == GL_MAX) {
        glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
    } else {
        glBlendFuncSeparate(source, destination, GL_ONE, GL_ZERO);
    }
    glBlendEquationSeparate(equation, GL_FUNC_ADD);
}

// The pass operation writes the stencil through the alpha write mask, the fail operations write
// it whole; OpenGL has one mask for all three, so it is the pass operation's unless a fail
// operation can change the stencil. A 565 frame buffer has no bits to keep one in.
GLuint stencil_write_mask(const DrawState& s) {
    if ((s.frame_buffer_format & 3) == uint32_t(PixelFormat::Rgb565)) return 0;
    const bool fail_writes =
        s.stencil_function != 1 && stencil_operation(s.stencil_fail) != GL_KEEP;
    const bool depth_fail_writes = s.depth_test_enable && s.depth_function != 1 &&
                                   stencil_operation(s.stencil_depth_fail) != GL_KEEP;
    return fail_writes || depth_fail_writes ? 0xFF : ~s.alpha_write_mask & 0xFF;
}

void apply_depth_stencil(const DrawState& s) {
    if (s.depth_test_enable) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(compare_function(s.depth_function));
        glDepthMask(s.depth_writes_disabled ? GL_FALSE : GL_TRUE);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    if (s.stencil_test_enable) {
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(compare_function(s.stencil_function),
                      static_cast<GLint>(s.stencil_reference & 0xFF), s.stencil_mask & 0xFF);
        glStencilMask(stencil_write_mask(s));
        glStencilOp(stencil_operation(s.stencil_fail), stencil_operation(s.stencil_depth_fail),
                    stencil_operation(s.stencil_pass));
    } else {
        glDisable(GL_STENCIL_TEST);
    }
}

// The stencil a frame buffer keeps of `value`: its alpha bits as they read back (all ones in
// 565, which has none), so that tests against it see what the software rasteriser sees.
GLint stored_stencil(uint32_t format, long value) {
    const PixelFormat f = static_cast<PixelFormat>(format & 3);
    const uint32_t alpha = static_cast<uint32_t>(std::clamp(value, 0L, 255L)) << 24;
    return static_cast<GLint>(unpack_colour(f, pack_colour(f, alpha)) >> 24);
}

// Clear mode writes what its flags name: colour (bit 0), alpha and stencil (bit 1), depth (2).
void apply_clear(const DrawState& s, float clear_alpha) {
    glDisable(GL_BLEND);
    const GLboolean colour = (s.clear_flags & 1) ? GL_TRUE : GL_FALSE;
    const GLboolean alpha = (s.clear_flags & 2) ? GL_TRUE : GL_FALSE;
    glColorMask(colour, colour, colour, alpha);
    if (s.clear_flags & 4) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_ALWAYS);
        glDepthMask(GL_TRUE);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    if (s.clear_flags & 2) {
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(GL_ALWAYS,
                      stored_stencil(s.frame_buffer_format, std::lround(clear_alpha * 255.0f)),
                      0xFF);
        glStencilMask(0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    } else {
        glDisable(GL_STENCIL_TEST);
    }
}

// The same faces as the software rasteriser: cull face 0 drops triangles of positive area on
// the y-down screen, 1 those of negative area. Window y is PSP y here, so positive area is
// counter-clockwise to OpenGL.
void apply_culling(const DrawState& s) {
    if (s.through || !s.cull_enable) {
        glDisable(GL_CULL_FACE);
        return;
    }
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glCullFace(s.cull_face == 0 ? GL_FRONT : GL_BACK);
}

bool doubles_alpha(const DrawState& s) {
    const auto doubled = [](uint32_t f) { return f == 6 || f == 7; };
    return s.blend_enable && (doubled(s.blend_source) || doubled(s.blend_destination));
}

// Blending that reads the frame buffer's alpha, which on the PSP is the stencil.
bool blends_with_destination_alpha(const DrawState& s) {
    if (s.clear_mode || !s.blend_enable) return false;
    const GLenum equation = blend_equation(s.blend_equation);
    if (equation == GL_MIN || equation == GL_MAX) return false;
    const auto reads = [](uint32_t f) { return f == 4 || f == 5 || f == 8 || f == 9; };
    return reads(s.blend_source) || reads(s.blend_destination);
}

// A draw whose stencil operations may leave a stencil different from the colour alpha.
bool changes_stencil(const DrawState& s) {
    if (s.clear_mode || !s.stencil_test_enable) return false;
    return stencil_operation(s.stencil_fail) != GL_KEEP ||
           stencil_operation(s.stencil_depth_fail) != GL_KEEP ||
           stencil_operation(s.stencil_pass) != GL_KEEP;
}

// A draw whose stencil operations write into a frame buffer that keeps only the stencil's top
// bits: four in 4444, one in 5551.
bool rounds_stencil(const DrawState& s) {
    const auto format = PixelFormat(s.frame_buffer_format & 3);
    return changes_stencil(s) &&
           (format == PixelFormat::Rgba4444 || format == PixelFormat::Rgba5551);
}

// Stencil steps by one that must each be rounded to the kept bits before the next, or several
// of them add up to a change of the kept bits that none makes alone.
bool steps_rounded_stencil(const DrawState& s) {
    const auto steps = [](uint32_t operation) {
        return stencil_operation(operation) == GL_INCR || stencil_operation(operation) == GL_DECR;
    };
    return rounds_stencil(s) &&
           (steps(s.stencil_fail) || steps(s.stencil_depth_fail) || steps(s.stencil_pass));
}

// A draw whose texture bytes overlap the frame buffer it draws into: it must see what the draws
// before it left there.
bool samples_own_frame_buffer(const DrawState& s) {
    if (s.clear_mode || !s.texture_enable || !is_video_memory(s.texture_address)) return false;
    const uint64_t texture = s.texture_address & 0x1FFFFF;
    const uint64_t frame = s.frame_buffer_address & 0x1FFFFF;
    const uint64_t frame_bytes = uint64_t{512} * s.frame_buffer_width *
                                 bytes_per_pixel(PixelFormat(s.frame_buffer_format & 3));
    return texture < frame + frame_bytes && frame < texture + texture_data_size(s);
}

void colour_uniform(int location, uint32_t colour) {
    glUniform4f(location, float(colour & 0xFF) / 255.0f, float(colour >> 8 & 0xFF) / 255.0f,
                float(colour >> 16 & 0xFF) / 255.0f, 1.0f);
}

// Whether the texture's texels are the target's pixels at the same places for every texel the
// draw samples: the same format and row length, no wider than the target, and either as large
// as its 512x512 picture (both wrap and clamp alike) or not sampled beyond its own size.
bool samples_target_as_stored(const DrawState& s, const RenderTarget& t,
                              const std::vector<float>& vertices) {
    if (t.format != s.texture_format || t.width != s.texture_buffer_width ||
        s.texture_width > t.width) {
        return false;
    }
    if (s.texture_width == 512 && s.texture_height == 512) return true;
    const auto width = float(s.texture_width), height = float(s.texture_height);
    for (size_t i = 0; i < vertices.size(); i += kVertexFloats) {
        const float u = vertices[i + 4], v = vertices[i + 5];
        if (!(u >= 0 && u <= width && v >= 0 && v <= height)) return false;
    }
    return true;
}

// The PSP pixels a draw may cover, x2 and y2 exclusive: its vertices' bounding box, a pixel
// wider on each side, inside the scissor and the 512x512 target; empty when x1 >= x2 or y1 >= y2.
struct DrawnRectangle {
    int x1, y1, x2, y2;
};

DrawnRectangle drawn_rectangle(const DrawState& s, const std::vector<float>& vertices) {
    float min_x = vertices[0], max_x = vertices[0], min_y = vertices[1], max_y = vertices[1];
    for (size_t i = 0; i < vertices.size(); i += kVertexFloats) {
        min_x = std::min(min_x, vertices[i]);
        max_x = std::max(max_x, vertices[i]);
        min_y = std::min(min_y, vertices[i + 1]);
        max_y = std::max(max_y, vertices[i + 1]);
    }
    if (!std::isfinite(min_x + max_x + min_y + max_y)) {
        min_x = min_y = 0;
        max_x = max_y = 512;
    }
    const auto low = [](float v, uint32_t scissor) {
        return std::max({0, static_cast<int>(std::clamp(std::floor(v) - 1, -1.0f, 512.0f)),
                         static_cast<int>(std::min(scissor, 512u))});
    };
    const auto high = [](float v, uint32_t scissor) {
        return std::min({512, static_cast<int>(std::clamp(std::ceil(v) + 2, 0.0f, 1024.0f)),
                         static_cast<int>(std::min(scissor, 511u)) + 1});
    };
    return {low(min_x, s.scissor_x1), low(min_y, s.scissor_y1), high(max_x, s.scissor_x2),
            high(max_y, s.scissor_y2)};
}

void widen_dirty(RenderTarget& target, const DrawnRectangle& r) {
    if (r.x1 >= r.x2 || r.y1 >= r.y2) return;
    target.x1 = std::min(target.x1, r.x1);
    target.y1 = std::min(target.y1, r.y1);
    target.x2 = std::max(target.x2, r.x2);
    target.y2 = std::max(target.y2, r.y2);
}

// The rows of a texture whose texels a draw samples, one more for bilinear filtering; all 512
// when it wraps.
int rows_sampled(const DrawState& s, const std::vector<float>& vertices) {
    float bottom = 0;
    for (size_t i = 5; i < vertices.size(); i += kVertexFloats) {
        const float v = vertices[i];
        if (!(v >= 0 && v <= float(s.texture_height))) return 512;
        bottom = std::max(bottom, v);
    }
    return std::min(512, static_cast<int>(std::ceil(bottom)) + 1);
}

// The software rasteriser draws a point or line step at (x, y) into the pixel that holds it,
// floor(x) and floor(y); OpenGL draws what covers pixel centres.
void place_on_pixels(uint32_t mode, int scale, std::vector<float>& vertices) {
    if (mode == GL_POINTS) {
        for (size_t v = 0; v < vertices.size(); v += kVertexFloats) {
            vertices[v] = std::floor(vertices[v]) + 0.5f;
            vertices[v + 1] = std::floor(vertices[v + 1]) + 0.5f;
        }
    } else {
        // The steps are whole pixels along the major axis from the first end. A one-pixel
        // OpenGL line takes the pixels whose centre diamonds it leaves, so half a pixel along
        // it lines them up; the wider lines of higher scales cover the centres between their
        // ends as they are. Across it, a straight line keeps to the middle of its pixels, so
        // that it covers them whole at every scale.
        const float along = scale == 1 ? 0.5f : 0.0f;
        for (size_t v = 0; v + kVertexFloats < vertices.size(); v += 2 * kVertexFloats) {
            float* a = &vertices[v];
            float* b = a + kVertexFloats;
            const size_t major = std::abs(b[0] - a[0]) >= std::abs(b[1] - a[1]) ? 0 : 1;
            const size_t minor = 1 - major;
            a[major] += along;
            b[major] += along;
            if (a[minor] == b[minor]) a[minor] = b[minor] = std::floor(a[minor]) + 0.5f;
        }
    }
}

}  // namespace

GlBackend::GlBackend() : pack_(std::make_unique<TexturePack>()), cache_(*this) {}

GlBackend::~GlBackend() {
    if (!context_) return;
    context_->make_current();
    cache_.clear();
    destroy_targets();
    for (const GLuint sampler : draw_samplers_) glDeleteSamplers(1, &sampler);
    glDeleteSamplers(1, &linear_sampler_);
    glDeleteSamplers(1, &point_sampler_);
    glDeleteTextures(1, &picture_texture_);
    glDeleteTextures(1, &reload_texture_);
    glDeleteTextures(1, &resolve_texture_);
    glDeleteFramebuffers(1, &resolve_framebuffer_);
    glDeleteFramebuffers(1, &stencil_framebuffer_);
    glDeleteBuffers(1, &vertex_buffer_);
    glDeleteVertexArrays(1, &vertex_array_);
    glDeleteVertexArrays(1, &empty_vertex_array_);
    programs_.reset();
}

bool GlBackend::create(SDL_Window* window, int resolution_scale, bool hidden, std::string& error) {
    scale_ = std::clamp(resolution_scale, 1, 4);
    hidden_ = hidden || !window;
    std::unique_ptr<GlContext> context = GlContext::create(window, hidden, error);
    if (!context) return false;
    auto programs = std::make_unique<GlPrograms>();
    if (!build_programs(*programs, error)) return false;
    context_ = std::move(context);
    programs_ = std::move(programs);

    glGenVertexArrays(1, &vertex_array_);
    glBindVertexArray(vertex_array_);
    glGenBuffers(1, &vertex_buffer_);
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr{kMaxVertices} * kBackendVertexBytes, nullptr,
                 GL_STREAM_DRAW);
    attribute(0, 3, 0);   // x, y, z
    attribute(1, 1, 12);  // q
    attribute(2, 2, 16);  // u, v
    attribute(3, 4, 24);  // colour
    attribute(4, 1, 40);  // fog
    glGenVertexArrays(1, &empty_vertex_array_);
    glBindVertexArray(0);

    for (size_t i = 0; i < draw_samplers_.size(); ++i) {
        draw_samplers_[i] = make_sampler(i & 2, i & 1, i & 4);
    }
    linear_sampler_ = make_sampler(true, true, true);
    point_sampler_ = make_sampler(true, true, false);
    picture_texture_ = make_texture(kDisplayWidth, kDisplayHeight, nullptr);
    reload_texture_ = make_texture(512, 512, nullptr);
    resolve_texture_ = make_texture(512, 512, nullptr);
    glGenFramebuffers(1, &resolve_framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, resolve_framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, resolve_texture_,
                           0);
    glGenFramebuffers(1, &stencil_framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, stencil_framebuffer_);
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glEnable(GL_DEPTH_CLAMP);

    // One target up front, so a driver that cannot render into one is found before the game runs.
    DrawState probe;
    probe.frame_buffer_address = 0x04000000;
    if (!make_target(0, probe, error)) {
        programs_.reset();
        context_.reset();
        return false;
    }
    destroy_targets();
    return true;
}

std::string GlBackend::renderer_name() const {
    if (!context_) return "unknown";
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return name ? name : "unknown";
}

// ---- Texture uploads ----------------------------------------------------------------------

TextureHandle GlBackend::create(const DecodedTexture& texture) {
    TextureInfo info;
    info.width = texture.width;
    info.height = texture.height;
    const bool named = !pack_->empty() || pack_->dumping();
    if (named) info.name = texture_name(texture.pixels.data(), texture.width, texture.height);
    if (!pack_->empty()) {
        if (std::optional<TexturePicture> picture = pack_->find(info.name)) {
            info.gl_name =
                make_texture(picture->width, picture->height, picture->pixels.data(), true);
            info.smooth = true;
        }
    }
    if (!info.gl_name) {
        info.gl_name = make_texture(texture.width, texture.height, texture.pixels.data());
        if (pack_->dumping()) info.kept.assign(texture.pixels.begin(), texture.pixels.end());
    }
    if (!info.gl_name) return 0;
    const TextureHandle handle = ++next_handle_;
    textures_.emplace(handle, std::move(info));
    return handle;
}

void GlBackend::destroy(TextureHandle texture) {
    const auto found = textures_.find(texture);
    if (found == textures_.end()) return;
    glDeleteTextures(1, &found->second.gl_name);
    textures_.erase(found);
}

void GlBackend::clear_texture_cache() {
    flush();
    cache_.clear();
}

void GlBackend::set_upscaling(bool on) {
    clear_texture_cache();
    upscaling_ = on;
}

size_t GlBackend::load_replacements(const std::string& folder) {
    clear_texture_cache();
    return pack_->load(folder);
}

void GlBackend::unload_replacements() {
    clear_texture_cache();
    pack_->unload();
}

void GlBackend::enable_dump(const std::string& folder) {
    clear_texture_cache();
    pack_->enable_dump(folder);
}

GlBackend::BoundTexture GlBackend::texture_for(const DrawState& state, const RenderTarget& drawing,
                                               const std::vector<float>& vertices) {
    BoundTexture bound;
    if (!state.texture_enable) return bound;
    // A frame buffer drawn earlier is sampled where it is, without a trip through guest memory,
    // when the texture reads its pixels as they are stored (not swizzled, see above); palette
    // lookups and other readings of the bytes decode them from video memory.
    if (is_video_memory(state.texture_address) && (state.texture_address >> 25 & 0xF) == 2 &&
        !state.swizzled) {
        const auto found = targets_.find(state.texture_address & 0x1FFFF0);
        if (found != targets_.end() && &found->second != &drawing &&
            samples_target_as_stored(state, found->second, vertices)) {
            RenderTarget& sampled = found->second;
            reach_rows(sampled, rows_sampled(state, vertices));
            if (!sampled.dirty) {
                if (state.use_texture_alpha && sampled.alpha_behind) {
                    copy_stencil_to_alpha(sampled);
                }
                bound.texture = sampled.colour_texture;
                bound.scale_u = bound.scale_v = 1.0f / 512.0f;
                return bound;
            }
        }
    }
    if (is_video_memory(state.texture_address)) write_back_overlapping(state);
    const TextureLookup lookup = cache_.lookup(state);
    bound.scale_u = lookup.scale_u;
    bound.scale_v = lookup.scale_v;
    const auto found = textures_.find(lookup.texture);
    if (found == textures_.end()) return bound;
    TextureInfo& info = found->second;
    if (lookup.settled) {
        if (!info.kept.empty()) dump(info);
        if (upscaling_ && !info.upscaled && !info.smooth) upscale(info);
    }
    bound.texture = info.gl_name;
    bound.smooth = info.smooth;
    return bound;
}

void GlBackend::dump(TextureInfo& info) {
    pack_->dump(info.name, info.kept.data(), info.width, info.height);
    info.kept.clear();
    info.kept.shrink_to_fit();
}

// ---- Batching -------------------------------------------------------------------------------

void GlBackend::append(const ScreenVertex* vertices, uint32_t count,
                       std::vector<float>& out) const {
    const size_t start = out.size();
    out.resize(start + size_t{count} * kVertexFloats);
    float* to = out.data() + start;
    for (uint32_t i = 0; i < count; ++i, to += kVertexFloats) {
        const ScreenVertex& v = vertices[i];
        const float values[kVertexFloats] = {v.x,          v.y,          v.z,          v.q,
                                             v.u,          v.v,          v.r / 255.0f, v.g / 255.0f,
                                             v.b / 255.0f, v.a / 255.0f, v.fog};
        std::memcpy(to, values, sizeof values);
    }
}

void GlBackend::draw_triangles(const DrawState& state, const ScreenVertex* vertices,
                               uint32_t count) {
    if (!context_ || count == 0) return;
    statistics_.primitives += count;
    // A stencil clear's value is its first corner's alpha, whatever cutting makes of it.
    const float clear_alpha = vertices[0].a / 255.0f;
    bool far = false;
    for (uint32_t i = 0; i + 2 < count && !far; i += 3) far = outside_guard_band(vertices + i);
    if (!far) return batch_triangles(state, vertices, count, clear_alpha);
    cut_.clear();
    for (uint32_t i = 0; i + 2 < count; i += 3) {
        if (outside_guard_band(vertices + i)) {
            clip_to_guard_band(vertices + i, cut_);
        } else {
            cut_.insert(cut_.end(), vertices + i, vertices + i + 3);
        }
    }
    if (!cut_.empty()) {
        batch_triangles(state, cut_.data(), static_cast<uint32_t>(cut_.size()), clear_alpha);
    }
}

void GlBackend::batch_triangles(const DrawState& state, const ScreenVertex* vertices,
                                uint32_t count, float clear_alpha) {
    // Larger draws go in batches of whole triangles.
    constexpr uint32_t kWhole = kMaxVertices / 3 * 3;
    while (count > kWhole) {
        batch_triangles(state, vertices, kWhole, clear_alpha);
        vertices += kWhole;
        count -= kWhole;
    }
    const size_t batched = batch_.vertices.size() / kVertexFloats;
    if (batch_.pending) {
        // The palette's bytes count through its load counter; the batch keeps a copy of them.
        DrawState compared = state;
        compared.palette_data = batch_.state.palette_data;
        const bool stencil_clear = state.clear_mode && (state.clear_flags & 2);
        const bool same =
            batch_.state == compared && (!stencil_clear || batch_.clear_alpha == clear_alpha);
        if (!same) ++statistics_.state_changes;
        // A draw that blends with the stencil its predecessor changed must see that change.
        const bool ordered = (changes_stencil(state) && blends_with_destination_alpha(state)) ||
                             steps_rounded_stencil(state) || samples_own_frame_buffer(state);
        if (!same || ordered || batched + count > kMaxVertices) flush();
    }
    if (!batch_.pending) {
        batch_.pending = true;
        batch_.state = state;
        if (state.palette_data) {
            std::memcpy(batch_.palette.data(), state.palette_data, kPaletteBytes);
        }
        batch_.state.palette_data = state.palette_data ? batch_.palette.data() : nullptr;
        batch_.clear_alpha = clear_alpha;
        batch_.vertices.clear();
    }
    append(vertices, count, batch_.vertices);
}

void GlBackend::draw_lines(const DrawState& state, const ScreenVertex* vertices, uint32_t count) {
    draw_split(GL_LINES, 2, state, vertices, count);
}

void GlBackend::draw_points(const DrawState& state, const ScreenVertex* vertices, uint32_t count) {
    draw_split(GL_POINTS, 1, state, vertices, count);
}

void GlBackend::draw_split(uint32_t mode, uint32_t unit, const DrawState& state,
                           const ScreenVertex* vertices, uint32_t count) {
    if (!context_ || count == 0) return;
    flush();
    statistics_.primitives += count;
    const uint32_t whole = kMaxVertices / unit * unit;
    for (uint32_t first = 0; first < count; first += whole) {
        scratch_.clear();
        append(vertices + first, std::min(whole, count - first), scratch_);
        place_on_pixels(mode, scale_, scratch_);
        draw_now(mode, state, scratch_, vertices[first].a / 255.0f);
    }
}

void GlBackend::flush() {
    if (!batch_.pending) return;
    batch_.pending = false;
    draw_now(GL_TRIANGLES, batch_.state, batch_.vertices, batch_.clear_alpha);
}

void GlBackend::begin_list() {
    if (!context_) return;
    cache_.begin_list();
    check_guest_stores();
}

// ---- Drawing --------------------------------------------------------------------------------

uint32_t GlBackend::upload_vertices(const std::vector<float>& vertices) {
    const auto count = static_cast<uint32_t>(vertices.size() / kVertexFloats);
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
    GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT;
    if (ring_position_ + count > kMaxVertices) {
        ring_position_ = 0;
        access |= GL_MAP_INVALIDATE_BUFFER_BIT;
    } else {
        access |= GL_MAP_INVALIDATE_RANGE_BIT;
    }
    const size_t bytes = vertices.size() * sizeof(float);
    void* mapped = glMapBufferRange(GL_ARRAY_BUFFER, GLintptr{ring_position_} * kBackendVertexBytes,
                                    static_cast<GLsizeiptr>(bytes), access);
    if (!mapped) return UINT32_MAX;
    std::memcpy(mapped, vertices.data(), bytes);
    glUnmapBuffer(GL_ARRAY_BUFFER);
    const uint32_t first = ring_position_;
    ring_position_ += count;
    return first;
}

void GlBackend::apply_state(const DrawState& s, float clear_alpha) {
    const int size = 512 * scale_;
    glViewport(0, 0, size, size);
    glEnable(GL_SCISSOR_TEST);
    const int x1 = scale_ * static_cast<int>(std::min(s.scissor_x1, 511u));
    const int y1 = scale_ * static_cast<int>(std::min(s.scissor_y1, 511u));
    const int x2 = scale_ * static_cast<int>(std::min(s.scissor_x2 + 1, 512u));
    const int y2 = scale_ * static_cast<int>(std::min(s.scissor_y2 + 1, 512u));
    glScissor(x1, y1, std::max(0, x2 - x1), std::max(0, y2 - y1));
    apply_culling(s);
    if (s.clear_mode) {
        apply_clear(s, clear_alpha);
        return;
    }
    // A channel is kept only when all its bits are; alpha holds the stencil and is never
    // written as colour.
    const uint32_t mask = s.colour_write_mask;
    glColorMask((mask & 0xFF) != 0xFF, (mask >> 8 & 0xFF) != 0xFF, (mask >> 16 & 0xFF) != 0xFF,
                GL_FALSE);
    apply_blend(s);
    apply_depth_stencil(s);
}

void GlBackend::set_draw_uniforms(const DrawState& s, const BoundTexture& texture) {
    const GlPrograms& p = *programs_;
    glUseProgram(p.scene);
    glUniform2f(p.inv_half_rt, 1.0f / 256.0f, 1.0f / 256.0f);
    glUniform2f(p.uv_scale, texture.scale_u, texture.scale_v);
    const uint32_t textured = s.texture_enable && texture.texture != 0;
    const uint32_t function = (s.texture_function & 7) | uint32_t{s.use_texture_alpha} << 3 |
                              uint32_t{s.colour_doubling} << 4;
    const uint32_t tests = uint32_t{s.fog_enable} | uint32_t{s.alpha_test_enable} << 1 |
                           (s.alpha_function & 7) << 2 | uint32_t{s.colour_test_enable} << 5 |
                           (s.colour_function & 3) << 6 | uint32_t{doubles_alpha(s)} << 8;
    if (s.clear_mode) {
        glUniform4ui(p.flags, 1, 0, s.frame_buffer_format & 3, 0);
    } else {
        glUniform4ui(p.flags, 0, textured, function, tests);
    }
    colour_uniform(p.tex_env, s.texture_environment_colour);
    colour_uniform(p.fog_colour, s.fog_colour);
    glUniform4ui(p.test_params, s.alpha_reference & 0xFF, s.alpha_mask & 0xFF,
                 s.colour_reference & 0xFFFFFF, s.colour_mask & 0xFFFFFF);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, textured ? texture.texture : 0);
    const bool linear = s.linear_magnification || texture.smooth;
    glBindSampler(0, draw_samplers_[(s.clamp_v ? 1 : 0) + (s.clamp_u ? 2 : 0) + (linear ? 4 : 0)]);
}

void GlBackend::draw_now(uint32_t mode, const DrawState& state, const std::vector<float>& vertices,
                         float clear_alpha) {
    if (vertices.empty()) return;
    RenderTarget* target = target_for(state);
    if (!target) return;
    const DrawnRectangle drawn = drawn_rectangle(state, vertices);
    reach_rows(*target, drawn.y2);
    if (target->dirty) reload(*target);
    // A clear writes every stencil bit it covers, and alpha with it; only tests need the rest.
    if (target->stencil_behind && !state.clear_mode && state.stencil_test_enable) {
        load_stencil(*target);
    }
    // Before this draw widens the target's rectangle: the texture may need what was drawn so far
    // written back, and not the pixels this draw is about to cover.
    const BoundTexture texture = texture_for(state, *target, vertices);
    if (target->alpha_behind && blends_with_destination_alpha(state)) {
        copy_stencil_to_alpha(*target);
    }
    widen_dirty(*target, drawn);
    if (state.clear_mode ? (state.clear_flags & 2) != 0 : state.stencil_test_enable) {
        target->stencil_touched = true;
    }
    if (changes_stencil(state)) target->alpha_behind = true;
    target->last_use = ++stamp_;
    const uint32_t first = upload_vertices(vertices);
    if (first == UINT32_MAX) return;

    glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
    const bool shaded_stencil = shades_stencil(state, vertices, clear_alpha);
    // A shaded stencil clear first writes stencil 0 with everything else it clears.
    apply_state(state, shaded_stencil ? 0.0f : clear_alpha);
    // Lines and points keep their width in PSP pixels at every scale.
    if (mode == GL_LINES) glLineWidth(float(scale_));
    if (mode == GL_POINTS) glPointSize(float(scale_));
    set_draw_uniforms(state, texture);
    glBindVertexArray(vertex_array_);
    const auto count = static_cast<GLsizei>(vertices.size() / kVertexFloats);
    glDrawArrays(mode, static_cast<GLint>(first), count);
    ++statistics_.draw_calls;
    if (shaded_stencil) draw_stencil_bits(state, mode, first, count);
    if (rounds_stencil(state)) keep_stored_stencil(state.frame_buffer_format);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

bool GlBackend::shades_stencil(const DrawState& state, const std::vector<float>& vertices,
                               float clear_alpha) {
    if (!state.clear_mode || !(state.clear_flags & 2)) return false;
    // 565 keeps no alpha bits: every stencil reads as all ones.
    if ((state.frame_buffer_format & 3) == uint32_t(PixelFormat::Rgb565)) return false;
    for (size_t i = 9; i < vertices.size(); i += kVertexFloats) {
        if (vertices[i] != clear_alpha) return true;
    }
    return false;
}

// OpenGL 3.3 writes a draw's stencil from one reference value, while a clear with shaded
// alpha gives every pixel its own. One pass a bit sets that bit where the pixel's stored
// stencil has it (the shader drops the others), over the zeros the clear's first pass wrote.
void GlBackend::draw_stencil_bits(const DrawState& state, uint32_t mode, uint32_t first,
                                  int count) {
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glStencilFunc(GL_ALWAYS, 0xFF, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    for (uint32_t bit = 1; bit < 0x100; bit <<= 1) {
        glStencilMask(bit);
        glUniform4ui(programs_->flags, 1, bit, state.frame_buffer_format & 3, 0);
        glDrawArrays(mode, static_cast<GLint>(first), count);
        ++statistics_.draw_calls;
    }
    glStencilMask(0xFF);
}

// The stencil buffer has eight bits where the frame buffer keeps the top four (4444) or one
// (5551), read back as the top nibble twice or as 0 or 0xFF. One pass a kept bit, within the
// draw's scissor, copies it into the bits below it that stand for it.
void GlBackend::keep_stored_stencil(uint32_t format) {
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_STENCIL_TEST);
    glStencilOp(GL_ZERO, GL_ZERO, GL_REPLACE);
    glUseProgram(programs_->stencil_alpha);
    glUniform1f(programs_->stencil_alpha_flip, -1.0f);
    glBindVertexArray(empty_vertex_array_);
    const bool nibble = PixelFormat(format & 3) == PixelFormat::Rgba4444;
    for (GLuint bit = nibble ? 0x10 : 0x80; bit < 0x100; bit <<= 1) {
        const GLuint copies = nibble ? bit >> 4 : 0x7F;
        glStencilFunc(GL_EQUAL, static_cast<GLint>(bit | copies), bit);
        glStencilMask(copies);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        ++statistics_.draw_calls;
    }
    glStencilMask(0xFF);
}

}  // namespace psp

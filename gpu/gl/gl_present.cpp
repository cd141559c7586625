// The GPU renderer's pictures: the present through the display filters, the read-back for
// screenshots, and the enlarged game textures of "sharper textures".

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>

#include "cpu/guest_memory.h"
#include "gpu/display.h"
#include "gpu/gl/gl_backend.h"
#include "gpu/gl/gl_context.h"
#include "gpu/gl/gl_shaders.h"

namespace psp {
namespace {

// Puts the emulated display on the window, copies it out as bytes, or enlarges a texture.
// Presenting and reading both first flush queued drawing, then mark targets whose guest memory has
// changed, and only then choose a source: the render target itself if it is current, otherwise
// guest memory decoded after the targets are written back. Window presents, texture enlargement
// and the target reloads share one routine that draws a single triangle over whatever framebuffer
// and viewport the caller has bound. That routine resets the draw state itself, so callers need
// not undo what scene drawing left.
constexpr uint32_t kOpaque = 0xFF000000;

// Everything a scene draw may have left on that a full-viewport picture must not meet.
void picture_states() {
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

uint32_t load_stored(uint32_t address, PixelFormat format) {
    return format == PixelFormat::Rgba8888 ? read32(address) : read16(address);
}

}  // namespace

// Fits 480x272 into the client area. For 1920x1080 the full width would need 1088 rows, so height
// decides: 1080 * 480 / 272 gives 1905x1080. With integer scaling, 1905 / 480 gives 3, so the
// picture is 1440x816 at (240, 132).
PlacedPicture place_scaled_picture(int client_width, int client_height, bool integer_scaling) {
    PlacedPicture p;
    if (client_width <= 0 || client_height <= 0) return p;
    const int64_t w = client_width, h = client_height;
    if (h < w * kDisplayHeight / kDisplayWidth) {
        p.width = static_cast<int>(h * kDisplayWidth / kDisplayHeight);
        p.height = client_height;
    } else {
        p.width = client_width;
        p.height = static_cast<int>(w * kDisplayHeight / kDisplayWidth);
    }
    // Below 480 pixels wide the whole factor would be 0 and the picture would vanish, so the
    // fractional size is kept.
    if (integer_scaling && p.width / kDisplayWidth >= 1) {
        const int k = p.width / kDisplayWidth;
        p.width = k * kDisplayWidth;
        p.height = k * kDisplayHeight;
    }
    p.x = (client_width - p.width) / 2;
    p.y = (client_height - p.height) / 2;
    return p;
}

// The caller binds the framebuffer and sets the viewport. Uniforms a program lacks have location
// -1, which OpenGL ignores, so one sequence serves all three programs.
void GlBackend::draw_picture(const PictureDraw& d) {
    const GlPrograms& p = *programs_;
    const GlPrograms::PictureUniforms& u = d.program == p.present   ? p.present_uniforms
                                           : d.program == p.upscale ? p.upscale_uniforms
                                                                    : p.copy_uniforms;
    // Has to precede the stencil set-up below, because it turns the stencil test off and colour
    // writes on.
    picture_states();
    glUseProgram(d.program);
    glUniform2f(u.uv_max, d.uv_max[0], d.uv_max[1]);
    glUniform2f(u.texels, d.texels[0], d.texels[1]);
    glUniform2f(u.pixels, d.pixels[0], d.pixels[1]);
    glUniform2f(u.filter, float(d.filter), 0);
    glUniform1f(u.flip, d.to_window ? 1.0f : -1.0f);
    glUniform1ui(u.stencil_bit, d.stencil_bit);
    // Sets one stencil bit where the copy shader does not discard. The reference is all ones but
    // the mask lets only this bit through: for bit 0x10, a stencil of 0x03 becomes 0x13. The
    // narrow mask stays in force afterwards, and it would also limit a stencil clear, so
    // load_stencil restores 0xFF after its last pass.
    if (d.stencil_bit != 0) {
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(GL_ALWAYS, 0xFF, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        glStencilMask(d.stencil_bit);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, d.texture);
    glBindSampler(0, d.sampler);
    // The core profile needs a vertex array bound even though the shader builds the triangle from
    // gl_VertexID alone.
    glBindVertexArray(empty_vertex_array_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    ++statistics_.draw_calls;
}

void GlBackend::resolve(const RenderTarget& t) {
    glBindFramebuffer(GL_FRAMEBUFFER, resolve_framebuffer_);
    glViewport(0, 0, 512, 512);
    picture_states();
    // Limits the work to the rectangle awaiting write-back. The output has one pixel per PSP
    // pixel, so the rectangle is not multiplied by the scale.
    glEnable(GL_SCISSOR_TEST);
    glScissor(t.x1, t.y1, t.x2 - t.x1, t.y2 - t.y1);
    glUseProgram(programs_->resolve);
    glUniform1i(programs_->resolve_scale, scale_);
    glUniform1f(programs_->resolve_flip, -1.0f);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t.colour_texture);
    glBindVertexArray(empty_vertex_array_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Left bound for reading on purpose: write_back calls glReadPixels straight after this.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, resolve_framebuffer_);
    ++statistics_.draw_calls;
}

bool GlBackend::guest_picture(uint32_t address, uint32_t width, uint32_t format,
                              std::vector<uint8_t>& rgba) const {
    // The format becomes an enum value below, so only 0 to 3 may pass.
    if (address == 0 || format > 3 || !guest_base() || !guest_range_valid(address, 1)) {
        return false;
    }
    const auto f = static_cast<PixelFormat>(format);
    const uint64_t bpp = bytes_per_pixel(f);
    rgba.assign(kPictureBytes, 0);
    uint32_t* out = reinterpret_cast<uint32_t*>(rgba.data());
    for (int y = 0; y < kDisplayHeight; ++y) {
        for (int x = 0; x < kDisplayWidth; ++x) {
            // The width is the row stride in pixels: at 512 and 4 bytes, pixel (1, 2) lies 4100
            // bytes in. The 64-bit sum cannot wrap back into valid memory, and pixels outside it
            // come out black instead of failing the picture.
            const uint64_t a = uint64_t{address} + (uint64_t(y) * width + uint64_t(x)) * bpp;
            const bool inside = a <= kAddressMask && guest_range_valid(uint32_t(a), bpp);
            const uint32_t c = inside ? unpack_colour(f, load_stored(uint32_t(a), f)) : 0;
            // Frame buffer alpha carries stencil values, so it is replaced by full opacity.
            out[size_t(y) * kDisplayWidth + size_t(x)] = c | kOpaque;
        }
    }
    return true;
}

// A null result also means every target has been written back, so the caller can go on to read
// guest memory.
const RenderTarget* GlBackend::shown_target(uint32_t address, uint32_t width, uint32_t format) {
    const auto found = targets_.find(address & 0x1FFFF0);
    // An address below video memory wraps to a huge unsigned value, so one comparison checks both
    // ends.
    const bool video = (address & kAddressMask) - kVideoMemory.start < kVideoMemory.size;
    if (video && found != targets_.end()) {
        const RenderTarget& t = found->second;
        // The map key drops the low four address bits, so addresses 8 bytes apart find the same
        // target; the full offset must match too. A dirty target is refused because guest memory
        // is newer.
        if (!t.dirty && t.last_use != 0 && (t.address & 0x1FFFFF) == (address & 0x1FFFFF) &&
            t.width == width && t.format == format) {
            return &t;
        }
    }
    sync_vram();
    return nullptr;
}

void GlBackend::present(uint32_t address, uint32_t width, uint32_t format) {
    if (!context_) return;
    flush();
    if (hidden_ || !context_->presents()) return;
    // Updates the dirty flags that shown_target relies on.
    check_guest_stores();
    int w = 0, h = 0;
    context_->drawable_size(w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, std::max(w, 0), std::max(h, 0));
    // Scissor and colour mask also affect glClear, so they are reset before the black borders are
    // cleared.
    picture_states();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    PictureDraw d;
    d.program = programs_->present;
    d.filter = display_filter_;
    d.sampler = display_filter_ == 2 ? point_sampler_ : linear_sampler_;
    d.to_window = true;
    bool shown = false;
    if (const RenderTarget* t = shown_target(address, width, format)) {
        d.texture = t->colour_texture;
        // The target is 512 texels square in PSP terms, and only its first 480 columns and 272
        // rows are displayed.
        d.uv_max[0] = 480.0f / 512.0f;
        d.uv_max[1] = 272.0f / 512.0f;
        d.texels[0] = 480.0f * scale_;
        d.texels[1] = 272.0f * scale_;
        shown = true;
    } else if (std::vector<uint8_t> rgba; guest_picture(address, width, format, rgba)) {
        glBindTexture(GL_TEXTURE_2D, picture_texture_);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kDisplayWidth, kDisplayHeight, GL_RGBA,
                        GL_UNSIGNED_BYTE, rgba.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        d.texture = picture_texture_;
        d.texels[0] = kDisplayWidth;
        d.texels[1] = kDisplayHeight;
        shown = true;
    }
    const PlacedPicture place = place_scaled_picture(w, h, integer_scaling_);
    // A very small window can still round one side to zero.
    if (shown && place.width > 0 && place.height > 0) {
        // OpenGL counts viewport rows from the bottom: in a window 1081 high, an 816-high picture
        // 132 from the top starts at 133.
        glViewport(place.x, h - place.y - place.height, place.width, place.height);
        d.pixels[0] = float(place.width);
        d.pixels[1] = float(place.height);
        draw_picture(d);
    }
    context_->swap();
}

// The size depends on the source: 960x544 from a target at scale 2, but 480x272 from guest memory.
bool GlBackend::read_picture(uint32_t address, uint32_t width, uint32_t format, int& picture_width,
                             int& picture_height, std::vector<uint8_t>& bytes) {
    if (!context_) return false;
    flush();
    check_guest_stores();
    if (const RenderTarget* t = shown_target(address, width, format)) {
        picture_width = kDisplayWidth * scale_;
        picture_height = kDisplayHeight * scale_;
        bytes.assign(size_t(picture_width) * size_t(picture_height) * 4, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, t->framebuffer);
        // Targets keep PSP row 0 as row 0, so the bytes arrive top row first without flipping.
        glReadPixels(0, 0, picture_width, picture_height, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        for (size_t i = 3; i < bytes.size(); i += 4) bytes[i] = 255;
        return true;
    }
    picture_width = kDisplayWidth;
    picture_height = kDisplayHeight;
    return guest_picture(address, width, format, bytes);
}

void GlBackend::upscale(TextureInfo& info) {
    // Marked first, so that a failure is not tried again.
    info.upscaled = true;
    // A 256x128 texture becomes 1024x512, and a 512x64 one becomes 1024x128.
    const uint32_t factor = std::max(info.width, info.height) <= 256 ? 4 : 2;
    const uint32_t w = info.width * factor, h = info.height * factor;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
        glViewport(0, 0, GLsizei(w), GLsizei(h));
        PictureDraw d;
        d.program = programs_->upscale;
        d.texture = info.gl_name;
        d.sampler = point_sampler_;
        d.texels[0] = float(info.width);
        d.texels[1] = float(info.height);
        d.pixels[0] = float(w);
        d.pixels[1] = float(h);
        draw_picture(d);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    // On failure the original texture stays in use.
    if (!complete) {
        glDeleteTextures(1, &texture);
        return;
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    // Only level 0 was drawn, so the smaller levels can be made only now.
    glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The old texture was the source of the draw, so it is deleted only once the replacement is
    // finished.
    glDeleteTextures(1, &info.gl_name);
    info.gl_name = texture;
    info.smooth = true;
}

}  // namespace psp

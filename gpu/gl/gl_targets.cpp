// The GPU renderer's render targets and how guest video memory is kept in step with them:
// write-back after every list, reloads after the game's own writes, block transfers on the GPU.

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "cpu/guest_memory.h"
#include "gpu/display.h"
#include "gpu/gl/gl_backend.h"
#include "gpu/gl/gl_context.h"
#include "gpu/gl/gl_shaders.h"
#include "gpu/texture_cache.h"

namespace psp {
namespace {

constexpr uint32_t kVideoEnd = 0x04200000;
constexpr uint32_t kKeyMask = 0x1FFFF0;

uint32_t target_key(uint32_t address) {
    return address & kKeyMask;
}

bool in_video_memory(uint32_t address) {
    const uint32_t physical = address & kAddressMask;
    return physical >= kVideoMemory.start && physical < kVideoEnd;
}

PixelFormat format_of(uint32_t format) {
    return static_cast<PixelFormat>(format & 3);
}

// The guest address of PSP pixel (x, y) of a target, or 0 when its bytes pass the end of video
// memory.
uint32_t pixel_address(const RenderTarget& t, int x, int y) {
    const uint64_t bpp = bytes_per_pixel(format_of(t.format));
    const uint64_t address = uint64_t{(t.address & kAddressMask) | kVideoMemory.start} +
                             (uint64_t(x) + uint64_t(y) * t.width) * bpp;
    return address + bpp <= kVideoEnd ? static_cast<uint32_t>(address) : 0;
}

uint32_t load_stored(uint32_t address, PixelFormat format) {
    return format == PixelFormat::Rgba8888 ? read32(address) : read16(address);
}

void store(uint32_t address, PixelFormat format, uint32_t value) {
    if (format == PixelFormat::Rgba8888) {
        write32(address, value);
    } else {
        write16(address, static_cast<uint16_t>(value));
    }
}

// The bytes of the target's first `rows` rows in video memory.
std::span<const uint8_t> target_memory(const RenderTarget& t, int rows) {
    const uint64_t bpp = bytes_per_pixel(format_of(t.format));
    const uint64_t start = uint64_t{(t.address & kAddressMask) | kVideoMemory.start};
    const uint64_t end = std::min<uint64_t>(start + uint64_t(rows) * t.width * bpp, kVideoEnd);
    return {guest_pointer(static_cast<uint32_t>(start)), static_cast<size_t>(end - start)};
}

// A copy rather than a hash: comparing runs at memory speed, several times faster than any
// hash of the same bytes, and misses nothing. All 512 rows are kept, so that rows first used
// later can still be compared.
void remember_memory(RenderTarget& t) {
    const std::span<const uint8_t> now = target_memory(t, 512);
    t.memory_seen.assign(now.begin(), now.end());
}

bool memory_changed(const RenderTarget& t) {
    const std::span<const uint8_t> now = target_memory(t, t.rows_used);
    return now.size() > t.memory_seen.size() ||
           std::memcmp(now.data(), t.memory_seen.data(), now.size()) != 0;
}

void delete_target(RenderTarget& t) {
    glDeleteFramebuffers(1, &t.framebuffer);
    glDeleteRenderbuffers(1, &t.depth_stencil);
    glDeleteTextures(1, &t.colour_texture);
}

}  // namespace

void GlBackend::check_guest_stores() {
    for (auto& [key, t] : targets_) {
        if (!t.dirty && memory_changed(t)) t.dirty = true;
    }
}

void GlBackend::reach_rows(RenderTarget& t, int rows) {
    if (rows <= t.rows_used) return;
    t.rows_used = rows;
    if (t.dirty || !memory_changed(t)) return;
    // What this list drew goes to video memory first, so that the reload keeps it.
    write_back(t);
    t.dirty = true;
}

RenderTarget* GlBackend::make_target(uint32_t key, const DrawState& state, std::string& error) {
    RenderTarget t;
    const GLsizei size = 512 * scale_;
    t.colour_texture = 0;
    glGenTextures(1, &t.colour_texture);
    glBindTexture(GL_TEXTURE_2D, t.colour_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenRenderbuffers(1, &t.depth_stencil);
    glBindRenderbuffer(GL_RENDERBUFFER, t.depth_stencil);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, size, size);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &t.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.colour_texture,
                           0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              t.depth_stencil);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        char text[48];
        std::snprintf(text, sizeof text, "framebuffer incomplete (0x%04X)", status);
        error = text;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &t.framebuffer);
        glDeleteRenderbuffers(1, &t.depth_stencil);
        glDeleteTextures(1, &t.colour_texture);
        return nullptr;
    }
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    t.address = state.frame_buffer_address;
    t.width = state.frame_buffer_width;
    t.format = state.frame_buffer_format;
    // What video memory holds is the picture the game draws over, as in the software renderer.
    t.dirty = true;
    return &targets_.insert_or_assign(key, t).first->second;
}

void GlBackend::destroy_targets() {
    for (auto& [key, t] : targets_) delete_target(t);
    targets_.clear();
}

void GlBackend::evict_target() {
    const auto oldest = std::min_element(
        targets_.begin(), targets_.end(),
        [](const auto& a, const auto& b) { return a.second.last_use < b.second.last_use; });
    if (oldest == targets_.end()) return;
    // Video memory keeps its picture; drawing there again reloads it.
    write_back(oldest->second);
    delete_target(oldest->second);
    targets_.erase(oldest);
}

RenderTarget* GlBackend::target_for(const DrawState& state) {
    const uint32_t key = target_key(state.frame_buffer_address);
    const auto found = targets_.find(key);
    if (found == targets_.end()) {
        if (targets_.size() >= kMaxTargets) evict_target();
        std::string error;
        return make_target(key, state, error);
    }
    RenderTarget& t = found->second;
    if (t.width != state.frame_buffer_width || t.format != state.frame_buffer_format) {
        write_back(t);
        t.width = state.frame_buffer_width;
        t.format = state.frame_buffer_format;
        t.address = state.frame_buffer_address;
        t.dirty = true;
    }
    return &t;
}

void GlBackend::reload(RenderTarget& t) {
    std::vector<uint32_t> picture(512 * 512, 0);
    const PixelFormat format = format_of(t.format);
    const int columns = static_cast<int>(std::min(t.width, 512u));
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < columns; ++x) {
            const uint32_t address = pixel_address(t, x, y);
            if (address == 0) break;
            picture[size_t(y) * 512 + size_t(x)] =
                unpack_colour(format, load_stored(address, format));
        }
    }
    // The stencil is the pixels' alpha, as the software rasteriser reads it.
    uint32_t any_alpha = 0, all_alpha = 0xFF;
    for (const uint32_t c : picture) {
        any_alpha |= c >> 24;
        all_alpha &= c >> 24;
    }
    glBindTexture(GL_TEXTURE_2D, reload_texture_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 512, 512, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glViewport(0, 0, 512 * scale_, 512 * scale_);
    PictureDraw copy;
    copy.program = programs_->copy;
    copy.texture = reload_texture_;
    copy.sampler = point_sampler_;
    draw_picture(copy);
    // One alpha for all is one clear; otherwise the stencil is set when something first uses it
    // (a game's own pixels, stored every frame, rarely meet a stencil test).
    t.stencil_behind = any_alpha != all_alpha;
    if (!t.stencil_behind) {
        glStencilMask(0xFF);
        glClearStencil(static_cast<GLint>(all_alpha));
        glClear(GL_STENCIL_BUFFER_BIT);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    t.dirty = false;
    t.alpha_behind = false;
    t.last_use = ++stamp_;
    remember_memory(t);
}

// The stencil from the colour alpha a reload brought: one pass a bit, drawn through a framebuffer
// that holds only the target's stencil, so that nothing reads the picture being drawn into.
void GlBackend::load_stencil(RenderTarget& t) {
    t.stencil_behind = false;
    glBindFramebuffer(GL_FRAMEBUFFER, stencil_framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              t.depth_stencil);
    glViewport(0, 0, 512 * scale_, 512 * scale_);
    glDisable(GL_SCISSOR_TEST);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    PictureDraw copy;
    copy.program = programs_->copy;
    copy.texture = t.colour_texture;
    copy.sampler = point_sampler_;
    // Every bit: clears since the reload may have brought alphas it did not have.
    for (uint32_t bit = 1; bit < 0x100; bit <<= 1) {
        copy.stencil_bit = bit;
        draw_picture(copy);
    }
    glStencilMask(0xFF);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The stencil buffer holds the frame buffer's alpha as stored (16-bit formats keep only their
// alpha bits), so it is copied bit for bit: alpha zeroed, then one pass a bit adds 2^i / 255,
// exact in 8 bits, where the stencil has that bit.
void GlBackend::copy_stencil_to_alpha(RenderTarget& t) {
    t.alpha_behind = false;
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glViewport(0, 0, 512 * scale_, 512 * scale_);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glBlendFuncSeparate(GL_ZERO, GL_ONE, GL_ONE, GL_ONE);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(0);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    const GlPrograms& p = *programs_;
    glUseProgram(p.stencil_alpha);
    glUniform1f(p.stencil_alpha_flip, -1.0f);
    glBindVertexArray(empty_vertex_array_);
    for (GLuint bit = 1; bit < 0x100; bit <<= 1) {
        glStencilFunc(GL_EQUAL, static_cast<GLint>(bit), bit);
        glUniform1f(p.stencil_alpha_value, float(bit) / 255.0f);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        ++statistics_.draw_calls;
    }
    glBindVertexArray(0);
    // Draws that enable the stencil test expect every bit writable.
    glStencilMask(0xFF);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void GlBackend::write_back(RenderTarget& t) {
    if (t.rectangle_empty()) return;
    const int s = scale_;
    const int w = t.x2 - t.x1, h = t.y2 - t.y1;
    std::vector<uint8_t> colour(size_t(w) * size_t(h) * 4);
    if (s == 1) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer);
    } else {
        resolve(t);
    }
    glReadPixels(t.x1, t.y1, w, h, GL_RGBA, GL_UNSIGNED_BYTE, colour.data());
    // A pixel's stencil is its top-left device pixel's. While the stencil buffer has yet to take
    // a reload's alphas, the colour alpha holds it: nothing since changed one without the other.
    const bool stencil_in_colour = t.stencil_behind;
    std::vector<uint8_t> stencil;
    if (t.stencil_touched && !stencil_in_colour) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer);
        stencil.resize(size_t(w) * s * size_t(h) * s);
        glReadPixels(t.x1 * s, t.y1 * s, w * s, h * s, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE,
                     stencil.data());
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);

    const PixelFormat format = format_of(t.format);
    const int right = std::min(t.x2, static_cast<int>(std::min(t.width, 512u)));
    for (int y = t.y1; y < t.y2; ++y) {
        for (int x = t.x1; x < right; ++x) {
            const uint32_t address = pixel_address(t, x, y);
            if (address == 0) continue;
            uint32_t c = 0;
            std::memcpy(&c, colour.data() + (size_t(y - t.y1) * w + size_t(x - t.x1)) * 4, 4);
            const uint32_t alpha =
                !t.stencil_touched ? unpack_colour(format, load_stored(address, format)) >> 24
                : stencil_in_colour ? c >> 24
                                    : stencil[(size_t(y - t.y1) * s * w + size_t(x - t.x1)) * s];
            store(address, format, pack_colour(format, (c & 0xFFFFFF) | alpha << 24));
        }
    }
    t.rows_used = std::max(t.rows_used, t.y2);
    t.clear_rectangle();
    t.stencil_touched = false;
    remember_memory(t);
}

void GlBackend::write_back_overlapping(const DrawState& state) {
    const uint64_t first = state.texture_address & 0x1FFFFF;
    const uint64_t last = first + texture_data_size(state);
    bool written = false;
    for (auto& [key, t] : targets_) {
        const uint64_t span = uint64_t{512} * t.width * bytes_per_pixel(format_of(t.format));
        if (!t.rectangle_empty() && first < key + span && key < last) {
            write_back(t);
            written = true;
        }
    }
    // The cache checks the bytes again.
    if (written) cache_.memory_written();
}

void GlBackend::sync_vram() {
    if (!context_) return;
    flush();
    for (auto& [key, t] : targets_) write_back(t);
}

void GlBackend::memory_written(uint32_t address, uint32_t size) {
    if (!context_) return;
    flush();
    cache_.memory_written();
    if (!in_video_memory(address)) return;
    mark_dirty(address & 0x1FFFFF, uint64_t{address & 0x1FFFFF} + size);
}

void GlBackend::mark_dirty(uint64_t first, uint64_t last) {
    for (auto& [key, t] : targets_) {
        const uint64_t span = uint64_t{512} * t.width * bytes_per_pixel(format_of(t.format));
        if (first < key + span && key < last) t.dirty = true;
    }
}

void GlBackend::block_transfer(uint32_t source, uint32_t source_width, uint32_t source_x,
                               uint32_t source_y, uint32_t destination, uint32_t destination_width,
                               uint32_t destination_x, uint32_t destination_y, uint32_t width,
                               uint32_t height, uint32_t bytes_per_transfer_pixel) {
    if (!context_) return;
    flush();
    cache_.memory_written();
    if (!in_video_memory(destination)) return;
    const auto to = targets_.find(target_key(destination));
    const auto from = in_video_memory(source) ? targets_.find(target_key(source)) : targets_.end();
    if (from != targets_.end()) {
        reach_rows(from->second, int(std::min<uint64_t>(uint64_t{source_y} + height, 512)));
    }
    // The GPU copy moves the same pixels as the GE's only when both rectangles are in the two
    // targets' own pixels and rows (a row running past the right edge goes on in the next one);
    // otherwise every target the copy wrote into reloads the bytes the GE put into video memory.
    // A copy within one target would overlap itself on the GPU.
    const auto same_pixels = [&](const RenderTarget& t, uint32_t row_length, uint32_t x,
                                 uint32_t y) {
        return t.width == row_length &&
               bytes_per_pixel(format_of(t.format)) == bytes_per_transfer_pixel &&
               uint64_t{x} + width <= std::min(t.width, 512u) && uint64_t{y} + height <= 512;
    };
    if (to == targets_.end() || from == targets_.end() || from->second.dirty ||
        from->second.last_use == 0 || &from->second == &to->second ||
        !same_pixels(from->second, source_width, source_x, source_y) ||
        !same_pixels(to->second, destination_width, destination_x, destination_y)) {
        const uint64_t first = uint64_t{destination & 0x1FFFFF} +
                               (uint64_t{destination_y} * destination_width + destination_x) *
                                   bytes_per_transfer_pixel;
        const uint64_t rows = uint64_t{height - 1} * destination_width + width;
        mark_dirty(first, first + rows * bytes_per_transfer_pixel);
        return;
    }
    RenderTarget& d = to->second;
    if (d.dirty) reload(d);
    const int s = scale_, limit = 512 * s;
    const int dx = int(std::min(destination_x, 512u)) * s,
              dy = int(std::min(destination_y, 512u)) * s;
    const int sx = int(std::min(source_x, 512u)) * s, sy = int(std::min(source_y, 512u)) * s;
    const int w = std::min({int(std::min(width, 512u)) * s, limit - dx, limit - sx});
    const int h = std::min({int(std::min(height, 512u)) * s, limit - dy, limit - sy});
    if (w > 0 && h > 0) {
        if (from->second.stencil_behind) load_stencil(from->second);
        if (d.stencil_behind) load_stencil(d);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, from->second.framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d.framebuffer);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glStencilMask(0xFF);
        // The stencil goes along with the colour: it is the copied pixels' alpha.
        glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h,
                          GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (from->second.alpha_behind) d.alpha_behind = true;
    }
    d.dirty = false;
    d.last_use = ++stamp_;
    // Video memory already holds the GE's copy of the same pixels.
    remember_memory(d);
    d.x1 = std::min(d.x1, int(std::min(destination_x, 512u)));
    d.y1 = std::min(d.y1, int(std::min(destination_y, 512u)));
    d.x2 = std::max(d.x2, int(std::min<uint64_t>(uint64_t{destination_x} + width, 512)));
    d.y2 = std::max(d.y2, int(std::min<uint64_t>(uint64_t{destination_y} + height, 512)));
}

bool GlBackend::set_resolution_scale(int scale) {
    if (!context_) return false;
    sync_vram();
    scale = std::clamp(scale, 1, 4);
    if (scale == scale_) return true;
    scale_ = scale;
    // New targets load what was written back, so the picture carries over.
    destroy_targets();
    return true;
}

}  // namespace psp

#pragma once
// The GPU renderer: draws the GE's primitives with OpenGL 3.3 core into framebuffer objects at 1
// to 4 times the PSP's resolution, keeps guest video memory in step with them, and presents the
// shown frame buffer through one of four display filters.
//
// Row 0 of every texture and framebuffer object is PSP row 0; only the window's own framebuffer
// is flipped, in the present.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "gpu/draw_state.h"
#include "gpu/ge_backend.h"
#include "gpu/texture_cache.h"
#include "gpu/texture_decoder.h"

struct SDL_Window;

namespace psp {

class GlContext;
struct GlPrograms;
class TexturePack;

struct RenderTarget {
    uint32_t colour_texture = 0;
    uint32_t depth_stencil = 0;  // renderbuffer
    uint32_t framebuffer = 0;
    uint32_t address = 0;   // frame buffer address as the GE names it
    uint32_t width = 0;     // row length in pixels
    uint32_t format = 0;    // PixelFormat
    uint64_t last_use = 0;  // 0: never drawn
    bool dirty = false;     // video memory is newer than the texture
    // PSP pixels drawn since the last write-back; empty when x1 > x2.
    int x1 = 512, y1 = 512, x2 = 0, y2 = 0;
    bool stencil_touched = false;
    // Stencil operations changed the stencil since the colour alpha last matched it; what reads
    // the colour alpha (destination-alpha blending, sampling the target) needs it copied over.
    bool alpha_behind = false;
    // Reloaded with alphas that differ: the stencil has yet to take them (load_stencil), while
    // the colour alpha holds it.
    bool stencil_behind = false;
    // Video memory as the target last matched it, so that the game's own stores into the frame
    // buffer are noticed.
    std::vector<uint8_t> memory_seen;
    int rows_used = 272;  // rows compared: the screen, or as far as drawing or reading went

    bool rectangle_empty() const { return x1 >= x2 || y1 >= y2; }
    void clear_rectangle() {
        x1 = y1 = 512;
        x2 = y2 = 0;
    }
};

// Counters of the work the renderer did, for benchmarks.
struct GlStatistics {
    uint64_t draw_calls = 0;
    uint64_t state_changes = 0;  // batches ended by a different state
    uint64_t primitives = 0;     // what the GE handed over, in vertices
};

class GlBackend final : public GeBackend, private TextureUploader {
  public:
    static constexpr uint32_t kMaxVertices = 65536;
    // Render targets kept at once; each costs 8 bytes a device pixel (up to 32 MB at 4x), and a
    // game may draw to any of 131072 frame buffer addresses.
    static constexpr size_t kMaxTargets = 32;

    GlBackend();
    ~GlBackend() override;
    GlBackend(const GlBackend&) = delete;
    GlBackend& operator=(const GlBackend&) = delete;

    // `window` must have been made with SDL_WINDOW_OPENGL; without one (or hidden) the backend
    // draws into a context of its own. False with `error` filled when OpenGL cannot be used.
    bool create(SDL_Window* window, int resolution_scale, bool hidden, std::string& error);

    void begin_list() override;
    void flush() override;
    void sync_vram() override;
    void draw_triangles(const DrawState& state, const ScreenVertex* vertices,
                        uint32_t count) override;
    void draw_lines(const DrawState& state, const ScreenVertex* vertices, uint32_t count) override;
    void draw_points(const DrawState& state, const ScreenVertex* vertices, uint32_t count) override;
    void block_transfer(uint32_t source, uint32_t source_width, uint32_t source_x,
                        uint32_t source_y, uint32_t destination, uint32_t destination_width,
                        uint32_t destination_x, uint32_t destination_y, uint32_t width,
                        uint32_t height, uint32_t bytes_per_pixel) override;
    void memory_written(uint32_t address, uint32_t size) override;

    // Draws the shown picture into the window and swaps; nothing without a window.
    void present(uint32_t address, uint32_t width, uint32_t format);
    // The shown picture as RGBA with alpha 255: the render target at its full resolution when
    // there is a current one, else 480x272 from guest memory. False when neither exists.
    bool read_picture(uint32_t address, uint32_t width, uint32_t format, int& picture_width,
                      int& picture_height, std::vector<uint8_t>& bytes);

    void set_display_filter(int filter) { display_filter_ = filter < 0 || filter > 3 ? 0 : filter; }
    int display_filter() const { return display_filter_; }
    void set_integer_scaling(bool on) { integer_scaling_ = on; }
    bool integer_scaling() const { return integer_scaling_; }
    void set_upscaling(bool on);
    bool upscaling() const { return upscaling_; }
    bool set_resolution_scale(int scale);
    int resolution_scale() const { return scale_; }
    // The OpenGL renderer string, for the log and the bug report.
    std::string renderer_name() const;

    // Texture packs: each first flushes and clears the texture cache.
    size_t load_replacements(const std::string& folder);
    void unload_replacements();
    void enable_dump(const std::string& folder);

    const GlStatistics& statistics() const { return statistics_; }
    size_t render_targets() const { return targets_.size(); }

  private:
    struct Batch {
        bool pending = false;
        DrawState state;
        std::array<uint8_t, kPaletteBytes> palette{};
        float clear_alpha = 0;        // the stencil value of a clear batch
        std::vector<float> vertices;  // 11 floats a vertex, colours 0-1
    };
    struct TextureInfo {
        uint32_t gl_name = 0;
        uint32_t width = 0, height = 0;
        bool smooth = false;  // upscaled or replaced: always sampled linearly
        bool upscaled = false;
        std::vector<uint32_t> kept;  // the decoded picture, while it may still be dumped
        std::string name;            // for the texture pack; empty when no pack is in use
    };
    struct BoundTexture {
        uint32_t texture = 0;
        float scale_u = 1, scale_v = 1;
        bool smooth = false;
    };

    // TextureUploader.
    TextureHandle create(const DecodedTexture& texture) override;
    void destroy(TextureHandle texture) override;

    void append(const ScreenVertex* vertices, uint32_t count, std::vector<float>& out) const;
    void batch_triangles(const DrawState& state, const ScreenVertex* vertices, uint32_t count,
                         float clear_alpha);
    void draw_now(uint32_t mode, const DrawState& state, const std::vector<float>& vertices,
                  float clear_alpha);
    void draw_split(uint32_t mode, uint32_t unit, const DrawState& state,
                    const ScreenVertex* vertices, uint32_t count);
    RenderTarget* target_for(const DrawState& state);
    RenderTarget* make_target(uint32_t key, const DrawState& state, std::string& error);
    void destroy_targets();
    // Writes back and destroys the target used longest ago.
    void evict_target();
    void reload(RenderTarget& target);
    void write_back(RenderTarget& target);
    // Draws the target's write-back rectangle averaged into the resolve framebuffer, which is
    // left bound for reading.
    void resolve(const RenderTarget& target);
    void copy_stencil_to_alpha(RenderTarget& target);
    void load_stencil(RenderTarget& target);
    // Writes back the targets whose pictures a texture read from video memory would see.
    void write_back_overlapping(const DrawState& texture);
    // Marks dirty every target whose 512 rows overlap video memory offsets [first, last).
    void mark_dirty(uint64_t first, uint64_t last);
    // Marks dirty every target whose video memory changed since it last matched it.
    void check_guest_stores();
    // The rows after each list compares are the screen's and those drawn or read since; a use
    // that reaches further compares those rows too, and marks the target dirty when the game
    // changed them.
    void reach_rows(RenderTarget& target, int rows);
    BoundTexture texture_for(const DrawState& state, const RenderTarget& drawing,
                             const std::vector<float>& vertices);
    void upscale(TextureInfo& info);
    void dump(TextureInfo& info);
    uint32_t upload_vertices(const std::vector<float>& vertices);
    void apply_state(const DrawState& state, float clear_alpha);
    static bool shades_stencil(const DrawState& state, const std::vector<float>& vertices,
                               float clear_alpha);
    void draw_stencil_bits(const DrawState& state, uint32_t mode, uint32_t first, int count);
    void keep_stored_stencil(uint32_t format);
    void set_draw_uniforms(const DrawState& state, const BoundTexture& texture);
    // One full-viewport triangle through the present, upscale or copy program.
    struct PictureDraw {
        unsigned program = 0;
        uint32_t texture = 0, sampler = 0;
        float uv_max[2] = {1, 1}, texels[2] = {1, 1}, pixels[2] = {1, 1};
        int filter = 0;
        bool to_window = false;    // flipped: the window's row 0 is at its bottom
        uint32_t stencil_bit = 0;  // copy only: sets this stencil bit where the alpha has it
    };
    void draw_picture(const PictureDraw& draw);
    // The render target that holds the shown picture as the display reads it: the same video
    // memory, row length and format. Null, with guest memory brought up to date, when none does.
    const RenderTarget* shown_target(uint32_t address, uint32_t width, uint32_t format);
    bool guest_picture(uint32_t address, uint32_t width, uint32_t format,
                       std::vector<uint8_t>& rgba) const;
    void clear_texture_cache();

    std::unique_ptr<GlContext> context_;
    std::unique_ptr<GlPrograms> programs_;
    std::unique_ptr<TexturePack> pack_;
    TextureCache cache_;
    int scale_ = 1;
    int display_filter_ = 0;
    bool integer_scaling_ = false;
    bool upscaling_ = false;
    bool hidden_ = true;
    uint64_t stamp_ = 0;
    Batch batch_;
    std::vector<float> scratch_;
    std::vector<ScreenVertex> cut_;  // a draw's triangles cut to the guard band
    std::map<uint32_t, RenderTarget> targets_;
    std::unordered_map<TextureHandle, TextureInfo> textures_;
    TextureHandle next_handle_ = 0;
    uint32_t vertex_array_ = 0, vertex_buffer_ = 0;
    uint32_t ring_position_ = 0;
    std::array<uint32_t, 8> draw_samplers_{};
    uint32_t linear_sampler_ = 0, point_sampler_ = 0;
    uint32_t picture_texture_ = 0;     // 480x272, the shown picture straight from guest memory
    uint32_t reload_texture_ = 0;      // 512x512, render targets reloaded from guest memory
    uint32_t empty_vertex_array_ = 0;  // the present triangle needs no attributes
    uint32_t resolve_texture_ = 0, resolve_framebuffer_ = 0;  // 512x512, see resolve()
    uint32_t stencil_framebuffer_ = 0;  // a target's stencil alone, see load_stencil()
    GlStatistics statistics_;
};

// Where a 480:272 picture goes in a client area of W x H, centred.
struct PlacedPicture {
    int x = 0, y = 0, width = 0, height = 0;
};
PlacedPicture place_scaled_picture(int client_width, int client_height, bool integer_scaling);

}  // namespace psp

/*
 * Wires a GL backend into a run and serves it from then on: hotkey changes, title text,
 * presenting, and pictures for screenshots. The caller of start_gpu_renderer owns the backend
 * while the GE gets a raw pointer to it, so the backend has to outlive the GE's use of it.
 * Presenting and reading back both take the frame buffer address, width and format from
 * display_state() at the moment of the call, so they follow what the display shows right then.
 */
#include "app/gpu_renderer.h"

#include <cstdio>

#include "app/log.h"
#include "formats/png_writer.h"
#include "gpu/display.h"
#include "gpu/ge.h"

namespace psp {

std::unique_ptr<GlBackend> start_gpu_renderer(GameWindow& window, Ge& ge, const Settings& settings,
                                              const CommandLineOptions& options,
                                              const std::filesystem::path& textures) {
    if (options.software) return nullptr;
    auto gl = std::make_unique<GlBackend>();
    std::string error;
    // A failure here leaves `ge` and `window` untouched, since both are changed only at the very
    // end. The unique_ptr frees the half-made backend on return.
    if (!gl->create(window.window, options.res_scale, options.hidden, error)) {
        std::fprintf(stderr, "[gl] disabled (%s), using software GE\n", error.c_str());
        return nullptr;
    }
    set_gpu_name(gl->renderer_name());
    gl->set_display_filter(options.filter);
    gl->set_integer_scaling(settings.integer);
    gl->set_upscaling(settings.upscale);
    if (settings.textures) {
        // A count of zero is passed over silently at startup, while the hotkey below prints its
        // count even when it is zero.
        const size_t count = gl->load_replacements(textures.string());
        if (count != 0) {
            std::printf("[textures] %zu replacements in %s\n", count, textures.c_str());
        }
    }
    if (options.dump_textures) gl->enable_dump(textures.string());
    // Attached last, so the GE first meets a backend that already has its filter, scaling and
    // replacements.
    ge.attach_backend(gl.get());
    window.gpu_backend = true;
    return gl;
}

bool apply_gpu_requests(GlBackend& gl, WindowRequests& r, Settings& settings,
                        const std::filesystem::path& textures) {
    bool changed = false;
    if (r.cycle_resolution) {
        // Steps 1, 2, 3, 4 and back to 1: 2 % 4 + 1 gives 3, and 4 % 4 + 1 gives 1. The setting is
        // then read back from the backend, so what is stored is the scale in effect.
        gl.set_resolution_scale(gl.resolution_scale() % 4 + 1);
        settings.res_scale = gl.resolution_scale();
        changed = true;
    }
    if (r.cycle_filter) {
        // Filters count from 0, unlike the scale, so the sum is taken first: 3 becomes (3 + 1) % 4
        // = 0.
        gl.set_display_filter((gl.display_filter() + 1) % 4);
        settings.filter = gl.display_filter();
        changed = true;
    }
    if (r.toggle_integer_scaling) {
        settings.integer = !settings.integer;
        gl.set_integer_scaling(settings.integer);
        changed = true;
    }
    if (r.toggle_sharper_textures) {
        settings.upscale = !settings.upscale;
        gl.set_upscaling(settings.upscale);
        changed = true;
    }
    if (r.toggle_textures) {
        settings.textures = !settings.textures;
        // Switching on loads from the folder again, because switching off has unloaded the
        // replacements.
        if (settings.textures) {
            const size_t count = gl.load_replacements(textures.string());
            std::printf("[textures] on, %zu replacements in %s\n", count, textures.c_str());
        } else {
            gl.unload_replacements();
        }
        changed = true;
    }
    // Cleared whether or not they were set; a request left standing would be applied again on the
    // next call.
    r.cycle_resolution = r.cycle_filter = r.toggle_integer_scaling = false;
    r.toggle_sharper_textures = r.toggle_textures = false;
    return changed;
}

std::string gpu_title_tag(const GlBackend& gl) {
    static constexpr const char* suffixes[4] = {"", " sharp", " pixels", " CRT"};
    // The filter indexes the table directly, so it must stay within 0 to 3. Scale 2 with filter 3
    // gives "GL 2x CRT".
    return "GL " + std::to_string(gl.resolution_scale()) + "x" + suffixes[gl.display_filter()];
}

void present_gpu(GlBackend& gl) {
    const DisplayState& d = display_state();
    gl.present(d.frame_buffer, d.buffer_width, d.pixel_format);
}

std::vector<uint8_t> shown_picture(GlBackend* gl, int& width, int& height) {
    const DisplayState& d = display_state();
    std::vector<uint8_t> rgba;
    // Without a picture of its own the backend leaves it to the display's.
    if (gl &&
        gl->read_picture(d.frame_buffer, d.buffer_width, d.pixel_format, width, height, rgba)) {
        return rgba;
    }
    // Replaces whatever size the caller passed in, so the size always matches the fallback picture
    // returned below.
    width = kDisplayWidth;
    height = kDisplayHeight;
    return display_picture_rgba();
}

bool gpu_screenshot(GlBackend& gl, const std::filesystem::path& path, std::error_code* error) {
    int width = 0, height = 0;
    // The PNG takes its size from this call, so it stays correct when the read-back fails and the
    // display's own picture is used.
    const std::vector<uint8_t> rgba = shown_picture(&gl, width, height);
    return write_png_file(path, width, height, rgba.data(), error);
}

}  // namespace psp

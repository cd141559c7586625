#pragma once
// The GPU renderer's part in a run: its start from the settings and options, the hotkeys that
// change it, and the title tag, present and pictures the frame loop takes from it.

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/command_line.h"
#include "app/window.h"
#include "gpu/gl/gl_backend.h"
#include "settings/settings.h"

namespace psp {

class Ge;

// Null when the run uses the software renderer, or when the GPU renderer cannot start; then
// "[gl] disabled (<reason>), using software GE" goes to standard error. Otherwise the backend is
// set up from the settings, attached to `ge`, and the window presents through it.
std::unique_ptr<GlBackend> start_gpu_renderer(GameWindow& window, Ge& ge, const Settings& settings,
                                              const CommandLineOptions& options,
                                              const std::filesystem::path& textures);

// F5 to F9 on the backend and in the settings; true when anything changed. Every request is
// cleared.
bool apply_gpu_requests(GlBackend& gl, WindowRequests& requests, Settings& settings,
                        const std::filesystem::path& textures);

// "GL 2x" and the filter's suffix, for the window title.
std::string gpu_title_tag(const GlBackend& gl);

// The shown frame buffer of the display state, through the backend.
void present_gpu(GlBackend& gl);
// The shown picture as RGBA: the backend's read-back when it has one (`gl` may be null), else
// the display's 480x272 picture.
std::vector<uint8_t> shown_picture(GlBackend* gl, int& width, int& height);
// The picture the backend shows, as a PNG; false, with `error` set when given, when nothing was
// written.
bool gpu_screenshot(GlBackend& gl, const std::filesystem::path& path, std::error_code* error);

}  // namespace psp

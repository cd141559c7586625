#pragma once
// The OpenGL 3.3 core context the GPU renderer draws with, made through SDL, and the compiling
// of its shader programs. TESSARA_GL_FAIL=context or =shader makes the step fail on purpose, so
// that the fall-back to the software GE can be tried on any machine.

#include <SDL.h>

#include <memory>
#include <string>

namespace psp {

class GlContext {
  public:
    // Draws into `window` (made with SDL_WINDOW_OPENGL) unless `hidden` or it is null; then into
    // a hidden window of its own. Null with `error` filled when no 3.3 core context can be made.
    static std::unique_ptr<GlContext> create(SDL_Window* window, bool hidden, std::string& error);
    ~GlContext();
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    bool presents() const { return !own_window_; }
    void make_current() const;
    void swap() const;
    // The window's size in framebuffer pixels.
    void drawable_size(int& width, int& height) const;

  private:
    GlContext() = default;

    SDL_Window* window_ = nullptr;
    bool own_window_ = false;
    bool video_started_ = false;  // SDL's video was started for this context
    SDL_GLContext context_ = nullptr;
};

// The OpenGL renderer's name from a short-lived hidden context, for the start-up lines that are
// written before any window exists; empty when no context can be made.
std::string probe_renderer_name();

// A linked program of one vertex and one fragment shader, or 0 with `error` set to
// "shader compile failed: <log>" or "shader link failed: <log>".
unsigned compile_program(const char* vertex_source, const char* fragment_source,
                         std::string& error);

}  // namespace psp

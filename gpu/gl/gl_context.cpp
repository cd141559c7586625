/*
 * Sets up and tears down an OpenGL context through SDL, and builds shader programs in whichever
 * context is current. Creation fills one object step by step; an early return destroys it half
 * filled, and the destructor releases just what its pointers and flags say was acquired. Shader
 * compiling needs a current context, so creation must come first. Failures come back as null or 0
 * with a message in `error`, which success leaves untouched.
 */
#include "gpu/gl/gl_context.h"

#include <dlfcn.h>
#include <epoxy/gl.h>
#include <link.h>

#include <cstdlib>
#include <string_view>

namespace psp {
namespace {

// Matches the whole value exactly, so one setting fails one kind of step; an unset variable
// refuses nothing.
bool refused(std::string_view step) {
    const char* value = std::getenv("TESSARA_GL_FAIL");
    return value && step == value;
}

// The info log of a shader or a program, without its trailing line break.
template <class GetLength, class GetLog>
std::string info_log(GLuint object, GetLength get_length, GetLog get_log) {
    GLint length = 0;
    get_length(object, GL_INFO_LOG_LENGTH, &length);
    // The reported length counts the terminating null. A log of "bad\n" reports 5, and the loop
    // below strips the null and the line break to leave 3 characters.
    std::string log(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) get_log(object, length, nullptr, log.data());
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
}

GLuint compile_shader(GLenum kind, const char* source, std::string& error) {
    if (refused("shader")) {
        error = "shader compile failed: refused by TESSARA_GL_FAIL";
        return 0;
    }
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        // The log has to be read before the shader is deleted.
        error = "shader compile failed: " + info_log(shader, glGetShaderiv, glGetShaderInfoLog);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Keeps every library loaded now (the OpenGL driver among them) until the process ends. SDL
// unloads the driver when its video stops, which leaves the driver's last allocations unreachable
// and gains nothing at the end of a run.
void pin_loaded_libraries() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            // The main program is listed with an empty name and needs no pinning.
            if (info->dlpi_name && info->dlpi_name[0] != '\0') {
                // RTLD_NOLOAD loads nothing new; it only lets RTLD_NODELETE be added to a library
                // already present.
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
            return 0;
        },
        nullptr);
}

}  // namespace

std::unique_ptr<GlContext> GlContext::create(SDL_Window* window, bool hidden, std::string& error) {
    std::unique_ptr<GlContext> gl(new GlContext);
    // Video that is already running belongs to someone else, so the flag stays false and the
    // destructor leaves it up.
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            error = std::string("SDL_GL_CreateContext failed (") + SDL_GetError() + ")";
            return nullptr;
        }
        gl->video_started_ = true;
    }
    // SDL reads these when it creates a window or context, so they must be set before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    if (hidden || !window) {
        gl->window_ =
            SDL_CreateWindow("Tessara", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        gl->own_window_ = true;
    } else {
        gl->window_ = window;
    }
    if (refused("context")) {
        error = "SDL_GL_CreateContext failed (refused by TESSARA_GL_FAIL)";
        return nullptr;
    }
    if (!gl->window_) {
        error = std::string("SDL_GL_CreateContext failed (") + SDL_GetError() + ")";
        return nullptr;
    }
    gl->context_ = SDL_GL_CreateContext(gl->window_);
    if (!gl->context_) {
        error = std::string("SDL_GL_CreateContext failed (") + SDL_GetError() + ")";
        return nullptr;
    }
    // The version queries, glGetString and the swap interval below all act on the current context.
    gl->make_current();
    pin_loaded_libraries();
    // epoxy reports major * 10 + minor, so 3.3 is 33; the second test turns away OpenGL ES.
    if (epoxy_gl_version() < 33 || epoxy_is_desktop_gl() == 0) {
        const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        error = std::string("OpenGL 3.3 core not available (") + (version ? version : "none") + ")";
        return nullptr;
    }
    // Pacing is the frame loop's job.
    SDL_GL_SetSwapInterval(0);
    return gl;
}

GlContext::~GlContext() {
    // Reverse order of creation: the context goes before its window, and the window before video
    // stops.
    if (context_) SDL_GL_DeleteContext(context_);
    if (own_window_ && window_) SDL_DestroyWindow(window_);
    if (video_started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void GlContext::make_current() const {
    SDL_GL_MakeCurrent(window_, context_);
}

void GlContext::swap() const {
    SDL_GL_SwapWindow(window_);
}

void GlContext::drawable_size(int& width, int& height) const {
    SDL_GL_GetDrawableSize(window_, &width, &height);
}

std::string probe_renderer_name() {
    std::string error;
    // Creation makes the new context current, so a caller with its own must make that current
    // again afterwards.
    const std::unique_ptr<GlContext> gl = GlContext::create(nullptr, true, error);
    if (!gl) return {};
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // The name is copied into the returned string before `gl` is destroyed.
    return name ? name : "";
}

unsigned compile_program(const char* vertex_source, const char* fragment_source,
                         std::string& error) {
    const GLuint vertex = compile_shader(GL_VERTEX_SHADER, vertex_source, error);
    if (!vertex) return 0;
    const GLuint fragment = compile_shader(GL_FRAGMENT_SHADER, fragment_source, error);
    if (!fragment) {
        glDeleteShader(vertex);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // Attached shaders are only marked for deletion here; OpenGL frees them along with the
    // program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        error = "shader link failed: " + info_log(program, glGetProgramiv, glGetProgramInfoLog);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

}  // namespace psp

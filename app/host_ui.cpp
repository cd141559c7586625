/*
 * Keeps the run in order while a host dialog is open, and builds the crash message.
 * install_dialog_host registers three callbacks, which reach the run through the file-level
 * pointers that the two setters fill in. Those pointers are borrowed, so they must be reset to
 * null before the watchdog or window goes away; the callbacks check for null and then do less.
 */
#include "app/host_ui.h"

#include <SDL.h>

#include <utility>

#include "app/present.h"
#include "app/window.h"
#include "diag/watchdog.h"
#include "ui/qt_host.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <SDL_syswm.h>

namespace psp {
namespace {

Watchdog* g_watchdog = nullptr;
GameWindow* g_window = nullptr;
std::function<void()> g_present;

void dialog_notice(bool open) {
    // The watchdog hears of both opening and closing; the input reset below belongs to closing
    // alone.
    if (g_watchdog) g_watchdog->dialog_open(open);
    if (open) return;
    // The key or button that closed the dialog must not reach the game.
    key_state().fill(0);
    window_requests().pad_rest = true;
}

void pump_sdl() {
    SDL_PumpEvents();
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_GameControllerUpdate();
    SDL_Event event;
    // Polling empties the queue, so events not handled here are lost to the frame loop. Both kinds
    // of close are therefore kept as a quit request.
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) window_requests().quit = true;
        if (event.type != SDL_WINDOWEVENT) continue;
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) window_requests().quit = true;
        if (event.window.event != SDL_WINDOWEVENT_EXPOSED || !g_window || g_window->hidden)
            continue;
        // The callback takes precedence. Without one, a window that presents through the GPU
        // backend is left as it is, because the software picture is not drawn into it.
        if (g_present) {
            g_present();
        } else if (!g_window->gpu_backend) {
            present_software(*g_window);
        }
    }
}

uintptr_t game_window_id() {
    if (!g_window || g_window->hidden) return 0;
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo reads the version from the struct, so it has to be filled in before the
    // call.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(g_window->window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return static_cast<uintptr_t>(info.info.x11.window);
}

}  // namespace

void install_dialog_host() {
    set_dialog_host({dialog_notice, pump_sdl, game_window_id});
}

void set_dialog_watchdog(Watchdog* watchdog) {
    g_watchdog = watchdog;
}

void set_dialog_window(GameWindow* window, std::function<void()> present) {
    g_window = window;
    g_present = std::move(present);
}

std::string crash_message_text(bool turkish, const std::filesystem::path& folder) {
    if (turkish) {
        return "Tessara beklenmedik şekilde durdu.\n\nNerede durduğu Tessara klasöründeki "
               "tessara.log dosyasında yazıyor:\n" +
               folder.string() + "\n\nLütfen ne yaptığınızı anlatarak bu dosyayı gönderin.";
    }
    return "Tessara stopped unexpectedly.\n\ntessara.log in the Tessara folder says where:\n" +
           folder.string() + "\n\nPlease send it with a description of what you were doing.";
}

std::function<void()> crash_message_callback(bool turkish, const std::filesystem::path& folder) {
    // The text is built now and captured by value, so the callback has no path or language left to
    // work out when it runs.
    return [text = crash_message_text(turkish, folder)] {
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Tessara", text.c_str(), nullptr);
    };
}

}  // namespace psp

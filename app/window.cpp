/*
 * Creates and drives the SDL game window, and turns its events into requests and key states that
 * other code reads. Events go from pump_window_events through handle_window_event to key_down and
 * key_up, which fill two process-wide objects: the window requests and the key table. Most hotkeys
 * only leave a request there, while fullscreen is switched at once. The video driver has to be
 * chosen before SDL's video starts, and create_game_window keeps that order through init_video.
 * The window starts hidden, so a caller can place and size it before show_game_window.
 */
#include "app/window.h"

#include <cstdlib>

#include "app/keys.h"
#include "app/present.h"
#include "gpu/display.h"

namespace psp {
namespace {

// A variable that is set but empty counts as not set.
bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

constexpr const char* kWindowAdvice =
    "Start Tessara in a desktop session, or add --hidden to run without a window.";

// Fills `error` when it returns false. The check for a display comes before SDL is touched, so a
// shown run without one gets advice the user can act on rather than SDL's own message.
// SDL_VIDEODRIVER passes the check too, since a driver named there may need neither display
// variable.
bool init_video(bool hidden, std::string& error) {
    if (!hidden && !is_set("DISPLAY") && !is_set("WAYLAND_DISPLAY") && !is_set("SDL_VIDEODRIVER")) {
        error = std::string(
                    "There is no display to show the game window on (neither DISPLAY "
                    "nor WAYLAND_DISPLAY is set).\n") +
                kWindowAdvice;
        return false;
    }
    choose_video_driver(hidden);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    error = std::string("SDL_InitSubSystem failed (") + SDL_GetError() + ")";
    if (!hidden) error = "The game window cannot be opened: " + error + ".\n" + kWindowAdvice;
    return false;
}

bool is_volume_up(int key) {
    return key == vk::kNumPlus || key == vk::kPlus;
}
bool is_volume_down(int key) {
    return key == vk::kNumMinus || key == vk::kMinus;
}

// The request a first key-down of a hotkey sets.
void set_hotkey_request(WindowRequests& r, int key) {
    // Most cases raise a flag, so two presses before it is read count as one. Pause flips its
    // state directly, and the volume step adds up: two presses of plus and one of minus leave +10.
    // The function keys are counted from F1, so kF1 + 4 is F5 and kF1 + 9 is F10.
    switch (key) {
        case 'M':
            r.toggle_mute = true;
            break;
        case 'P':
            r.paused = !r.paused;
            break;
        case vk::kF1:
            r.controls_dialog = true;
            break;
        case vk::kF1 + 4:
            r.cycle_resolution = true;
            break;
        case vk::kF1 + 5:
            r.cycle_filter = true;
            break;
        case vk::kF1 + 6:
            r.toggle_textures = true;
            break;
        case vk::kF1 + 7:
            r.toggle_integer_scaling = true;
            break;
        case vk::kF1 + 8:
            r.toggle_sharper_textures = true;
            break;
        case vk::kF1 + 9:
            r.save_report = true;
            break;
        case vk::kF12:
            r.screenshot = true;
            break;
        default:
            if (is_volume_up(key)) r.volume_step += 10;
            if (is_volume_down(key)) r.volume_step -= 10;
            break;
    }
}

}  // namespace

// Without a Wayland session SDL's Wayland driver is skipped (it only complains). A hidden run
// falls back to SDL's offscreen video, so it needs no display at all; a shown run never does,
// since a game nobody can see is no use. A driver the user named in SDL_VIDEODRIVER wins.
void choose_video_driver(bool hidden) {
    if (is_set("WAYLAND_DISPLAY")) return;
    if (is_set("DISPLAY")) {
        // SDL tries the names from left to right. A later call replaces the hint, so a shown
        // window gets plain x11 even after a probe that used the hidden list.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, hidden ? "x11,offscreen,dummy" : "x11");
    } else {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen,dummy");
    }
}

WindowRequests& window_requests() {
    static WindowRequests requests;
    return requests;
}

KeyStateTable& key_state() {
    static KeyStateTable keys{};
    return keys;
}

// Updates the requests and the key table for one key-down. It has no window to work on, so a
// fullscreen switch is returned for the caller to carry out. Quitting is checked before the repeat
// test and therefore also works from a held key; everything after that test happens once per
// press, so a held plus key raises the volume by one step only.
KeyAction key_down(WindowRequests& requests, KeyStateTable& keys, int virtual_key, bool repeat,
                   bool alt_held) {
    if (virtual_key == vk::kEscape || (virtual_key == vk::kF4 && alt_held)) requests.quit = true;
    // A held F11 would otherwise flip between fullscreen and window with every repeat.
    if (repeat) return KeyAction::None;
    // Returns before the table is written, so the Enter of Alt+Enter is not recorded as a held
    // key.
    if (virtual_key == vk::kF11 || (virtual_key == vk::kEnter && alt_held)) {
        return KeyAction::ToggleFullscreen;
    }
    // Only codes 1 to 255 are used as an index into the table; 0 and anything outside that range
    // are dropped here and in key_up alike.
    if (virtual_key <= 0 || virtual_key >= 256) return KeyAction::None;
    keys[virtual_key] = 1;
    set_hotkey_request(requests, virtual_key);
    return KeyAction::None;
}

void key_up(KeyStateTable& keys, int virtual_key) {
    if (virtual_key > 0 && virtual_key < 256) keys[virtual_key] = 0;
}

// Goes from the dependent object to its owner: destroying a renderer also frees its textures, so
// the texture has to go before it, and the window last. Members that were never created are null
// and skipped.
GameWindow::~GameWindow() {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    // SDL's video stays up until the process ends: quitting it unloads the X libraries, which
    // would strand what they still hold (and a later window would load them all again).
    if (window) SDL_DestroyWindow(window);
}

// Returns null with `error` filled if video or the window fails. The OpenGL flag has to be given
// at creation, which is why the caller decides on the renderer first.
std::unique_ptr<GameWindow> create_game_window(int scale, bool hidden, std::string& error,
                                               bool opengl) {
    if (!init_video(hidden, error)) return nullptr;
    auto game = std::make_unique<GameWindow>();
    game->hidden = hidden;
    game->picture.assign(kPictureBytes, 0);
    game->window = SDL_CreateWindow(
        "Tessara", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kDisplayWidth * scale,
        kDisplayHeight * scale,
        SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | (opengl ? SDL_WINDOW_OPENGL : 0));
    if (!game->window) {
        error = std::string("SDL_CreateWindow failed (") + SDL_GetError() + ")";
        return nullptr;
    }
    return game;
}

void show_game_window(GameWindow& window) {
    SDL_ShowWindow(window.window);
    SDL_RaiseWindow(window.window);
}

// Expects tightly packed rows of four bytes per pixel in the order R, G, B, A, thus width * height
// * 4 bytes in all. If the surface cannot be made, the window keeps the icon it had.
void set_window_icon(GameWindow& game, const IconPicture& icon) {
    // SDL copies the pixels; the surface only lends them for the call.
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(icon.rgba.data()), icon.width,
                                           icon.height, 32, icon.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!surface) return;
    SDL_SetWindowIcon(game.window, surface);
    SDL_FreeSurface(surface);
}

// Fullscreen here is a borderless window as large as the display it is on, not SDL's own
// fullscreen mode. The shared `fullscreen` request records the current state and picks the
// direction, so it must change only together with the window. The placement is saved before
// anything is altered, because the way back relies on it alone.
void toggle_fullscreen(GameWindow& game) {
    WindowRequests& requests = window_requests();
    SDL_Window* w = game.window;
    if (!requests.fullscreen) {
        WindowPlacement& saved = game.saved;
        SDL_GetWindowPosition(w, &saved.x, &saved.y);
        SDL_GetWindowSize(w, &saved.width, &saved.height);
        saved.maximised = (SDL_GetWindowFlags(w) & SDL_WINDOW_MAXIMIZED) != 0;
        int display = SDL_GetWindowDisplayIndex(w);
        SDL_Rect bounds{0, 0, 0, 0};
        // If the window's display cannot be determined, the first display is used.
        if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) {
            SDL_GetDisplayBounds(0, &bounds);
        }
        // The maximised state is left first, so that the size and position below apply to a normal
        // window.
        if (saved.maximised) SDL_RestoreWindow(w);
        SDL_SetWindowBordered(w, SDL_FALSE);
        SDL_SetWindowResizable(w, SDL_FALSE);
        SDL_SetWindowSize(w, bounds.w, bounds.h);
        SDL_SetWindowPosition(w, bounds.x, bounds.y);
        requests.fullscreen = true;
    } else {
        const WindowPlacement& saved = game.saved;
        SDL_SetWindowBordered(w, SDL_TRUE);
        SDL_SetWindowResizable(w, SDL_TRUE);
        SDL_SetWindowSize(w, saved.width, saved.height);
        SDL_SetWindowPosition(w, saved.x, saved.y);
        // Maximising comes last; the calls above would otherwise resize and move a window that is
        // already maximised.
        if (saved.maximised) SDL_MaximizeWindow(w);
        requests.fullscreen = false;
    }
}

// Gives left, top, right and bottom rather than a size: a 960 by 544 window at 100, 50 yields 100,
// 50, 1060, 594. While fullscreen it describes the whole display, so callers who want the windowed
// rectangle switch back first.
std::array<int, 4> window_rectangle(const GameWindow& game) {
    int x = 0, y = 0, width = 0, height = 0;
    SDL_GetWindowPosition(game.window, &x, &y);
    SDL_GetWindowSize(game.window, &width, &height);
    return {x, y, x + width, y + height};
}

void handle_window_event(GameWindow& game, const SDL_Event& event) {
    WindowRequests& requests = window_requests();
    switch (event.type) {
        case SDL_QUIT:
            requests.quit = true;
            break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    // Keys released from now on may be reported to another window, so all are let
                    // go here; otherwise one could stay held in the table.
                    key_state().fill(0);
                    break;
                case SDL_WINDOWEVENT_EXPOSED:
                    // Only the software picture is redrawn on exposure; with a GPU backend the
                    // window is left to that renderer.
                    if (!game.hidden && !game.gpu_backend) present_software(game);
                    break;
                case SDL_WINDOWEVENT_CLOSE:
                    requests.quit = true;
                    break;
                default:
                    break;
            }
            break;
        case SDL_KEYDOWN: {
            const SDL_Keysym& key = event.key.keysym;
            const bool alt = (key.mod & KMOD_ALT) != 0;
            if (key_down(requests, key_state(), virtual_key(key.sym, key.scancode),
                         event.key.repeat != 0, alt) == KeyAction::ToggleFullscreen) {
                toggle_fullscreen(game);
            }
            break;
        }
        case SDL_KEYUP:
            key_up(key_state(), virtual_key(event.key.keysym.sym, event.key.keysym.scancode));
            break;
        default:
            break;
    }
}

// Empties the whole queue and returns without waiting when there is nothing in it.
void pump_window_events(GameWindow& game) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) handle_window_event(game, event);
}

bool is_foreground(const GameWindow& game) {
    return (SDL_GetWindowFlags(game.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

void set_window_title(GameWindow& game, const std::string& title) {
    SDL_SetWindowTitle(game.window, title.c_str());
}

}  // namespace psp

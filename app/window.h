#pragma once
// The game window: an SDL window, its events, the host key state and the hotkey requests.

#include <SDL.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/icon.h"

namespace psp {

// Written by the event handling, read and cleared by the frame loop.
struct WindowRequests {
    bool quit = false;
    bool fullscreen = false;  // the window is fullscreen now
    bool paused = false;
    bool toggle_mute = false;
    int32_t volume_step = 0;
    bool cycle_resolution = false;
    bool cycle_filter = false;
    bool toggle_textures = false;
    bool toggle_integer_scaling = false;
    bool toggle_sharper_textures = false;
    bool save_report = false;
    bool screenshot = false;
    bool controls_dialog = false;
    bool pad_rest = false;  // pad input ignored until the pad is back at rest
};
WindowRequests& window_requests();

// One byte per virtual key: 1 while the key is held in the game window.
using KeyStateTable = std::array<uint8_t, 256>;
KeyStateTable& key_state();

enum class KeyAction { None, ToggleFullscreen };

// A key going down in the game window. Auto-repeats change nothing (a held M toggles once).
KeyAction key_down(WindowRequests& requests, KeyStateTable& keys, int virtual_key, bool repeat,
                   bool alt_held);
void key_up(KeyStateTable& keys, int virtual_key);

struct WindowPlacement {
    int x = 0, y = 0, width = 0, height = 0;
    bool maximised = false;
};

struct GameWindow {
    SDL_Window* window = nullptr;
    // Made at the first software present, so a hidden run never has one.
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    bool hidden = false;
    bool gpu_backend = false;  // a GPU renderer presents instead of the software path
    WindowPlacement saved;     // where the window was before going fullscreen
    // The software picture: 480 x 272 pixels of blue, green, red, 255.
    std::vector<uint8_t> picture;

    GameWindow() = default;
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;
    ~GameWindow();
};

// Sets SDL's video driver order for a hidden or a shown run (nothing when the user chose one).
void choose_video_driver(bool hidden);

// A window "Tessara" whose client area is (480 x scale) by (272 x scale), not shown yet. Where
// there is no display at all a hidden run's window lives on SDL's offscreen video; a shown run
// fails then, with a text that says so and suggests --hidden. Null with `error` filled when no
// window can be made. `opengl` makes it one the GPU renderer can draw into.
std::unique_ptr<GameWindow> create_game_window(int scale, bool hidden, std::string& error,
                                               bool opengl = false);

void show_game_window(GameWindow& window);
void set_window_icon(GameWindow& window, const IconPicture& icon);
// Borderless over the whole monitor that holds the window, and back to the saved placement.
void toggle_fullscreen(GameWindow& window);
// The window's rectangle in screen coordinates: left, top, right, bottom.
std::array<int, 4> window_rectangle(const GameWindow& window);

// The window procedure for one event.
void handle_window_event(GameWindow& window, const SDL_Event& event);
// Takes every waiting event and handles it.
void pump_window_events(GameWindow& window);
// Whether the game window has the keyboard focus.
bool is_foreground(const GameWindow& window);
void set_window_title(GameWindow& window, const std::string& title);

}  // namespace psp

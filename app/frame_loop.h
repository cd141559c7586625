#pragma once
// The frame loop: once per host frame it handles the window, samples the controls, runs the guest
// for one vertical-blank period, takes screenshots, presents and paces itself to 59.94 frames per
// second.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "app/command_line.h"
#include "app/window.h"
#include "input/bindings.h"
#include "kernel/kernel.h"
#include "settings/settings.h"

namespace psp {

inline constexpr double kFramePeriod = 1.0 / 59.94;  // 0.016683350016683352 s
inline constexpr uint64_t kSliceMicros = hle::kVblankPeriodUs;

enum class LoopEnd { Quit, Stopped, FrameLimit, AllWaiting };

struct FrameLoopConfig {
    bool hidden = false;
    bool fast = false;
    bool muted = false;
    uint64_t start_vblank = 0;
    uint64_t stop_after = 0;  // 0 = never
    std::vector<ScheduledShot> shots;
    std::vector<ScheduledPress> presses;
    std::filesystem::path shot_folder;  // where F12 screenshots go
};
FrameLoopConfig frame_loop_config(const CommandLineOptions& options,
                                  std::filesystem::path shot_folder);

// What the loop drives; run_slice is required, the rest may be empty until their subsystems
// exist.
struct FrameLoopHooks {
    std::function<hle::SliceResult()> run_slice;
    // The thread dump for the report of a game whose threads all wait forever.
    std::function<std::string()> thread_dump;
    std::function<void(InputSample&)> poll_pads;
    std::function<void(uint32_t buttons, uint8_t stick_x, uint8_t stick_y)> publish_controls;
    std::function<void()> frame_started;
    std::function<void()> frame_finished;
    std::function<bool(uint64_t frames_shown, uint64_t limit)> check_picture;  // true: stuck
    std::function<void(bool muted, int volume)> mix_sound;
    std::function<void()> controls_dialog;
    std::function<void()> save_report;
    std::function<void(const Settings&)> save_settings;
    // The GPU renderer, when one runs: F5 to F9 (true when the settings changed), the title's
    // renderer tag, the present and the screenshot. Empty for the software path.
    std::function<bool(WindowRequests&, Settings&)> renderer_requests;
    std::function<std::string()> renderer_tag;
    std::function<void()> present;
    std::function<bool(const std::filesystem::path&, std::error_code*)> screenshot;
};

struct LoopOutcome {
    LoopEnd end = LoopEnd::Quit;
    uint64_t vblank_count = 0;
};

LoopOutcome run_frame_loop(GameWindow& window, Settings& settings, const BindingTable& bindings,
                           const FrameLoopConfig& config, const FrameLoopHooks& hooks);

// --- pieces of a frame ----------------------------------------------------------------------

// The bits of every --press whose vblanks include `vblank`.
uint32_t scheduled_buttons(std::span<const ScheduledPress> presses, uint64_t vblank);

int step_volume(int volume, int step);

// The first "tessara_shot_%03d.png" in `folder` from `counter` on that does not exist yet; the
// counter moves past it. None when the folder cannot be checked.
std::optional<std::filesystem::path> next_shot_path(const std::filesystem::path& folder,
                                                    int& counter);
// Writes the shown picture as a PNG; false when nothing was written, with the reason in
// `error` when given.
bool take_screenshot(const std::filesystem::path& path, std::error_code* error = nullptr);

struct TitleState {
    uint64_t fps = 0;
    int volume = 100;
    bool muted = false;
    bool paused = false;
    bool stuck = false;
    bool fast_forward = false;
    std::string renderer = "SW";  // "GL 2x sharp" with the GPU renderer
};
std::string window_title(const TitleState& state);

// Frame pacing: the time to wait for, in seconds since the loop started.
class Pacer {
  public:
    // Returns the target to wait until, or none when the loop should not wait.
    std::optional<double> next(double now, bool paused, bool fast_forward);

  private:
    double target_ = 0;
};

// Sleeps 1 ms at a time while more than 2 ms remain, then watches the clock.
void wait_until(double target, const std::function<double()>& elapsed);

// The controls of one frame: the keyboard and pads unless the run is hidden or the window is in
// the background, with pad rest applied.
struct Controls {
    uint32_t buttons = 0;
    uint8_t stick_x = 128;
    uint8_t stick_y = 128;
};
Controls sample_controls(const BindingTable& bindings, const KeyStateTable& keys, bool use_input,
                         InputSample sample, bool& pad_rest);

}  // namespace psp

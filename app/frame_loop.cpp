/*
 * Drives the program one host frame at a time. Each pass pumps window events into the shared
 * request record, acts on what it finds there, runs the guest for one slice unless paused, then
 * takes shots, presents, waits and refreshes the title. Requests are one-shot flags that the pass
 * clears when it handles them, apart from states such as paused. The vblank count rises only with
 * a finished slice, and shots, presses and the frame limit are measured against it.
 */
#include "app/frame_loop.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <system_error>
#include <thread>

#include "app/present.h"
#include "formats/png_writer.h"
#include "gpu/display.h"

namespace psp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kStuckPictureLimit = 600;

// The loop's own state between passes.
struct LoopState {
    // Starts at config.start_vblank and is absolute, not a count of slices run: a start of 40 with
    // stop_after 42 runs two slices.
    uint64_t vblank_count = 0;
    int shot_counter = 1;
    Pacer pacer;
    bool muted = false;
    bool was_paused = false;
    bool stuck = false;
    bool fast_forward = false;
    bool title_changed = true;
    uint64_t fps = 0;
    uint64_t frames_at_last_update = 0;
    double last_fps_update = 0;
};

// Keeps references to everything but its own state, so the window, settings, bindings, config and
// hooks must outlive it.
class Frame {
  public:
    Frame(GameWindow& window, Settings& settings, const BindingTable& bindings,
          const FrameLoopConfig& config, const FrameLoopHooks& hooks)
        : window_(window),
          settings_(settings),
          bindings_(bindings),
          config_(config),
          hooks_(hooks),
          start_(Clock::now()) {
        state_.vblank_count = config.start_vblank;
        state_.muted = config.muted;
        // The display's frame count may already be above zero; taking it as the base keeps earlier
        // frames out of the first fps figure.
        state_.frames_at_last_update = display_state().frames_shown;
    }

    // One pass; an end when the loop is over.
    std::optional<LoopEnd> pass() {
        WindowRequests& requests = window_requests();
        pump_window_events(window_);
        if (requests.quit) return LoopEnd::Quit;
        apply_requests(requests);
        if (!requests.paused) {
            if (std::optional<LoopEnd> end = run_guest(requests)) return end;
            take_scheduled_shots();
        }
        if (requests.screenshot) {
            requests.screenshot = false;
            save_numbered_shot();
        }
        if (requests.controls_dialog) {
            requests.controls_dialog = false;
            if (hooks_.controls_dialog) {
                hooks_.controls_dialog();
                save_settings();
            }
        }
        if (requests.save_report) {
            requests.save_report = false;
            if (hooks_.save_report) hooks_.save_report();
        }
        present();
        // Tested after presenting, so the last frame is presented too, and after a slice, so a
        // limit at or below the start value still lets one slice run.
        if (!requests.paused && config_.stop_after != 0 &&
            state_.vblank_count >= config_.stop_after) {
            return LoopEnd::FrameLimit;
        }
        pace(requests.paused);
        update_fps();
        update_title(requests.paused);
        if (requests.quit) return LoopEnd::Quit;
        return std::nullopt;
    }

    uint64_t vblank_count() const { return state_.vblank_count; }

  private:
    double elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    // A hidden run can still change settings_ in memory, but nothing is handed on to be stored.
    void save_settings() {
        if (!config_.hidden && hooks_.save_settings) hooks_.save_settings(settings_);
    }

    // The requests that the window's keys set.
    void apply_requests(WindowRequests& requests) {
        if (requests.paused != state_.was_paused) {
            state_.was_paused = requests.paused;
            state_.title_changed = true;
        }
        if (requests.toggle_mute) {
            requests.toggle_mute = false;
            state_.muted = !state_.muted;  // for this run only
            state_.title_changed = true;
        }
        if (requests.volume_step != 0) {
            settings_.volume = step_volume(settings_.volume, requests.volume_step);
            requests.volume_step = 0;
            save_settings();
            state_.title_changed = true;
        }
        // Resolution, filter, textures, integer scaling and sharper textures belong to the GPU
        // renderer; the software path has none of them, so nothing changes and nothing is saved.
        if (hooks_.renderer_requests && hooks_.renderer_requests(requests, settings_)) {
            save_settings();
            state_.title_changed = true;
        }
        // Cleared even when no renderer took them; left set, they would still be pending in the
        // next pass.
        requests.cycle_resolution = false;
        requests.cycle_filter = false;
        requests.toggle_textures = false;
        requests.toggle_integer_scaling = false;
        requests.toggle_sharper_textures = false;
    }

    // Controls, the guest's slice and the frame's sound.
    std::optional<LoopEnd> run_guest(WindowRequests& requests) {
        const bool use_input = !config_.hidden && is_foreground(window_);
        InputSample sample;
        if (use_input && hooks_.poll_pads) hooks_.poll_pads(sample);
        Controls controls =
            sample_controls(bindings_, key_state(), use_input, sample, requests.pad_rest);
        // Added after sampling, so scheduled presses reach the guest even in a hidden or
        // background window. The count has not gone up yet: a press at vblank 100 is seen by the
        // slice that takes the count from 100 to 101.
        controls.buttons |= scheduled_buttons(config_.presses, state_.vblank_count);
        if (hooks_.publish_controls) {
            hooks_.publish_controls(controls.buttons, controls.stick_x, controls.stick_y);
        }

        if (hooks_.frame_started) hooks_.frame_started();
        // The controls are published before this call so that the slice can read those of its own
        // pass.
        const hle::SliceResult result = hooks_.run_slice();
        if (hooks_.frame_finished) hooks_.frame_finished();
        if (hooks_.check_picture) {
            const bool stuck =
                hooks_.check_picture(display_state().frames_shown, kStuckPictureLimit);
            if (stuck != state_.stuck) state_.title_changed = true;
            state_.stuck = stuck;
        }
        // Both ends return before the count goes up, so an unfinished slice is not counted and
        // gets no sound.
        if (result == hle::SliceResult::Stopped) return LoopEnd::Stopped;
        if (result == hle::SliceResult::AllWaiting) {
            std::fprintf(stderr, "the game stopped: every thread waits forever\n%s",
                         hooks_.thread_dump ? hooks_.thread_dump().c_str() : "");
            return LoopEnd::AllWaiting;
        }
        ++state_.vblank_count;
        if (hooks_.mix_sound) hooks_.mix_sound(state_.muted, settings_.volume);
        return std::nullopt;
    }

    // Runs after the count has gone up, so a shot for vblank 3 in a run from 0 holds the picture
    // left by the third slice. Several shots may share a vblank, and a failed one does not end the
    // loop.
    void take_scheduled_shots() {
        for (const ScheduledShot& shot : config_.shots) {
            if (shot.vblank == state_.vblank_count) shoot(shot.file);
        }
    }

    void save_numbered_shot() {
        const std::optional<std::filesystem::path> path =
            next_shot_path(config_.shot_folder, state_.shot_counter);
        if (!path) {
            std::fprintf(stderr, "[shot] no free screenshot name in %s\n",
                         config_.shot_folder.c_str());
        } else if (shoot(*path)) {
            std::printf("[shot] saved %s\n", path->c_str());
        }
    }

    bool shoot(const std::filesystem::path& path) const {
        std::error_code error;
        if (hooks_.screenshot ? hooks_.screenshot(path, &error) : take_screenshot(path, &error)) {
            return true;
        }
        std::fprintf(stderr, "[shot] cannot write %s (%s)\n", path.c_str(),
                     error.message().c_str());
        return false;
    }

    void present() {
        if (config_.hidden) return;
        if (hooks_.present) {
            hooks_.present();
            return;
        }
        display_picture_bgrx(
            std::span<uint8_t, kPictureBytes>(window_.picture.data(), kPictureBytes));
        present_software(window_);
    }

    // A pause switches fast-forward off, even with config.fast, so that a paused loop waits
    // between passes instead of spinning.
    void pace(bool paused) {
        const bool tab_held = !config_.hidden && is_foreground(window_) && key_state()[vk_tab];
        const bool fast_forward = !paused && (config_.fast || tab_held);
        if (fast_forward != state_.fast_forward) state_.title_changed = true;
        state_.fast_forward = fast_forward;
        if (std::optional<double> target = state_.pacer.next(elapsed(), paused, fast_forward)) {
            wait_until(*target, [this] { return elapsed(); });
        }
    }

    // Takes the rise in frames_shown since the last update, at least one second ago: from 1200 to
    // 1260 gives 60.
    void update_fps() {
        const double now = elapsed();
        if (now - state_.last_fps_update < 1.0) return;
        const uint64_t shown = display_state().frames_shown;
        state_.fps = shown - state_.frames_at_last_update;
        state_.frames_at_last_update = shown;
        state_.last_fps_update = now;
        state_.title_changed = true;
    }

    void update_title(bool paused) {
        if (!state_.title_changed || config_.hidden) return;
        state_.title_changed = false;
        TitleState title;
        if (hooks_.renderer_tag) title.renderer = hooks_.renderer_tag();
        title.fps = state_.fps;
        title.volume = settings_.volume;
        title.muted = state_.muted;
        title.paused = paused;
        title.stuck = state_.stuck;
        title.fast_forward = state_.fast_forward;
        set_window_title(window_, window_title(title));
    }

    static constexpr int vk_tab = 9;

    GameWindow& window_;
    Settings& settings_;
    const BindingTable& bindings_;
    const FrameLoopConfig& config_;
    const FrameLoopHooks& hooks_;
    Clock::time_point start_;
    LoopState state_;
};

}  // namespace

FrameLoopConfig frame_loop_config(const CommandLineOptions& options,
                                  std::filesystem::path shot_folder) {
    FrameLoopConfig config;
    config.hidden = options.hidden;
    config.fast = options.fast || options.hidden;
    config.muted = options.muted;
    config.start_vblank = options.start_vblank;
    config.stop_after = options.stop_after_vblanks;
    config.shots = options.shots;
    config.presses = options.presses;
    config.shot_folder = std::move(shot_folder);
    return config;
}

LoopOutcome run_frame_loop(GameWindow& window, Settings& settings, const BindingTable& bindings,
                           const FrameLoopConfig& config, const FrameLoopHooks& hooks) {
    Frame frame(window, settings, bindings, config, hooks);
    for (;;) {
        if (std::optional<LoopEnd> end = frame.pass()) return {*end, frame.vblank_count()};
    }
}

// A press covers first_vblank up to, not including, first_vblank + count: 100 with count 6 covers
// 100 to 105. Overlapping presses are merged with OR, and a count of 0 matches nothing.
uint32_t scheduled_buttons(std::span<const ScheduledPress> presses, uint64_t vblank) {
    uint32_t bits = 0;
    for (const ScheduledPress& press : presses) {
        // Written as a difference so that a first vblank near the top of u64 does not wrap.
        if (vblank >= press.first_vblank && vblank - press.first_vblank < press.count) {
            bits |= static_cast<uint32_t>(press.buttons);
        }
    }
    return bits;
}

int step_volume(int volume, int step) {
    // Added in 64 bits so that extreme arguments cannot overflow. 95 + 30 gives 125, held to 100;
    // 5 - 10 gives -5, held to 0.
    const int64_t v = int64_t{volume} + step;
    return static_cast<int>(v < 0 ? 0 : v > 100 ? 100 : v);
}

std::optional<std::filesystem::path> next_shot_path(const std::filesystem::path& folder,
                                                    int& counter) {
    for (; counter < 1000000; ++counter) {
        char name[32];
        std::snprintf(name, sizeof name, "tessara_shot_%03d.png", counter);
        std::filesystem::path path = folder / name;
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link counts as taken and nothing is
        // written through it. A missing file may set ec too, which is why the type is looked at as
        // well.
        const std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
        // A name that cannot be checked might exist: never risk writing over it.
        if (ec && status.type() != std::filesystem::file_type::not_found) return std::nullopt;
        if (status.type() == std::filesystem::file_type::not_found) {
            // Moved on before the caller writes, so the number is used up even if the write fails.
            ++counter;
            return path;
        }
    }
    return std::nullopt;
}

bool take_screenshot(const std::filesystem::path& path, std::error_code* error) {
    const std::vector<uint8_t> picture = display_picture_rgba();
    return write_png_file(path, kDisplayWidth, kDisplayHeight, picture.data(), error);
}

std::string window_title(const TitleState& s) {
    char volume[32] = "";
    if (s.volume != 100 && !s.muted) std::snprintf(volume, sizeof volume, "  [vol %d%%]", s.volume);
    const char* last = s.stuck          ? "  (stuck? F10 saves a report)"
                       : s.fast_forward ? "  (fast forward)"
                                        : "";
    char title[192];
    std::snprintf(title, sizeof title, "Tessara [%s]  -  %" PRIu64 " fps%s%s%s%s",
                  s.renderer.c_str(), s.fps, volume, s.paused ? "  (paused)" : "",
                  s.muted ? "  (muted)" : "", last);
    return title;
}

std::optional<double> Pacer::next(double now, bool paused, bool fast_forward) {
    target_ += kFramePeriod;
    // No catch-up: after a fast-forward or a stall the pace starts afresh from now. A paused
    // loop keeps presenting at the same pace rather than as fast as it can, but never owes
    // frames when it resumes.
    if (fast_forward || target_ < now - 0.1) target_ = now;
    if (paused && target_ < now) target_ = now;
    if (fast_forward) return std::nullopt;
    return target_;
}

// A sleep may last longer than asked, so the last 2 ms are spent polling the clock. A target
// already past returns at once; elapsed must keep advancing or the loop never ends.
void wait_until(double target, const std::function<double()>& elapsed) {
    while (target - elapsed() > 0.002) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (elapsed() < target) {
    }
}

Controls sample_controls(const BindingTable& bindings, const KeyStateTable& keys, bool use_input,
                         InputSample sample, bool& pad_rest) {
    Controls controls;
    // Returns before pad_rest is touched, so a rest requested in the background still holds when
    // the window comes back.
    if (!use_input) return controls;
    if (pad_rest) {
        // Only buttons and direct bits keep the rest going. A stick that is off centre does not,
        // and its value passes through in the same frame the rest ends.
        if (sample.pad_buttons || sample.joy_buttons || sample.direct_bits) {
            sample.pad_buttons = 0;
            sample.joy_buttons = 0;
            sample.direct_bits = 0;
            sample.stick_x = 128;
            sample.stick_y = 128;
        } else {
            pad_rest = false;
        }
    }
    // The keyboard is filled in after the rest has been applied, so keys work while the pad is
    // still held.
    for (size_t k = 0; k < keys.size(); ++k) sample.keys[k] = keys[k] != 0;
    controls.buttons = buttons_from_sample(bindings, sample);
    controls.stick_x = sample.stick_x;
    controls.stick_y = sample.stick_y;
    return controls;
}

}  // namespace psp

#include "app/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "app/frame_loop.h"
#include "app/gpu_renderer.h"
#include "app/host_ui.h"
#include "app/icon.h"
#include "app/log.h"
#include "app/relaunch.h"
#include "app/window.h"
#include "audio/channels.h"
#include "audio/host_output.h"
#include "audio/mixer.h"
#include "audio/wav_writer.h"
#include "diag/bug_report.h"
#include "diag/call_history.h"
#include "diag/crash_handler.h"
#include "diag/watchdog.h"
#include "disc/boot.h"
#include "disc/session.h"
#include "fonts/font_library.h"
#include "formats/png_writer.h"
#include "gpu/display.h"
#include "gpu/ge_recorder.h"
#include "gpu/gl/gl_context.h"
#include "input/bindings.h"
#include "input/ctrl_hle.h"
#include "input/pads.h"
#include "io/io_hle.h"
#include "kernel/clocks.h"
#include "kernel/stub_counter.h"
#include "platform/program_dir.h"
#include "ui/controls_dialog.h"
#include "ui/launcher.h"
#include "ui/message_box.h"
#include "ui/qt_host.h"
#include "ui/save_dialogs.h"

namespace psp {
namespace {

constexpr const char* kDemoDisc = "tessara-demo.iso";

std::filesystem::path settings_path() {
    return data_dir() / kSettingsFileName;
}

void store_settings(const Settings& settings) {
    std::error_code error;
    if (!save_settings(settings_path(), settings, binding_table(), &error)) {
        std::fprintf(stderr, "[settings] cannot save %s (%s)\n", settings_path().c_str(),
                     error.message().c_str());
    }
}

// The demo disc that comes with the program, however the path to it was written.
bool is_own_demo_disc(const std::string& path) {
    std::error_code ec;
    return std::filesystem::equivalent(path, own_file(kDemoDisc), ec);
}

bool exists_as_entry(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec);
}

// Shift is only asked for when it decides, so a run that needs no window of Qt starts none.
bool launcher_wanted(const CommandLineOptions& options, const Settings& settings) {
    const bool stored_exists = exists_as_entry(settings.iso);
    if (launcher_needed(options.launcher, settings.show_launcher, false, stored_exists)) {
        return true;
    }
    return launcher_needed(options.launcher, settings.show_launcher, true, stored_exists) &&
           start_qt() && shift_held();
}

// The disc image of the run, or none; `quit` when the user closed the launcher.
std::string choose_disc_image(CommandLineOptions& options, Settings& settings, bool& quit) {
    if (!options.disc_image.empty()) return options.disc_image;
    if (options.demo) return own_file(kDemoDisc).string();
    if (options.hidden) return settings.iso;
    if (!launcher_wanted(options, settings)) return settings.iso;
    // Without a display for it the stored image is played, or the run has none.
    if (!start_qt()) {
        if (!exists_as_entry(settings.iso)) return {};
        std::fputs("[launcher] cannot be shown: there is no display for it\n", stderr);
        return settings.iso;
    }
    if (!run_launcher(settings, settings_path())) {
        quit = true;
        return {};
    }
    take_launcher_choices(options, settings);
    return settings.iso;
}

// The launcher's pictures, with the command line's disc image if it gave one.
int draw_launcher(const CommandLineOptions& options, Settings settings) {
    if (!options.disc_image.empty()) settings.iso = options.disc_image;
    std::string error;
    if (!dump_launcher(settings, options.launcher_picture_folder, error)) {
        std::fprintf(stderr, "[launcher] %s\n", error.c_str());
        return kExitBootFailed;
    }
    return kExitOk;
}

// The language and nickname go to the system parameters, the memory stick root and the font
// folder straight to the file and font functions.
void set_up_host(SessionHost& host, const CommandLineOptions& options) {
    hle::publish_system_params(options.lang, options.nick);
    host.memstick_root = data_dir() / "memstick";
    host.font_folder = data_dir() / "flash0" / "font";
    hle::set_memstick_root(host.memstick_root);
    hle::set_font_folder(host.font_folder);
}

void place_window(GameWindow& window, const CommandLineOptions& options, const Settings& settings) {
    const WindowRect& rect = options.window_rect;
    if (rect.left < rect.right) {
        // Wayland lets no client place its window, and reports its position as 0, 0: only the
        // size carries over there.
        const char* driver = SDL_GetCurrentVideoDriver();
        if (!driver || std::string_view(driver) != "wayland") {
            SDL_SetWindowPosition(window.window, rect.left, rect.top);
        }
        SDL_SetWindowSize(window.window, rect.right - rect.left, rect.bottom - rect.top);
    }
    if (options.hidden) return;
    show_game_window(window);
    if (options.start_fullscreen || (!options.is_exec_child && settings.fullscreen)) {
        toggle_fullscreen(window);
    }
}

FrameLoopHooks frame_hooks(Session& session) {
    FrameLoopHooks hooks;
    hooks.run_slice = [&session] { return session.kernel.run_slice(kSliceMicros); };
    hooks.thread_dump = [&session] { return session.kernel.thread_dump(); };
    hooks.poll_pads = poll_pads;
    hooks.publish_controls = hle::publish_controls;
    hooks.save_settings = store_settings;
    return hooks;
}

// The bug report of F10 and --report, between two slices so the kernel and the picture agree.
void save_report(const Session& session, GlBackend* gl, const CommandLineOptions& options,
                 bool turkish_ui) {
    BugReportInputs in;
    in.system_information = system_information();
    in.renderer = renderer_description(gl != nullptr, gl ? gl->resolution_scale() : 0);
    in.disc_id = session.disc_id;
    in.boot_sha1 = session.boot_sha1;
    in.guest_time_us = session.kernel.now();
    in.frames_shown = display_state().frames_shown;
    in.stub_counts = hle::stub_counts();
    in.thread_dump = session.kernel.thread_dump();
    in.call_history = call_history_text();
    in.log_path = log_path();
    in.settings_path = settings_path();
    int width = 0, height = 0;
    const std::vector<uint8_t> picture = shown_picture(gl, width, height);
    in.screenshot = encode_png(width, height, picture.data());
    in.output_folder = data_dir();

    const BugReportResult result = save_bug_report(in, std::time(nullptr));
    std::fputs(report_line(result).c_str(), stdout);
    if (options.hidden) return;
    show_message(result.saved ? MessageIcon::Information : MessageIcon::Error,
                 report_message(result, turkish_ui), turkish_ui);
}

// The recording is written at the end of the run; a file that cannot be made is said at the
// start instead, so the run is not played for nothing. Nothing is left behind by the check.
bool recording_path_usable(const std::string& path) {
    const bool existed = ::access(path.c_str(), F_OK) == 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "--wav \"%s\": cannot create it (%s); no recording\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    ::close(fd);
    if (!existed) ::unlink(path.c_str());
    return true;
}

// A re-launched run continues its parent's recording in the same file.
void write_recording(const CommandLineOptions& options, const std::vector<int16_t>& samples) {
    const bool written = options.is_exec_child
                             ? hle::append_wav(options.wav_path, samples, hle::kOutputRate)
                             : hle::write_wav(options.wav_path, samples, hle::kOutputRate);
    if (!written) {
        std::fprintf(stderr, "[audio] could not write the recording to %s\n",
                     options.wav_path.c_str());
    }
}

// A run that ends with a request for another program hands over to a new process of this
// program; the rest of the shutdown follows once it has started (or, hidden, ended).
int exit_code_of(LoopEnd end, std::span<const std::string> args, const std::string& disc_image,
                 const Session& session, const RelaunchState& state, bool hidden) {
    if (end == LoopEnd::Quit) return kExitOk;
    if (end == LoopEnd::AllWaiting) return kExitFatal;
    const hle::ExecRequest& request = session.kernel.next_program;
    if (request.path.empty()) return kExitOk;
    return relaunch(args, disc_image, request, state, hidden);
}

}  // namespace

bool launcher_needed(LauncherChoice choice, bool show_launcher_setting, bool shift_held,
                     bool stored_image_exists) {
    if (choice == LauncherChoice::Always || !stored_image_exists) return true;
    return choice == LauncherChoice::Default && (show_launcher_setting || shift_held);
}

void take_launcher_choices(CommandLineOptions& options, const Settings& settings) {
    if (!options.scale_given) options.scale = settings.scale;
    if (!options.res_scale_given) options.res_scale = settings.res_scale;
    if (!options.lang_given) options.lang = settings.lang;
    if (!options.nick_given) options.nick = settings.nick;
    if (!options.volume_given) options.volume = settings.volume;
    if (!options.filter_given) options.filter = settings.filter;
    options.muted = settings.mute;
    options.software = settings.software;
}

Settings effective_settings(Settings stored, const CommandLineOptions& options,
                            const std::string& disc_image) {
    stored.iso = disc_image;
    if (options.scale_given) stored.scale = options.scale;
    if (options.res_scale_given) stored.res_scale = options.res_scale;
    if (options.lang_given) stored.lang = options.lang;
    if (options.nick_given) stored.nick = options.nick;
    if (options.volume_given) stored.volume = options.volume;
    if (options.filter_given) stored.filter = options.filter;
    return stored;
}

namespace {

// The run itself; `child_started` tells whether a re-launched process now shares the output.
int run(std::span<const std::string> args, bool& child_started) {
    // The Tessara folder holds the log, so it is made first; a failure is said once the output
    // has its place.
    std::string folder_error;
    const bool have_folder = create_data_dir(folder_error);

    CommandLineOptions options;
    apply_exec_options(args, options);

    open_log(options.is_exec_child);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // Asked on the drivers a hidden run would use: they need no display, and a shown run's
    // choice comes when its window opens.
    choose_video_driver(true);
    set_gpu_name(probe_renderer_name());
    std::fputs(system_information().c_str(), stdout);
    if (!have_folder) std::fprintf(stderr, "%s\n", folder_error.c_str());

    Settings settings = load_settings(settings_path(), binding_table());
    bool turkish_ui = use_turkish_ui(settings.ui_language);

    apply_options(args, settings, options);
    for (const std::string& line : options.notes) std::fprintf(stderr, "%s\n", line.c_str());
    if (!options.wav_path.empty() && !recording_path_usable(options.wav_path)) {
        options.wav_path.clear();
    }

    install_crash_handler(options.hidden ? nullptr
                                         : crash_message_callback(turkish_ui, data_dir()));
    if (!options.launcher_picture_folder.empty()) return draw_launcher(options, settings);

    // The pads take part in the dialogs' navigation from the launcher on.
    if (!options.hidden) {
        install_dialog_host();
        SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    bool launcher_quit = false;
    std::string disc_image = choose_disc_image(options, settings, launcher_quit);
    if (launcher_quit) return kExitOk;
    turkish_ui = use_turkish_ui(settings.ui_language);
    if (disc_image.empty()) {
        std::fputs("no disc image given\n", stderr);
        return kExitNoDiscImage;
    }

    Session session;
    set_up_host(session.host, options);
    std::string error;
    if (!boot(session, disc_image, options.trace, error, options.module_path,
              options.module_args)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        if (!options.hidden) show_message(MessageIcon::Error, error, turkish_ui);
        return kExitBootFailed;
    }

    GeRecorder ge_recorder;
    if (!options.ge_record_path.empty() &&
        !ge_recorder.start(session.ge, options.ge_record_path, error)) {
        std::fprintf(stderr, "no display-list recording: %s\n", error.c_str());
    }

    // The demo disc never takes the place of the user's own image in the settings.
    const std::string stored_image = is_own_demo_disc(disc_image) ? settings.iso : disc_image;
    if (!options.hidden) store_settings(effective_settings(settings, options, stored_image));

    // The window is created in every run; a hidden run never shows it.
    std::unique_ptr<GameWindow> window =
        create_game_window(options.scale, options.hidden, error, !options.software);
    if (!window) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitBootFailed;
    }
    if (!options.hidden) set_window_icon(*window, game_icon(session.disc));
    place_window(*window, options, settings);
    const std::filesystem::path textures = data_dir() / "textures";
    std::unique_ptr<GlBackend> gl =
        start_gpu_renderer(*window, session.ge, settings, options, textures);
    if (!options.hidden) {
        install_save_dialogs(turkish_ui);
        std::function<void()> present;
        if (gl) present = [&gl] { present_gpu(*gl); };
        set_dialog_window(window.get(), std::move(present));
    }

    // A muted or hidden run never opens the sound device; the guest side and a recording work
    // the same without it.
    hle::HostAudioOutput audio;
    if (!options.muted && !options.hidden && !hle::open_host_audio(audio, error)) {
        std::fprintf(stderr, "no sound: %s\n", error.c_str());
    }
    hle::SoundFrames sound;
    sound.recording = !options.wav_path.empty();
    FrameLoopHooks hooks = frame_hooks(session);
    hooks.mix_sound = [&](bool muted, int volume) {
        hle::sound_frame(sound, hle::audio_state(), session.kernel.now(), muted, volume, audio);
    };
    hooks.save_report = [&] { save_report(session, gl.get(), options, turkish_ui); };
    if (gl) {
        hooks.renderer_requests = [&](WindowRequests& r, Settings& s) {
            return apply_gpu_requests(*gl, r, s, textures);
        };
        hooks.renderer_tag = [&] { return gpu_title_tag(*gl); };
        hooks.present = [&] { present_gpu(*gl); };
        hooks.screenshot = [&](const std::filesystem::path& path, std::error_code* write_error) {
            return gpu_screenshot(*gl, path, write_error);
        };
    }
    if (!options.hidden) {
        hooks.controls_dialog = [turkish_ui] { run_controls_dialog(nullptr, turkish_ui); };
    }

    // The watchdog times every slice until the end of the run; it goes before the sound output
    // and the session. A hidden run that hangs ends at once with code 4.
    session.kernel.switch_hook = publish_thread_switch;
    Watchdog watchdog(kernel_source(session.kernel), Watchdog::kDefaultTimeoutMs,
                      not_responding_callback(!options.hidden, turkish_ui, data_dir()));
    hooks.frame_started = [&watchdog] { watchdog.frame_started(); };
    hooks.frame_finished = [&watchdog] { watchdog.frame_finished(); };
    hooks.check_picture = [&watchdog](uint64_t shown, uint64_t limit) {
        return watchdog.check_picture(shown, limit);
    };
    set_dialog_watchdog(&watchdog);

    Settings loop_settings = effective_settings(settings, options, disc_image);
    const LoopOutcome outcome = window_requests().quit
                                    ? LoopOutcome{LoopEnd::Quit, options.start_vblank}
                                    : run_frame_loop(*window, loop_settings, binding_table(),
                                                     frame_loop_config(options, data_dir()), hooks);
    set_dialog_watchdog(nullptr);
    if (outcome.end == LoopEnd::AllWaiting && !options.hidden) {
        show_message(MessageIcon::Error, crash_message_text(turkish_ui, data_dir()), turkish_ui);
    }

    if (options.report) save_report(session, gl.get(), options, turkish_ui);

    // Back from fullscreen first, so the rectangle read is the windowed one.
    RelaunchState ended{outcome.vblank_count, {}, window_requests().fullscreen};
    if (ended.fullscreen) toggle_fullscreen(*window);
    const std::array<int, 4> rect = window_rectangle(*window);
    ended.window = {rect[0], rect[1], rect[2], rect[3]};
    // The renderer draws into the window: it goes first, and dialogs no longer present with it.
    set_dialog_window(nullptr);
    session.ge.attach_backend(nullptr);
    gl.reset();
    window.reset();
    if (sound.recording) write_recording(options, sound.recorded);
    if (!ge_recorder.stop()) {
        std::fprintf(stderr, "the display-list recording %s is incomplete (a write failed)\n",
                     options.ge_record_path.c_str());
    }
    std::printf("played %llu vblanks (%.1f s of guest time), %llu frames shown\n",
                static_cast<unsigned long long>(outcome.vblank_count),
                static_cast<double>(session.kernel.now()) / 1000000.0,
                static_cast<unsigned long long>(display_state().frames_shown));
    const int code = exit_code_of(outcome.end, args, disc_image, session, ended, options.hidden);
    child_started = outcome.end == LoopEnd::Stopped && !session.kernel.next_program.path.empty() &&
                    !options.hidden && code == kExitOk;
    hle::close_host_audio(audio);
    return code;
}

}  // namespace

int run_program(std::span<const std::string> args) {
    if (has_version_option(args)) {
        std::printf("Tessara-Port %s\n", kVersion);
        return kExitOk;
    }
    if (has_help_option(args)) {
        std::fputs(help_text().c_str(), stdout);
        return kExitOk;
    }
    bool child_started = false;
    const int code = run(args, child_started);
    close_log(!child_started);
    return code;
}

}  // namespace psp

/*
 * Detects two kinds of hang. For a frame that runs too long, the frame loop stores the frame's
 * start time and a thread dump, and a host thread polls the start time, writes a report and calls
 * the not-responding callback. For a game that offers no new picture, the frame loop itself counts
 * vblanks after each slice. The host thread does not touch the kernel: it works from the stored
 * dump and from the guest position, which system calls and thread switches publish through
 * atomics.
 */
#include "diag/watchdog.h"

#include <SDL.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include "cpu/interpreter.h"
#include "diag/call_history.h"
#include "kernel/kernel.h"
#include "kernel/thread.h"

namespace psp {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr double kVblanksPerSecond = 59.94;

// Each field is atomic on its own, but the three are not stored as a unit: a reader on another
// thread may combine the pc of one call with the ra of the next.
struct PublishedPosition {
    std::atomic<uint32_t> thread_id{0};
    std::atomic<uint32_t> pc{0};
    std::atomic<uint32_t> ra{0};
};
PublishedPosition published;

void write_stdout(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Formats in two passes: the first only measures, the second writes into a string of that length.
// The + 1 covers the terminator, which lands on the string's own. An encoding error or empty
// result gives an empty string.
template <typename... Args>
std::string formatted(const char* format, Args... args) {
    const int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    std::snprintf(out.data(), out.size() + 1, format, args...);
    return out;
}

double seconds_of_vblanks(uint64_t vblanks) {
    return static_cast<double>(vblanks) / kVblanksPerSecond;
}

[[noreturn]] void exit_not_responding() {
    std::fflush(stdout);
    std::fflush(stderr);
    // Another thread is still inside the game; running exit handlers under it is not safe.
    std::_Exit(kExitNotResponding);
}

// Yes ends the process; No, or a box that cannot be shown, keeps waiting.
void ask_to_close(bool turkish, const std::string& text) {
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0,
         turkish ? "Hayır" : "No"},
        {0, 1, turkish ? "Evet" : "Yes"},
    };
    const SDL_MessageBoxData box{SDL_MESSAGEBOX_WARNING,
                                 nullptr,
                                 "Tessara",
                                 text.c_str(),
                                 static_cast<int>(std::size(buttons)),
                                 buttons,
                                 nullptr};
    // Stays 0, the No button's id, unless the box reports another choice.
    int chosen = 0;
    if (SDL_ShowMessageBox(&box, &chosen) != 0) {
        std::fprintf(stderr, "[watchdog] cannot ask whether to close: %s\n", SDL_GetError());
        return;
    }
    // Returning for any other value lets the watchdog thread carry on with its checks.
    if (chosen == 1) exit_not_responding();
}

}  // namespace

void publish_guest_position(const GuestPosition& position) {
    published.thread_id.store(position.thread_id, relaxed);
    published.pc.store(position.pc, relaxed);
    published.ra.store(position.ra, relaxed);
}

GuestPosition published_guest_position() {
    return GuestPosition{published.thread_id.load(relaxed), published.pc.load(relaxed),
                         published.ra.load(relaxed)};
}

// Leaving guest code publishes thread id 0, which makes report() omit the position line.
void publish_thread_switch(const hle::Thread* thread) {
    publish_guest_position(
        thread ? GuestPosition{thread->id, thread->context.pc, thread->context.gpr[reg::ra]}
               : GuestPosition{});
}

// The functions hold a reference, so the kernel must outlive the watchdog that uses them.
WatchdogSource kernel_source(const hle::Kernel& kernel) {
    return WatchdogSource{[&kernel] { return kernel.thread_dump(); },
                          [&kernel] { return kernel.vblank_count(); },
                          [&kernel] { return kernel.now(); }};
}

Watchdog::Watchdog(WatchdogSource source, uint64_t timeout_ms, std::function<void()> not_responding,
                   WatchdogHost host)
    : source_(std::move(source)),
      timeout_ms_(timeout_ms),
      not_responding_(std::move(not_responding)),
      host_(std::move(host)) {
    // Empty host functions get their real counterparts here, before the thread starts, because
    // check_once calls them without testing for null.
    if (!host_.clock_ms) host_.clock_ms = watchdog_clock_ms;
    if (!host_.debugger_attached) host_.debugger_attached = is_debugger_attached;
    if (!host_.write) host_.write = write_stdout;
    // A run continued from another process starts at its vblank count, not at 0.
    picture_check_start_ = source_.vblank_count ? source_.vblank_count() : 0;
    if (host_.start_thread) thread_ = std::thread([this] { run(); });
}

Watchdog::~Watchdog() {
    {
        // Setting the flag under the mutex keeps the wake-up from slipping between the thread's
        // test of stop_ and its wait; the join would then last until the interval ran out.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

uint64_t Watchdog::interval_ms() const {
    // A quarter of the timeout bounds how late a hang is noticed: 400 ms gives 100, 10000 ms is
    // capped at 250, and timeouts below 4 ms are raised to 1 so that the loop does not spin.
    return std::clamp<uint64_t>(timeout_ms_ / 4, 1, 250);
}

void Watchdog::run() {
    const std::chrono::milliseconds interval(interval_ms());
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // The predicate is true only on stop; a plain timeout falls through to the next check.
            if (wake_.wait_for(lock, interval, [this] { return stop_; })) return;
        }
        check_once();
    }
}

void Watchdog::frame_started() {
    // The kernel is read here, on the frame-loop thread and outside the lock. The watchdog thread
    // later sees only this copy.
    std::string dump = source_.thread_dump ? source_.thread_dump() : std::string();
    {
        std::lock_guard lock(mutex_);
        frame_dump_ = std::move(dump);
    }
    // Stored after the dump, so a check that sees this start finds the matching dump in place. The
    // + 1 keeps 0 free to mean that no frame runs, even when the clock reads 0.
    frame_start_.store(host_.clock_ms() + 1);
}

void Watchdog::frame_finished() {
    frame_start_.store(0);
}

void Watchdog::dialog_open(bool open) {
    // A count rather than a flag, so that nested dialogs pause until the last one closes. Each
    // open needs exactly one matching close.
    pause_count_.fetch_add(open ? 1 : -1);
}

bool Watchdog::check_once() {
    // Carries the same + 1 as frame_start_, so the offset cancels in the difference.
    const uint64_t now = host_.clock_ms() + 1;
    // Moves forward at each check that sees an open dialog and then stays, so it marks the last
    // such check after the dialog closes.
    if (pause_count_.load() > 0) pause_mark_ = now;
    const uint64_t frame = frame_start_.load();
    // The start time identifies the frame: once reported, it stays silent until another frame
    // stores a new start.
    if (frame == 0 || frame == reported_frame_) return false;
    // Time is counted from the later of the frame start and the last paused check. A frame started
    // at 100 with a dialog last seen open at 30000 is due at 40000 with a 10000 ms timeout.
    const uint64_t reference = std::max(frame, pause_mark_);
    if (now < reference + timeout_ms_) return false;
    // Asked only once a report is due, since the default reads a file. The frame is not marked as
    // reported here, so it is still reported after the debugger detaches.
    if (host_.debugger_attached()) return false;
    report(now - reference);
    reported_frame_ = frame;
    // Runs on the checking thread, so with a message box no further check happens until the user
    // answers.
    if (not_responding_) not_responding_();
    return true;
}

void Watchdog::report(uint64_t running_ms) {
    std::string text = formatted(
        "[watchdog] game code has been running for %.1f s without a break\n"
        "game functions on the call stack, innermost first:\n",
        static_cast<double>(running_ms) / 1000.0);
    const GuestPosition position = published_guest_position();
    // The position dates from the last system call or thread switch, so the text says "near". It
    // is left out when no guest thread ran or the pc is not runnable.
    if (position.thread_id != 0 && is_runnable(position.pc)) {
        text +=
            formatted("interpreted game code near 0x%08" PRIX32 ", called from 0x%08" PRIX32 "\n",
                      position.pc, position.ra);
    }
    text += "  none found (the program's own code is busy)\n";
    text += call_history_text();
    text += "at the start of this screen refresh, ";
    {
        // Held only while copying the dump; the write happens outside the lock, so slow output
        // cannot block frame_started().
        std::lock_guard lock(mutex_);
        text += frame_dump_;
    }
    host_.write(text);
}

bool Watchdog::check_picture(uint64_t picture_count, uint64_t limit) {
    const uint64_t vblank = source_.vblank_count ? source_.vblank_count() : 0;
    // The min makes the result 0 instead of a huge unsigned number if the vblank count is below
    // the start.
    const uint64_t waited = vblank - std::min(vblank, picture_check_start_);
    if (picture_count != last_picture_count_) {
        if (stuck_) {
            host_.write(formatted("[watchdog] the picture moves again after %.1f s\n",
                                  seconds_of_vblanks(waited)));
        }
        stuck_ = false;
        last_picture_count_ = picture_count;
        // Restarts the wait at each new picture. It is not moved when a stuck period is reported,
        // so the "moves again" line gives the whole period: 700 vblanks / 59.94 = 11.7 s.
        picture_check_start_ = vblank;
    } else if (!stuck_ && waited >= limit) {
        // Blocks further reports until a new picture clears it.
        stuck_ = true;
        const uint64_t now_us = source_.now_us ? source_.now_us() : 0;
        const std::string dump = source_.thread_dump ? source_.thread_dump() : std::string();
        host_.write(formatted(
            "[watchdog] no new picture for %.1f s (frame %llu, %.1f s of game "
            "time)\n%s%s",
            seconds_of_vblanks(waited), static_cast<unsigned long long>(picture_count),
            static_cast<double>(now_us) / 1000000.0, dump.c_str(), call_history_text().c_str()));
    }
    return stuck_;
}

uint64_t watchdog_clock_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

bool tracer_in_status(std::string_view status) {
    constexpr std::string_view key = "TracerPid:";
    for (size_t start = 0; start < status.size();) {
        size_t end = status.find('\n', start);
        if (end == std::string_view::npos) end = status.size();
        std::string_view line = status.substr(start, end - start);
        start = end + 1;
        // The key must open the line, so "NotTracerPid:" does not match.
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        uint64_t pid = 0;
        const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), pid);
        // The first matching line decides. A missing, non-numeric or overflowing number gives an
        // error and counts as no tracer.
        return error == std::errc() && pid != 0;
    }
    return false;
}

bool is_debugger_attached() {
    std::ifstream file("/proc/self/status");
    // If the file cannot be opened the text is empty, and the answer is that no debugger is
    // attached.
    const std::string status((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    return tracer_in_status(status);
}

std::string not_responding_text(bool turkish, const std::filesystem::path& folder) {
    if (turkish) {
        return "Tessara yanıt vermiyor. Ne yaptığı tessara.log dosyasında yazıyor; dosya Tessara "
               "klasöründe:\n" +
               folder.string() +
               "\n\nKapatılsın mı? (Hayır derseniz bekler; kapatınca kaydedilmemiş ilerleme "
               "kaybolur.)";
    }
    return "Tessara is not responding. What it was doing is in tessara.log in the Tessara "
           "folder:\n" +
           folder.string() +
           "\n\nClose it? (No keeps waiting; unsaved progress is lost when closing.)";
}

std::function<void()> not_responding_callback(bool has_window, bool turkish,
                                              const std::filesystem::path& folder) {
    if (!has_window) return [] { exit_not_responding(); };
    // The text is built now and kept in the callback, so nothing refers to the caller's folder
    // when the hang is reported, perhaps much later.
    return [turkish, text = not_responding_text(turkish, folder)] { ask_to_close(turkish, text); };
}

}  // namespace psp

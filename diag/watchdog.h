#pragma once
// The watchdog: a host thread that times each frame of the frame loop and reports a frame that
// runs too long, and the per-frame check for a game that stops offering pictures.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace psp {

namespace hle {
class Kernel;
struct Thread;
}  // namespace hle

// Where guest code was last seen, published by the frame-loop thread at every thread switch and
// system call so that the watchdog never reads the kernel while it runs.
struct GuestPosition {
    uint32_t thread_id = 0;  // 0: no guest thread runs
    uint32_t pc = 0;
    uint32_t ra = 0;
};
void publish_guest_position(const GuestPosition& position);
GuestPosition published_guest_position();
// The kernel's switch hook: the thread that is about to run, or null when it leaves.
void publish_thread_switch(const hle::Thread* thread);

// What the watchdog reads of the kernel, on the frame-loop thread only.
struct WatchdogSource {
    std::function<std::string()> thread_dump;
    std::function<uint64_t()> vblank_count;
    std::function<uint64_t()> now_us;  // guest time
};
WatchdogSource kernel_source(const hle::Kernel& kernel);

// The host services the watchdog thread uses; the defaults are the real ones.
struct WatchdogHost {
    std::function<uint64_t()> clock_ms;           // steady clock in milliseconds
    std::function<bool()> debugger_attached;      // is_debugger_attached
    std::function<void(std::string_view)> write;  // standard output, flushed
    bool start_thread = true;                     // false: the caller drives check_once itself
};

class Watchdog {
  public:
    static constexpr uint64_t kDefaultTimeoutMs = 10000;

    Watchdog(WatchdogSource source, uint64_t timeout_ms, std::function<void()> not_responding,
             WatchdogHost host = {});
    // Stops and joins the watchdog thread.
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Frame-loop thread, around every run_slice.
    void frame_started();
    void frame_finished();
    // After every run_slice: true while the game offers no new picture (the title says so).
    bool check_picture(uint64_t picture_count, uint64_t limit = 600);
    // Modal host dialogs: no hang is counted while one is open, nor before the last one closed
    // a full timeout ago.
    void dialog_open(bool open);

    // One pass of the watchdog thread's check; true when it reported (and asked).
    bool check_once();
    // The wait between checks.
    uint64_t interval_ms() const;

  private:
    void run();
    void report(uint64_t running_ms);

    WatchdogSource source_;
    uint64_t timeout_ms_;
    std::function<void()> not_responding_;
    WatchdogHost host_;

    std::atomic<uint64_t> frame_start_{0};
    std::atomic<int32_t> pause_count_{0};

    std::mutex mutex_;  // guards frame_dump_ and stop_
    std::condition_variable wake_;
    bool stop_ = false;
    std::string frame_dump_;

    // The watchdog thread's own state.
    uint64_t pause_mark_ = 0;
    uint64_t reported_frame_ = 0;

    // The picture check's state, on the frame-loop thread.
    uint64_t last_picture_count_ = 0;
    uint64_t picture_check_start_ = 0;
    bool stuck_ = false;

    std::thread thread_;
};

// Milliseconds of the steady clock (the watchdog adds 1, so that a frame start is never 0).
uint64_t watchdog_clock_ms();
// "TracerPid:" in /proc/self/status names a process other than 0.
bool is_debugger_attached();
bool tracer_in_status(std::string_view status);

// The question after a report: without a window the process ends at once with exit code 4;
// with one, a Yes/No message box (default No) in the user interface's language, where Yes ends
// it with exit code 4. The box names `folder`, the Tessara folder that holds the log.
std::function<void()> not_responding_callback(bool has_window, bool turkish,
                                              const std::filesystem::path& folder);
inline constexpr int kExitNotResponding = 4;
std::string not_responding_text(bool turkish, const std::filesystem::path& folder);

}  // namespace psp

/*
 * Tests the watchdog mostly without its thread: Driven supplies a fake clock, debugger flag and
 * vblank count, and the test calls the checks itself, so the limits can be tested to the
 * millisecond or vblank. Output collects the written pieces under a lock because the last test
 * writes from a real watchdog thread. That test runs a spinning guest thread in a real kernel and
 * lets the callback release it. The guest position is shared by the whole process, so a test that
 * depends on it sets it first.
 */
#include "diag/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cpu/hle.h"
#include "diag/call_history.h"
#include "diag/trace_hook.h"
#include "kernel/kernel.h"
#include "kernel/test_code.h"

namespace psp {
namespace {

namespace as = test_asm;

// Everything the watchdog writes, from whichever thread.
struct Output {
    std::mutex mutex;
    std::vector<std::string> pieces;

    // The returned function points back at this object, which must outlive the watchdog that
    // writes through it.
    std::function<void(std::string_view)> writer() {
        return [this](std::string_view text) {
            std::lock_guard lock(mutex);
            pieces.emplace_back(text);
        };
    }
    // Returns a copy, so a test can examine the pieces while a watchdog may still be writing.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return pieces;
    }
};

// A watchdog driven by hand: the test sets the clock and runs the checks itself.
struct Driven {
    uint64_t clock = 0;
    bool debugger = false;
    uint64_t vblank = 0;
    int asked = 0;
    Output output;
    // Must stay the last member: its constructor already reads vblank, and its callbacks refer to
    // the members above.
    Watchdog watchdog;

    explicit Driven(uint64_t timeout_ms = 10000)
        : watchdog(
              WatchdogSource{[] { return std::string("threads:\n  (dump)\n"); },
                             [this] { return vblank; }, [] { return uint64_t{2500000}; }},
              timeout_ms, [this] { ++asked; },
              WatchdogHost{[this] { return clock; }, [this] { return debugger; }, output.writer(),
                           false}) {}

    // Runs the watchdog thread's check at every step of `step_ms` up to `until`.
    int checks_until(uint64_t until, uint64_t step_ms = 250) {
        int reports = 0;
        // The first check runs at the current clock, before any step, so a condition changed just
        // before the call is seen at the old time.
        for (; clock < until; clock += step_ms) reports += watchdog.check_once() ? 1 : 0;
        // The loop may step past the end: from 39999 one step of 250 gives 40249. Setting the
        // clock back makes the final check fall exactly on the limit.
        clock = until;
        return reports + (watchdog.check_once() ? 1 : 0);
    }
};

TEST(Watchdog, WaitsAQuarterOfTheTimeoutAtMost250Ms) {
    const struct {
        uint64_t timeout, interval;
    } cases[] = {{10000, 250}, {1000, 250}, {400, 100}, {40, 10}, {2, 1}, {0, 1}};
    for (const auto& c : cases) {
        // An empty source and null host functions are enough, as no thread is started and no check
        // runs.
        Watchdog watchdog({}, c.timeout, nullptr, WatchdogHost{nullptr, nullptr, nullptr, false});
        EXPECT_EQ(watchdog.interval_ms(), c.interval) << c.timeout;
    }
}

TEST(Watchdog, ALongFrameIsReportedOnceAndALaterOneAgain) {
    Driven d;
    d.clock = 1000;
    d.watchdog.frame_started();
    // Started at 1000 with a 10000 ms timeout, the frame is due at 11000; one millisecond earlier
    // it is still silent.
    EXPECT_EQ(d.checks_until(10999), 0) << "not yet 10 s";
    EXPECT_EQ(d.checks_until(11000), 1);
    EXPECT_EQ(d.asked, 1);
    EXPECT_EQ(d.checks_until(60000), 0) << "the same frame is not reported again";
    EXPECT_EQ(d.asked, 1);
    d.watchdog.frame_finished();
    EXPECT_EQ(d.checks_until(80000), 0) << "no frame runs between slices";

    // The new start time, 80000, differs from the reported one, so the frame counts as a new hang
    // and is due at 90000.
    d.watchdog.frame_started();
    EXPECT_EQ(d.checks_until(90000), 1);
    EXPECT_EQ(d.asked, 2);
}

TEST(Watchdog, ReportText) {
    Driven d;
    d.clock = 500;
    // Clears any position left by an earlier test in the process; otherwise the report could
    // contain an extra line about interpreted code.
    publish_guest_position({});
    d.watchdog.frame_started();
    // 12345 ms is printed with one decimal, as 12.3 s.
    d.clock = 500 + 12345;
    ASSERT_TRUE(d.watchdog.check_once());
    const std::vector<std::string> out = d.output.taken();
    ASSERT_EQ(out.size(), 1u) << "the report is written in one piece";
    EXPECT_EQ(out[0],
              "[watchdog] game code has been running for 12.3 s without a break\n"
              "game functions on the call stack, innermost first:\n"
              "  none found (the program's own code is busy)\n" +
                  call_history_text() +
                  "at the start of this screen refresh, threads:\n  (dump)\n");
}

TEST(Watchdog, ShortFramesAreNeverReported) {
    Driven d;
    for (int frame = 0; frame < 2000; ++frame) {
        d.watchdog.frame_started();
        // 2000 frames of 17 ms add up to 34 s, well over the timeout, which shows that each start
        // resets the count.
        d.clock += 17;
        EXPECT_FALSE(d.watchdog.check_once());
        d.watchdog.frame_finished();
    }
    EXPECT_EQ(d.asked, 0);
}

TEST(Watchdog, AnOpenDialogHoldsTheCountUntilItCloses) {
    Driven d;
    d.clock = 100;
    d.watchdog.frame_started();
    d.clock = 200;
    d.watchdog.dialog_open(true);
    // The final check at 30000 sees the dialog open and becomes the point from which the 10 s are
    // counted.
    EXPECT_EQ(d.checks_until(30000), 0) << "nothing while the dialog is open";
    d.watchdog.dialog_open(false);
    EXPECT_EQ(d.checks_until(39999), 0) << "the 10 s count from the closing";
    EXPECT_EQ(d.checks_until(40000), 1);
    // The reported duration also leaves out the time before the dialog closed: 10.0 s, although
    // the frame began 39.9 s earlier.
    EXPECT_NE(d.output.taken().at(0).find("running for 10.0 s"), std::string::npos);
}

TEST(Watchdog, NestedDialogsPauseUntilTheLastCloses) {
    Driven d;
    d.watchdog.frame_started();
    d.watchdog.dialog_open(true);
    d.watchdog.dialog_open(true);
    // One of two dialogs is still open, so the pause count is 1 and the checks keep moving the
    // mark, up to 50000.
    d.watchdog.dialog_open(false);
    EXPECT_EQ(d.checks_until(50000), 0);
    d.watchdog.dialog_open(false);
    EXPECT_EQ(d.checks_until(59999), 0);
    EXPECT_EQ(d.checks_until(60000), 1);
}

TEST(Watchdog, NoReportWhileADebuggerIsAttached) {
    Driven d;
    d.debugger = true;
    d.watchdog.frame_started();
    EXPECT_EQ(d.checks_until(100000), 0);
    EXPECT_EQ(d.asked, 0);
    d.debugger = false;
    // The report comes from the first check, still at 100000, hence the 100.0 s below. The check
    // at 100250 finds the frame already reported.
    EXPECT_EQ(d.checks_until(100250), 1) << "the frame is reported once it is detached";
    EXPECT_NE(d.output.taken().at(0).find("running for 100.0 s"), std::string::npos);
}

TEST(Watchdog, TracerPidInTheStatusText) {
    const struct {
        const char* status;
        bool attached;
    } cases[] = {
        {"Name:\ttessara\nTracerPid:\t0\nUid:\t1000\n", false},
        {"Name:\ttessara\nTracerPid:\t4711\nUid:\t1000\n", true},
        {"TracerPid:  12", true},
        {"Name:\ttessara\n", false},
        {"", false},
        {"TracerPid:\t\n", false},
        {"TracerPid:\tx\n", false},
        {"NotTracerPid:\t5\n", false},
    };
    // Covers tabs and spaces before the number, a last line without a newline, a missing or
    // non-numeric value, and a key that only ends in the wanted name.
    for (const auto& c : cases) EXPECT_EQ(tracer_in_status(c.status), c.attached) << c.status;
}

TEST(Watchdog, PictureCheckReportsAStuckPeriodOnceAndItsEnd) {
    Driven d;
    d.vblank = 0;
    // The count 5 differs from the initial 0, so this call registers a new picture and starts the
    // wait at vblank 0.
    EXPECT_FALSE(d.watchdog.check_picture(5, 600));
    for (d.vblank = 1; d.vblank < 600; ++d.vblank) {
        ASSERT_FALSE(d.watchdog.check_picture(5, 600)) << d.vblank;
    }
    EXPECT_TRUE(d.output.taken().empty());
    // The loop left vblank at 600, exactly the limit; 600 / 59.94 prints as 10.0 s.
    EXPECT_TRUE(d.watchdog.check_picture(5, 600));
    std::vector<std::string> out = d.output.taken();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0],
              "[watchdog] no new picture for 10.0 s (frame 5, 2.5 s of game time)\n"
              "threads:\n  (dump)\n" +
                  call_history_text());
    // The result stays true through the stuck period although nothing more is written.
    for (d.vblank = 601; d.vblank < 700; ++d.vblank) EXPECT_TRUE(d.watchdog.check_picture(5, 600));
    EXPECT_EQ(d.output.taken().size(), 1u) << "one report per stuck period";

    // The loop ended at vblank 700, so the message gives 700 / 59.94 = 11.7 s, counted from the
    // last new picture and not from the report.
    EXPECT_FALSE(d.watchdog.check_picture(6, 600));
    out = d.output.taken();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], "[watchdog] the picture moves again after 11.7 s\n");

    // A new picture without a stuck period says nothing; a second stuck period is reported too.
    d.vblank = 800;
    EXPECT_FALSE(d.watchdog.check_picture(7, 600));
    // The picture at 800 restarted the wait, so 1400 is again exactly 600 vblanks later.
    d.vblank = 1400;
    EXPECT_TRUE(d.watchdog.check_picture(7, 600));
    EXPECT_EQ(d.output.taken().size(), 3u);
}

TEST(Watchdog, PictureCheckCountsFromTheVblankItStartsAt) {
    Driven d;
    d.vblank = 100000;  // a run continued from another process
    // Built after vblank is set, because the constructor takes its starting point from the source.
    // With a start of 0 the first check would already count 100599 vblanks and report a stuck
    // picture.
    Watchdog watchdog(WatchdogSource{nullptr, [&] { return d.vblank; }, nullptr}, 10000, nullptr,
                      WatchdogHost{nullptr, nullptr, d.output.writer(), false});
    d.vblank = 100599;
    // The picture count 0 equals the initial value, so this is not taken as a new picture and the
    // wait runs on from 100000.
    EXPECT_FALSE(watchdog.check_picture(0, 600));
    d.vblank = 100600;
    EXPECT_TRUE(watchdog.check_picture(0, 600));
}

TEST(Watchdog, TraceHookPublishesTheCallersPosition) {
    CallHistory history;
    // Printing is off; the position is published all the same.
    TraceHook hook = make_trace_hook(
        false,
        [] {
            return TraceState{0x107, "t", 0};
        },
        history);
    CpuContext context;
    context.pc = 0x08804010;
    context.gpr[reg::ra] = 0x08804018;
    hook(context, 0, "sceKernelDelayThread", true);
    const GuestPosition position = published_guest_position();
    EXPECT_EQ(position.thread_id, 0x107u);
    EXPECT_EQ(position.pc, 0x08804010u);
    EXPECT_EQ(position.ra, 0x08804018u);
}

TEST(WatchdogDeathTest, WithoutAWindowTheQuestionEndsTheProcessWithCode4) {
    // The exit happens in a child process of the death test, so the test program itself survives.
    EXPECT_EXIT(not_responding_callback(false, false, "/home/ana/.local/share/tessara")(),
                testing::ExitedWithCode(4), "");
}

TEST(Watchdog, QuestionTextsInBothLanguages) {
    const std::filesystem::path folder = "/home/ana/.local/share/tessara";
    EXPECT_EQ(not_responding_text(false, folder),
              "Tessara is not responding. What it was doing is in tessara.log in the Tessara "
              "folder:\n/home/ana/.local/share/tessara\n\nClose it? (No keeps waiting; unsaved "
              "progress is lost when closing.)");
    EXPECT_EQ(not_responding_text(true, folder),
              "Tessara yanıt vermiyor. Ne yaptığı tessara.log dosyasında yazıyor; dosya Tessara "
              "klasöründe:\n/home/ana/.local/share/tessara\n\nKapatılsın mı? (Hayır derseniz "
              "bekler; kapatınca kaydedilmemiş ilerleme kaybolur.)");
}

// The whole path on its own thread: a guest thread spins without a system call until the
// question is answered, as a user who says No and the game that then moves on.
TEST(Watchdog, GuestLoopWithoutSystemCallsGivesOneReportAndOneQuestion) {
    constexpr uint32_t kFlag = 0x09000000;
    hle::Kernel kernel;
    hle::register_threadman();
    hle::test_code::Assembler code;
    const uint32_t entry = code.begin_function();
    // s2 holds the flag's address. The guest loads the word in a loop and leaves only when it is
    // no longer 0.
    code.load_immediate(as::s2, kFlag);
    const uint32_t loop = code.here();
    code.emit(as::lw(as::t0, 0, as::s2));
    // A MIPS branch counts instructions from its delay slot. The load is at loop and the branch at
    // loop + 4, so the distance is loop - (loop + 8) = -8 bytes, or -2 instructions.
    const int32_t back = static_cast<int32_t>(loop - (code.here() + 4)) / 4;
    code.emit(as::beq(as::t0, as::zero, back));
    // Fills the branch's delay slot, which executes on every pass.
    code.emit(as::nop);
    code.end_function(0);
    ASSERT_TRUE(code.load());
    write32(kFlag, 0);
    // The spinning guest makes no system call, so the thread switch is what publishes its
    // position. This is why the report is expected to name the entry address.
    kernel.switch_hook = publish_thread_switch;
    hle::Thread* thread = kernel.create_thread("spinner", entry, 0x20, 0x1000, 0, 0);
    ASSERT_NE(thread, nullptr);
    kernel.start_thread(*thread, 0, 0);

    // Every reading of the clock is a second later, so the first check finds the frame long.
    std::atomic<uint64_t> clock{1000};
    std::atomic<int> asked{0};
    std::mutex mutex;
    std::condition_variable answered;
    bool released = false;
    // Called on the watchdog thread while the guest spins in run_slice; writing the flag is what
    // lets the guest function return.
    auto release = [&] {
        std::lock_guard lock(mutex);
        released = true;
        write32(kFlag, 1);
        answered.notify_all();
    };
    Output output;
    {
        // A timeout of 40 gives a real wait of 10 ms between checks, while each clock reading adds
        // 1000 ms. A check that follows the frame start therefore finds at least 1000 ms gone.
        Watchdog watchdog(
            kernel_source(kernel), 40,
            [&] {
                ++asked;
                release();
            },
            WatchdogHost{[&] { return clock += 1000; }, [] { return false; }, output.writer(),
                         true});
        // Should the watchdog never ask, the guest is let go so that the test fails, not hangs.
        std::thread guard([&] {
            std::unique_lock lock(mutex);
            // The predicate is tested before waiting, so a release that came first is not missed.
            // Only after 60 s without an answer does the guard set the flag itself.
            if (!answered.wait_for(lock, std::chrono::seconds(60), [&] { return released; })) {
                released = true;
                write32(kFlag, 1);
            }
        });
        watchdog.frame_started();
        kernel.run_slice(1000);
        watchdog.frame_finished();
        // Returns soon after the release. The watchdog is destroyed at the end of this block,
        // which joins its thread, so the counts and output read below are final.
        guard.join();
    }
    kernel.switch_hook = nullptr;
    EXPECT_EQ(published_guest_position().thread_id, 0u) << "no thread runs between slices";
    // The callback ran once although checks may have continued until the frame finished, since the
    // frame was already marked as reported.
    EXPECT_EQ(asked.load(), 1);
    const std::vector<std::string> out = output.taken();
    ASSERT_EQ(out.size(), 1u);
    char near[80];
    std::snprintf(near, sizeof near, "interpreted game code near 0x%08X", entry);
    EXPECT_NE(out[0].find(near), std::string::npos) << out[0];
    // This dump was taken in frame_started(), before the guest ran, so the thread must be created
    // and started ahead of it to be listed.
    EXPECT_NE(out[0].find("at the start of this screen refresh, threads:\n"), std::string::npos)
        << out[0];
    EXPECT_NE(out[0].find("spinner"), std::string::npos) << out[0];
}

}  // namespace
}  // namespace psp

/*
 * Tests the pieces of a frame with plain numbers, then the whole loop with a scripted guest. In
 * the loop tests the guest is usually a lambda that counts its slices and calls on_slice, where a
 * test changes the display or pushes key events; the next pass pumps those events, so a key pushed
 * in slice n takes effect in pass n + 1. What the loop sends out is recorded in published and
 * saved. Window requests, key state and display state outlive a single test, so SetUp puts them
 * back each time.
 */
#include "app/frame_loop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "cpu/guest_memory.h"
#include "formats/png_writer.h"
#include "formats/test_temp_dir.h"
#include "gpu/display.h"

namespace psp {
namespace {

namespace fs = std::filesystem;

// Cross covers 100 to 105 and start only 103, so 103 gives 0x4000 | 0x0008 = 0x4008. The cases sit
// on both sides of each edge.
TEST(ScheduledButtons, PressHoldsItsVblanks) {
    const ScheduledPress cross{0x4000, 100, 6};
    const ScheduledPress start{0x0008, 103, 1};
    const std::vector<ScheduledPress> presses{cross, start};
    struct Case {
        uint64_t vblank;
        uint32_t bits;
    };
    for (Case c : {Case{0, 0}, Case{99, 0}, Case{100, 0x4000}, Case{103, 0x4008}, Case{104, 0x4000},
                   Case{105, 0x4000}, Case{106, 0}}) {
        EXPECT_EQ(scheduled_buttons(presses, c.vblank), c.bits) << c.vblank;
    }
}

// First vblank plus count would wrap round to 7, so an end computed that way would leave the press
// off at UINT64_MAX. The difference there is 2, which is below 10.
TEST(ScheduledButtons, FarVblanksDoNotWrap) {
    const std::vector<ScheduledPress> presses{{0x0001, UINT64_MAX - 2, 10}};
    EXPECT_EQ(scheduled_buttons(presses, 0), 0u);
    EXPECT_EQ(scheduled_buttons(presses, 5), 0u);
    EXPECT_EQ(scheduled_buttons(presses, UINT64_MAX), 1u);
}

TEST(Volume, StepsClamp) {
    struct Case {
        int volume, step, expected;
    };
    for (Case c : {Case{95, 30, 100}, Case{95, 10, 100}, Case{50, 10, 60}, Case{5, -10, 0},
                   Case{0, -10, 0}, Case{100, -20, 80}}) {
        EXPECT_EQ(step_volume(c.volume, c.step), c.expected) << c.volume << " " << c.step;
    }
}

// The first call finds 001 taken, returns 002 and leaves the counter at 3, so the second starts at
// 003 and never looks at 002 again.
TEST(ShotNames, SkipExistingNames) {
    psp::testing::TempDir dir;
    std::ofstream(dir / "tessara_shot_001.png") << "x";
    int counter = 1;
    EXPECT_EQ(next_shot_path(dir.path(), counter), dir / "tessara_shot_002.png");
    std::ofstream(dir / "tessara_shot_002.png") << "x";
    EXPECT_EQ(next_shot_path(dir.path(), counter), dir / "tessara_shot_003.png");
    EXPECT_EQ(counter, 4);
}

// A check that follows links would find no target and call the name free; writing to it would then
// create the link's target.
TEST(ShotNames, ADanglingLinkCountsAsTaken) {
    psp::testing::TempDir dir;
    fs::create_symlink(dir / "nowhere", dir / "tessara_shot_001.png");
    int counter = 1;
    EXPECT_EQ(next_shot_path(dir.path(), counter), dir / "tessara_shot_002.png");
}

TEST(Title, PartsInOrder) {
    struct Case {
        TitleState state;
        const char* title;
    };
    // States are filled by position: fps, volume, muted, paused, stuck, fast forward, renderer.
    // The fifth is both stuck and fast-forwarding, and only stuck shows; the third is muted, so
    // its volume of 90 is left out.
    const Case cases[] = {
        {{60, 100, false, false, false, false}, "Tessara [SW]  -  60 fps"},
        {{59, 90, false, false, false, false}, "Tessara [SW]  -  59 fps  [vol 90%]"},
        {{0, 90, true, true, false, false}, "Tessara [SW]  -  0 fps  (paused)  (muted)"},
        {{60, 100, false, false, false, true}, "Tessara [SW]  -  60 fps  (fast forward)"},
        {{1, 50, false, true, true, true},
         "Tessara [SW]  -  1 fps  [vol 50%]  (paused)  (stuck? F10 saves a report)"},
        {{60, 100, false, false, false, false, "GL 2x"}, "Tessara [GL 2x]  -  60 fps"},
        {{30, 100, true, false, false, false, "GL 4x CRT"},
         "Tessara [GL 4x CRT]  -  30 fps  (muted)"},
    };
    for (const Case& c : cases) EXPECT_EQ(window_title(c.state), c.title);
}

// The third target, about 0.050, is 0.07 s behind the call at 0.12, so it is kept though already
// past.
TEST(Pacing, TargetsAdvanceByOneFrame) {
    Pacer pacer;
    EXPECT_DOUBLE_EQ(*pacer.next(0.001, false, false), kFramePeriod);
    EXPECT_DOUBLE_EQ(*pacer.next(kFramePeriod, false, false), 2 * kFramePeriod);
    // A late frame is caught up while it is at most 0.1 s behind.
    EXPECT_DOUBLE_EQ(*pacer.next(0.12, false, false), 3 * kFramePeriod);
}

// The second target would be about 0.033, more than 0.1 s behind 0.5, so it is replaced by 0.5;
// the next one steps a single period from there.
TEST(Pacing, FallingFarBehindStartsAfresh) {
    Pacer pacer;
    pacer.next(0, false, false);
    EXPECT_DOUBLE_EQ(*pacer.next(0.5, false, false), 0.5);
    EXPECT_DOUBLE_EQ(*pacer.next(0.5, false, false), 0.5 + kFramePeriod);
}

// Each fast-forward call moves the target to its own now, so the normal call steps from 0.001, not
// from the two periods that went by unused.
TEST(Pacing, FastForwardDoesNotWaitOrOweFrames) {
    Pacer pacer;
    EXPECT_EQ(pacer.next(0.0, false, true), std::nullopt);
    EXPECT_EQ(pacer.next(0.001, false, true), std::nullopt);
    EXPECT_DOUBLE_EQ(*pacer.next(0.002, false, false), 0.001 + kFramePeriod);
}

TEST(Pacing, APauseIsNotCaughtUpAfterwards) {
    Pacer pacer;
    pacer.next(0, false, false);
    // Ten seconds of paused frames, presented at the normal pace.
    double now = 0;
    for (int i = 0; i < 600; ++i) {
        const double target = *pacer.next(now, true, false);
        EXPECT_GE(target, now);
        now = target;
    }
    now += 10.0;  // and a long stall while paused
    // The old target lies some ten seconds back and is pulled up to now, so resuming owes one
    // period and no more.
    EXPECT_DOUBLE_EQ(*pacer.next(now, true, false), now);
    EXPECT_DOUBLE_EQ(*pacer.next(now, false, false), now + kFramePeriod);
}

TEST(Pacing, WaitUntilReachesTheTarget) {
    double t = 0;
    // The clock is a counter that moves 0.5 ms per reading, so the result does not depend on how
    // long the real sleeps take.
    wait_until(0.01, [&t] { return t += 0.0005; });
    EXPECT_GE(t, 0.01);
}

TEST(Controls, BackgroundOrHiddenSeesNothing) {
    KeyStateTable keys{};
    keys['Z'] = 1;
    InputSample sample;
    sample.pad_buttons = 1;  // A
    sample.pad_present = true;
    sample.stick_x = 255;
    bool pad_rest = false;
    const Controls c = sample_controls(default_bindings(), keys, false, sample, pad_rest);
    EXPECT_EQ(c.buttons, 0u);
    EXPECT_EQ(c.stick_x, 128);
    EXPECT_EQ(c.stick_y, 128);
}

TEST(Controls, KeysPressTheirBindings) {
    KeyStateTable keys{};
    keys['Z'] = 1;  // cross
    keys[38] = 1;   // up
    bool pad_rest = false;
    const Controls c = sample_controls(default_bindings(), keys, true, InputSample{}, pad_rest);
    EXPECT_EQ(c.buttons, 0x4010u);
}

// Goes through a rest in three frames. Held: the pad's button, direct bits and stick are dropped
// and only the X key's 0x2000 remains. Released: the rest ends and the stick's 200 counts at once.
// Held again: 0x4000 from the pad, 0x2000 from the key and 0x20 direct make 0x6020.
TEST(Controls, PadRestHoldsUntilThePadIsReleased) {
    KeyStateTable keys{};
    keys['X'] = 1;  // circle still comes through the keyboard
    InputSample held;
    held.pad_present = true;
    held.pad_buttons = 1;  // A = cross
    held.direct_bits = 0x20;
    held.stick_x = 255;
    bool pad_rest = true;
    Controls c = sample_controls(default_bindings(), keys, true, held, pad_rest);
    EXPECT_EQ(c.buttons, 0x2000u);
    EXPECT_EQ(c.stick_x, 128);
    EXPECT_TRUE(pad_rest);
    InputSample released;
    released.pad_present = true;
    released.stick_x = 200;
    c = sample_controls(default_bindings(), keys, true, released, pad_rest);
    EXPECT_FALSE(pad_rest);
    EXPECT_EQ(c.stick_x, 200);
    c = sample_controls(default_bindings(), keys, true, held, pad_rest);
    EXPECT_EQ(c.buttons, 0x6020u);
}

// The whole loop over a stand-in guest, on SDL's dummy video driver.
class LoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tests write pictures into guest memory and the loop reads them back when it
        // presents, so it must be reserved first.
        ASSERT_TRUE(reserve_guest_memory());
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        std::string error;
        window = create_game_window(1, false, error);
        ASSERT_TRUE(window) << error;
        window_requests() = WindowRequests{};
        key_state().fill(0);
        display_state() = DisplayState{};
        // Unpaced, so that runs of a hundred frames do not take real time; a paused loop still
        // waits.
        config.fast = true;
        config.shot_folder = dir.path();
        hooks.run_slice = [this] {
            ++slices;
            if (on_slice) on_slice(slices);
            return hle::SliceResult::SliceDone;
        };
        hooks.publish_controls = [this](uint32_t buttons, uint8_t, uint8_t) {
            published.push_back(buttons);
        };
        hooks.save_settings = [this](const Settings& s) { saved.push_back(s.volume); };
    }
    void TearDown() override { window.reset(); }

    LoopOutcome run() { return run_frame_loop(*window, settings, bindings, config, hooks); }

    // Press and release go in together. The events wait in SDL's queue until the loop next pumps
    // it.
    void push_key(SDL_Keycode key, SDL_Scancode scancode) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = key;
        event.key.keysym.scancode = scancode;
        SDL_PushEvent(&event);
        event.type = SDL_KEYUP;
        SDL_PushEvent(&event);
    }

    psp::testing::TempDir dir;
    std::unique_ptr<GameWindow> window;
    Settings settings;
    BindingTable bindings = default_bindings();
    FrameLoopConfig config;
    FrameLoopHooks hooks;
    int slices = 0;
    std::function<void(int)> on_slice;
    // One entry per slice, so with a start of 0 the index is the vblank.
    std::vector<uint32_t> published;
    std::vector<int> saved;
};

TEST_F(LoopTest, FramesEndsAfterExactlyThatManyVblanks) {
    config.stop_after = 7;
    const LoopOutcome outcome = run();
    EXPECT_EQ(outcome.end, LoopEnd::FrameLimit);
    EXPECT_EQ(outcome.vblank_count, 7u);
    EXPECT_EQ(slices, 7);
}

TEST_F(LoopTest, VblanksCountOnFromTheStartValue) {
    config.start_vblank = 40;
    config.stop_after = 42;
    EXPECT_EQ(run().vblank_count, 42u);
    EXPECT_EQ(slices, 2);
}

TEST_F(LoopTest, ScheduledPressReachesTheGuestOnItsVblanks) {
    config.stop_after = 110;
    config.presses = {{0x4000, 100, 6}};
    run();
    ASSERT_EQ(published.size(), 110u);
    for (size_t v = 0; v < published.size(); ++v) {
        EXPECT_EQ(published[v], v >= 100 && v <= 105 ? 0x4000u : 0u) << v;
    }
}

// The dummy window never has the keyboard focus, like a game window after Alt+Tab.
TEST_F(LoopTest, WindowInTheBackgroundSendsNoButtons) {
    // Without focus Z is ignored; the scheduled press is added after sampling and still arrives at
    // vblank 1.
    ASSERT_FALSE(is_foreground(*window));
    key_state()['Z'] = 1;
    config.stop_after = 3;
    config.presses = {{0x0008, 1, 1}};
    run();
    EXPECT_EQ(published, (std::vector<uint32_t>{0, 0x0008, 0}));
}

TEST_F(LoopTest, StoppedGuestEndsTheLoop) {
    hooks.run_slice = [] { return hle::SliceResult::Stopped; };
    const LoopOutcome outcome = run();
    EXPECT_EQ(outcome.end, LoopEnd::Stopped);
    EXPECT_EQ(outcome.vblank_count, 0u);
}

TEST_F(LoopTest, AllWaitingPrintsTheDumpAndEnds) {
    hooks.run_slice = [] { return hle::SliceResult::AllWaiting; };
    hooks.thread_dump = [] { return std::string("threads:\n"); };
    ::testing::internal::CaptureStderr();
    const LoopOutcome outcome = run();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "the game stopped: every thread waits forever\nthreads:\n");
    EXPECT_EQ(outcome.end, LoopEnd::AllWaiting);
}

TEST_F(LoopTest, EscapeQuits) {
    config.stop_after = 1000;
    // Pushed during slice 3 and pumped at the start of pass 4, which quits before running its
    // slice.
    on_slice = [this](int n) {
        if (n == 3) push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    };
    const LoopOutcome outcome = run();
    EXPECT_EQ(outcome.end, LoopEnd::Quit);
    EXPECT_EQ(slices, 3);
}

TEST_F(LoopTest, VolumeStepsClampAndAreSaved) {
    settings.volume = 95;
    config.stop_after = 4;
    // Three presses from slice 1 are handled together in pass 2: 95 is held to 100 and saved once.
    // The press from slice 2 gives 90 in pass 3.
    on_slice = [this](int n) {
        if (n == 1)
            for (int i = 0; i < 3; ++i) push_key(SDLK_EQUALS, SDL_SCANCODE_EQUALS);
        if (n == 2) push_key(SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS);
    };
    run();
    EXPECT_EQ(settings.volume, 90);
    EXPECT_EQ(saved, (std::vector<int>{100, 90}));
}

// The key still works in memory, 50 to 60; only the saving is suppressed.
TEST_F(LoopTest, HiddenRunSavesNothing) {
    config.hidden = true;
    settings.volume = 50;
    config.stop_after = 3;
    on_slice = [this](int n) {
        if (n == 1) push_key(SDLK_EQUALS, SDL_SCANCODE_EQUALS);
    };
    run();
    EXPECT_EQ(settings.volume, 60);
    EXPECT_TRUE(saved.empty());
}

TEST_F(LoopTest, RendererKeysChangeNothingWithTheSoftwarePath) {
    config.stop_after = 3;
    on_slice = [this](int n) {
        if (n != 1) return;
        for (SDL_Scancode s : {SDL_SCANCODE_F5, SDL_SCANCODE_F6, SDL_SCANCODE_F7, SDL_SCANCODE_F8,
                               SDL_SCANCODE_F9}) {
            push_key(SDL_GetKeyFromScancode(s), s);
        }
    };
    const Settings before = settings;
    run();
    EXPECT_EQ(settings, before);
    EXPECT_TRUE(saved.empty());
    const WindowRequests& r = window_requests();
    EXPECT_FALSE(r.cycle_resolution || r.cycle_filter || r.toggle_textures ||
                 r.toggle_integer_scaling || r.toggle_sharper_textures);
}

// Pausing stops guest time and scheduled shots; presentation and F12 go on.
TEST_F(LoopTest, PauseStopsTheGuestButNotPresentationOrF12) {
    write32(0x04000000, 0x00112233);
    display_state().frame_buffer = 0x04000000;
    display_state().pixel_format = 3;
    config.shots = {{(dir / "scheduled.png").string(), 0}, {(dir / "at1.png").string(), 1}};
    // Cannot end this run: the limit is not looked at while paused, so the dialog's quit event
    // does.
    config.stop_after = 2;
    window_requests().paused = true;
    // F12 and F1 in the first pass; the controls dialog stand-in then closes the window.
    push_key(SDLK_F12, SDL_SCANCODE_F12);
    push_key(SDLK_F1, SDL_SCANCODE_F1);
    // The screenshot is handled before the dialog in the same pass, and the quit event waits for
    // the next pump, so shot and presentation are both done by then.
    hooks.controls_dialog = [] {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    };
    const LoopOutcome outcome = run();
    EXPECT_EQ(outcome.end, LoopEnd::Quit);
    EXPECT_EQ(outcome.vblank_count, 0u);
    EXPECT_EQ(slices, 0);
    EXPECT_TRUE(published.empty());
    EXPECT_FALSE(fs::exists(dir / "scheduled.png"));
    EXPECT_FALSE(fs::exists(dir / "at1.png"));
    std::ifstream file(dir / "tessara_shot_001.png", std::ios::binary);
    const std::vector<uint8_t> png((std::istreambuf_iterator<char>(file)), {});
    const std::vector<uint8_t> rgba = display_picture_rgba();
    EXPECT_EQ(png, encode_png(kDisplayWidth, kDisplayHeight, rgba.data()));
    // 0x00112233 lies in memory as 33 22 11 00, so red is 0x33, green 0x22 and blue 0x11. With
    // blue first the window's bytes are 11 22 33 FF, which read back little-endian as 0xFF332211.
    uint32_t first;
    std::memcpy(&first, window->picture.data(), 4);
    EXPECT_EQ(first, 0xFF332211u);  // presented: blue, green, red, 255 in memory
}

// F10 saves one report after the slice of its pass, paused or not, and the loop goes on.
TEST_F(LoopTest, F10SavesOneReportBetweenSlices) {
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        slices = 0;
        window_requests() = WindowRequests{};
        window_requests().paused = paused;
        config.stop_after = paused ? 0 : 3;
        std::vector<int> reports;  // the slices run when each report was saved
        hooks.save_report = [&] {
            reports.push_back(slices);
            if (paused) {
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
            }
        };
        push_key(SDLK_F10, SDL_SCANCODE_F10);
        const LoopOutcome outcome = run();
        EXPECT_EQ(outcome.end, paused ? LoopEnd::Quit : LoopEnd::FrameLimit);
        // F10 is queued before the run and pumped in the first pass. When running, slice 1 comes
        // before the report; when paused, none does.
        EXPECT_EQ(reports, (std::vector<int>{paused ? 0 : 1}));
        EXPECT_FALSE(window_requests().save_report);
    }
}

TEST_F(LoopTest, ScheduledShotIsTakenRightAfterItsVblank) {
    config.stop_after = 5;
    config.shots = {{(dir / "at3.png").string(), 3}};
    on_slice = [](int n) {
        // The picture changes with every slice; the shot must hold the third.
        write32(0x04000000, static_cast<uint32_t>(n));
        display_state().frame_buffer = 0x04000000;
        display_state().pixel_format = 3;
    };
    run();
    std::ifstream file(dir / "at3.png", std::ios::binary);
    std::vector<uint8_t> png((std::istreambuf_iterator<char>(file)), {});
    // Memory holds 5 after the run, so 3 is written back before the expected picture is made.
    const std::vector<uint8_t> expected = [] {
        write32(0x04000000, 3);
        std::vector<uint8_t> rgba = display_picture_rgba();
        return encode_png(kDisplayWidth, kDisplayHeight, rgba.data());
    }();
    EXPECT_EQ(png, expected);
}

}  // namespace
}  // namespace psp

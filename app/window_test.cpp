/*
 * Checks how key presses become window requests, how the picture is fitted into a window, and how
 * SDL events drive both the window and the shared state. The key tests call key_down and key_up
 * directly on their own request and key records, so they need no window. The placement test runs a
 * table of sizes through place_picture. The window tests create a hidden window on the dummy
 * driver and hand events to handle_window_event, then read the results from window_requests() and
 * key_state(), which outlive a single test and so are reset before each one.
 */
#include "app/window.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/keys.h"
#include "app/present.h"

namespace psp {
namespace {

constexpr bool kRepeat = true, kFirst = false, kAlt = true, kNoAlt = false;

class KeyDownTest : public ::testing::Test {
  protected:
    // Feeds one key-down into the fixture's records. The returned action is one of three results:
    // the others are left in requests and keys, so presses within a test build on each other.
    KeyAction press(int key, bool repeat = kFirst, bool alt = kNoAlt) {
        return key_down(requests, keys, key, repeat, alt);
    }
    WindowRequests requests;
    // The braces zero the table, so a test starts with every key up; 1 means held.
    KeyStateTable keys{};
};

TEST_F(KeyDownTest, HeldKeyTogglesOnce) {
    press('M');
    EXPECT_TRUE(requests.toggle_mute);
    // Cleared by hand so that a repeat setting it again would show. The odd number of repeats also
    // catches code that flips the flag.
    requests.toggle_mute = false;
    for (int i = 0; i < 5; ++i) press('M', kRepeat);
    EXPECT_FALSE(requests.toggle_mute);
    EXPECT_EQ(keys['M'], 1);
}

// Pause flips a lasting state instead of raising a one-time request, which is why it is missing
// from kHotkeys. A repeat that counted would undo the pause while the key is still held.
TEST_F(KeyDownTest, PauseTogglesAtOnce) {
    press('P');
    EXPECT_TRUE(requests.paused);
    press('P', kRepeat);
    EXPECT_TRUE(requests.paused);
    key_up(keys, 'P');
    press('P');
    EXPECT_FALSE(requests.paused);
}

TEST_F(KeyDownTest, VolumeKeysSumTheirSteps) {
    press(vk::kPlus);
    press(vk::kNumPlus);
    // The repeat adds nothing: with steps of 10 the sum is 10 + 10 - 10 = 10. Had it counted, the
    // sum would be 20.
    press(vk::kNumPlus, kRepeat);
    press(vk::kMinus);
    EXPECT_EQ(requests.volume_step, 10);
    press(vk::kNumMinus);
    // A second press with no key_up between still counts, because the repeat flag and not the
    // table marks a held key: 10 - 10 - 10 = -10.
    press(vk::kNumMinus);
    EXPECT_EQ(requests.volume_step, -10);
}

struct HotkeyCase {
    int key;
    // A pointer to member lets one loop test a different flag for each key, through
    // fresh.*c.request.
    bool WindowRequests::*request;
};

constexpr HotkeyCase kHotkeys[] = {
    {112, &WindowRequests::controls_dialog},
    {116, &WindowRequests::cycle_resolution},
    {117, &WindowRequests::cycle_filter},
    {118, &WindowRequests::toggle_textures},
    {119, &WindowRequests::toggle_integer_scaling},
    {120, &WindowRequests::toggle_sharper_textures},
    {121, &WindowRequests::save_report},
    {123, &WindowRequests::screenshot},
    {'M', &WindowRequests::toggle_mute},
    {27, &WindowRequests::quit},
};

TEST_F(KeyDownTest, EachHotkeySetsItsRequestOnly) {
    for (const HotkeyCase& c : kHotkeys) {
        // New records for each key, since flags left by the previous one would spoil the count
        // below.
        WindowRequests fresh;
        KeyStateTable table{};
        key_down(fresh, table, c.key, kFirst, kNoAlt);
        EXPECT_TRUE(fresh.*c.request) << c.key;
        int set = 0;
        // Counts the raised flags among those listed in kHotkeys. Together with the check above, a
        // sum of 1 means that the key's own flag is the one set.
        for (const HotkeyCase& other : kHotkeys) set += fresh.*other.request ? 1 : 0;
        EXPECT_EQ(set, 1) << c.key;
        EXPECT_EQ(table[c.key], 1) << c.key;
    }
}

TEST_F(KeyDownTest, RepeatsSetNoRequest) {
    for (const HotkeyCase& c : kHotkeys) {
        // The quit entry is left out because quitting also acts on a repeat, as the next test
        // shows for Escape.
        if (c.key == 27) continue;
        WindowRequests fresh;
        KeyStateTable table{};
        key_down(fresh, table, c.key, kRepeat, kNoAlt);
        EXPECT_FALSE(fresh.*c.request) << c.key;
        // A repeat does not mark the key as held; only a first press writes the 1.
        EXPECT_EQ(table[c.key], 0) << c.key;
    }
}

TEST_F(KeyDownTest, EscapeAndAltF4Quit) {
    // F4 without Alt comes first, while quit is still unset, to show that Alt is what makes it
    // quit.
    press(vk::kF4);
    EXPECT_FALSE(requests.quit);
    press(vk::kF4, kFirst, kAlt);
    EXPECT_TRUE(requests.quit);
    WindowRequests other;
    key_down(other, keys, vk::kEscape, kRepeat, kNoAlt);
    EXPECT_TRUE(other.quit);
}

TEST_F(KeyDownTest, F11AndAltEnterToggleFullscreenWithoutEnteringTheTable) {
    EXPECT_EQ(press(vk::kF11), KeyAction::ToggleFullscreen);
    EXPECT_EQ(press(vk::kF11, kRepeat), KeyAction::None);
    EXPECT_EQ(press(vk::kEnter, kFirst, kAlt), KeyAction::ToggleFullscreen);
    // Checked before the plain Enter below, which does enter the table. The Enter of Alt+Enter
    // must not reach it as a held key.
    EXPECT_EQ(keys[vk::kEnter], 0);
    EXPECT_EQ(keys[vk::kF11], 0);
    EXPECT_EQ(press(vk::kEnter), KeyAction::None);
    EXPECT_EQ(keys[vk::kEnter], 1);
}

TEST_F(KeyDownTest, KeysOutsideTheTableAreIgnored) {
    EXPECT_EQ(press(0), KeyAction::None);
    EXPECT_EQ(press(300), KeyAction::None);
    // These calls return nothing to compare. They cover an index past the end and a negative one,
    // where an unchecked write would land outside the table.
    key_up(keys, 300);
    key_up(keys, -1);
}

struct PlacementCase {
    int w, h;
    PicturePlacement expected;
};

// The shape is 480 by 272, sizes round down and the spare space is halved. For 1000x1000 the width
// decides: 1000 * 272 / 480 gives 566, and (1000 - 566) / 2 puts y at 217. Smooth is expected
// where the scale is not a whole number, so 960x544 at exactly 2 has none. At 1x1 the height
// rounds down to 0, which must not fail.
constexpr PlacementCase kPlacements[] = {
    {1000, 1000, {0, 217, 1000, 566, true}},
    {480, 272, {0, 0, 480, 272, false}},
    {960, 544, {0, 0, 960, 544, false}},
    {1920, 1088, {0, 0, 1920, 1088, false}},
    {1920, 1080, {7, 0, 1905, 1080, true}},  // 1080 < 1088: height decides
    {1000, 272, {260, 0, 480, 272, false}},
    {480, 1000, {0, 364, 480, 272, false}},
    {1, 1, {0, 0, 1, 0, true}},
};

TEST(Placement, KeepsTheShapeCentredWithBars) {
    for (const PlacementCase& c : kPlacements) {
        const PicturePlacement p = place_picture(c.w, c.h);
        EXPECT_EQ(p.x, c.expected.x) << c.w << "x" << c.h;
        EXPECT_EQ(p.y, c.expected.y) << c.w << "x" << c.h;
        EXPECT_EQ(p.width, c.expected.width) << c.w << "x" << c.h;
        EXPECT_EQ(p.height, c.expected.height) << c.w << "x" << c.h;
        EXPECT_EQ(p.smooth, c.expected.smooth) << c.w << "x" << c.h;
    }
}

// The window itself, on SDL's dummy video driver: no display is needed (the dummy driver has no
// borders to take away; the test under Xvfb sees those).
class DummyWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must come before the window is created, because SDL picks its video driver when video
        // starts.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        std::string error;
        window = create_game_window(2, false, error);
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use the
        // window without a null check.
        ASSERT_TRUE(window) << error;
        window_requests() = WindowRequests{};
        key_state().fill(0);
    }
    void TearDown() override { window.reset(); }

    // Builds the event by hand and passes it straight to the handler, so nothing waits in SDL's
    // queue and the effect can be checked at once.
    void send_key(Uint32 type, SDL_Keycode key, SDL_Scancode scancode, bool repeat = false,
                  Uint16 mod = 0) {
        SDL_Event event{};
        event.type = type;
        event.key.keysym.sym = key;
        event.key.keysym.scancode = scancode;
        event.key.keysym.mod = mod;
        event.key.repeat = repeat ? 1 : 0;
        handle_window_event(*window, event);
    }

    std::unique_ptr<GameWindow> window;
};

TEST_F(DummyWindowTest, ClientAreaIsScaledAndHidden) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window->window, &w, &h);
    // The scale of 2 given in SetUp: 2 * 480 = 960 and 2 * 272 = 544.
    EXPECT_EQ(w, 960);
    EXPECT_EQ(h, 544);
    EXPECT_TRUE(SDL_GetWindowFlags(window->window) & SDL_WINDOW_HIDDEN);
    EXPECT_STREQ(SDL_GetWindowTitle(window->window), "Tessara");
    EXPECT_EQ(window->renderer, nullptr);
}

TEST_F(DummyWindowTest, KeyEventsReachTheTableAndRequests) {
    send_key(SDL_KEYDOWN, SDLK_z, SDL_SCANCODE_Z);
    // SDLK_z is the lowercase code, while the table is indexed by the uppercase letter, so this
    // also covers the translation.
    EXPECT_EQ(key_state()['Z'], 1);
    send_key(SDL_KEYDOWN, SDLK_m, SDL_SCANCODE_M);
    send_key(SDL_KEYDOWN, SDLK_m, SDL_SCANCODE_M, true);
    EXPECT_TRUE(window_requests().toggle_mute);
    send_key(SDL_KEYUP, SDLK_z, SDL_SCANCODE_Z);
    EXPECT_EQ(key_state()['Z'], 0);
    EXPECT_EQ(key_state()['M'], 1);
}

TEST_F(DummyWindowTest, FocusLossReleasesEveryKey) {
    // SDLK_UP carries SDL's scancode bit and is far too large to index the table, so the handler
    // has to map it to this code.
    constexpr int kVirtualKeyUp = 38;
    send_key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A);
    send_key(SDL_KEYDOWN, SDLK_UP, SDL_SCANCODE_UP);
    // A key event that went astray would leave nothing for the focus loss to release.
    ASSERT_EQ(key_state()['A'], 1);
    ASSERT_EQ(key_state()[kVirtualKeyUp], 1);
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    event.window.windowID = SDL_GetWindowID(window->window);
    handle_window_event(*window, event);
    for (uint8_t k : key_state()) ASSERT_EQ(k, 0);
}

TEST_F(DummyWindowTest, CloseAndQuitEventsAskToQuit) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    handle_window_event(*window, event);
    EXPECT_TRUE(window_requests().quit);
    // Cleared so that the second event has to raise it again by itself.
    window_requests().quit = false;
    event.type = SDL_QUIT;
    handle_window_event(*window, event);
    EXPECT_TRUE(window_requests().quit);
}

TEST_F(DummyWindowTest, AltEnterGoesFullscreenAndBack) {
    int x0 = 0, y0 = 0, w0 = 0, h0 = 0;
    SDL_GetWindowPosition(window->window, &x0, &y0);
    SDL_GetWindowSize(window->window, &w0, &h0);
    // Goes in with Alt+Enter and comes back with F11, so both keys must switch the same state.
    send_key(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN, false, KMOD_LALT);
    EXPECT_TRUE(window_requests().fullscreen);
    SDL_Rect bounds{};
    ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0);
    int w = 0, h = 0;
    SDL_GetWindowSize(window->window, &w, &h);
    EXPECT_EQ(w, bounds.w);
    EXPECT_EQ(h, bounds.h);
    send_key(SDL_KEYDOWN, SDLK_F11, SDL_SCANCODE_F11);
    EXPECT_FALSE(window_requests().fullscreen);
    SDL_GetWindowSize(window->window, &w, &h);
    EXPECT_EQ(w, w0);
    EXPECT_EQ(h, h0);
}

}  // namespace
}  // namespace psp

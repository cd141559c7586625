// The game window on a real X server (the test runs under xvfb-run): what the screen shows, and
// the program's own screenshots, against the guest's frame buffer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/gpu_renderer.h"
#include "app/present.h"
#include "app/test_programs/display_pattern.h"
#include "app/window.h"
#include "formats/png_reader.h"
#include "gpu/display.h"
#include "gpu/ge.h"

// Last: Xlib's macros (None, Bool, Status) would break the C++ headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Checks the emulator's window from outside, through a separate X connection that finds windows by
// process id and title and reads pixels back from the root window. Some tests make a window in
// this process and call the presenting functions directly; others start the built program as a
// child, send it key events and judge it by its titles, PNG files, exit code and captured text.
// Window changes and child output arrive at their own pace, so conditions are polled with a
// deadline instead of being assumed. A window has to be found before keys are sent to it or its
// geometry is read, and a child's text is complete only once the child has ended.
extern char** environ;

namespace psp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// --- the X screen -----------------------------------------------------------------------------

// Windows of a program that just ended may vanish between listing and asking: such requests
// fail, and the lookups try again, instead of Xlib's default handler ending the test.
int ignore_x_error(Display*, XErrorEvent*) {
    // Xlib ignores this return value. A lookup that waits for a reply learns of the failure from
    // its own zero or null result.
    return 0;
}

// The error handler belongs to the whole process, not to this one connection. The object owns the
// connection, so helpers take it by reference.
struct Screen {
    Screen() { XSetErrorHandler(ignore_x_error); }
    Display* display = XOpenDisplay(nullptr);
    ~Screen() {
        // The display is null when no X server answers. SetUp fails in that case, but the
        // destructor still runs.
        if (display) XCloseDisplay(display);
    }
    Window root() const { return DefaultRootWindow(display); }
};

// Pixels are stored row by row from the top left. A width of 0 marks a capture that failed, so
// tests check the width before calling at(), which checks no bounds. In a capture 960 wide, at(3,
// 2) reads index 2 * 960 + 3 = 1923.
struct Capture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB
    uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

// Reads from the root window in screen coordinates, so the result is what is visible there,
// including anything that covers the game window. A rectangle that leaves the screen would make
// XGetImage fail, so it is reported first, with the screen size as the likely cause.
Capture capture(const Screen& screen, int x, int y, int width, int height) {
    Capture c;
    const int screen_number = DefaultScreen(screen.display);
    if (x < 0 || y < 0 || x + width > DisplayWidth(screen.display, screen_number) ||
        y + height > DisplayHeight(screen.display, screen_number)) {
        ADD_FAILURE() << "capture outside the screen";
        return c;
    }
    // Waits until the server has handled everything sent on this connection. It says nothing about
    // drawing that another connection has still to send, hence the sleeps and retries in the
    // tests.
    XSync(screen.display, False);
    XImage* image = XGetImage(screen.display, screen.root(), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return c;
    c.width = width;
    c.height = height;
    c.rgb.resize(static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            // Only the low 24 bits carry colour here; the mask drops whatever the server leaves
            // above them, so that comparisons with 0xRRGGBB values hold.
            c.rgb[static_cast<size_t>(row) * width + col] =
                static_cast<uint32_t>(XGetPixel(image, col, row)) & 0xFFFFFF;
        }
    }
    XDestroyImage(image);
    return c;
}

// The process that made a window, from the _NET_WM_PID that SDL sets on it; 0 when unknown.
pid_t window_pid(const Screen& screen, Window window) {
    const Atom property = XInternAtom(screen.display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    // Asks for one 32-bit item. A window without the property gives success with no data, so count
    // and format are checked before the value is read.
    if (XGetWindowProperty(screen.display, window, property, 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data && count == 1 && format == 32) {
        // Xlib hands format 32 data back as an array of long, which is 8 bytes wide on 64-bit
        // Linux, so it must be read as unsigned long and not as a 32-bit integer.
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
}

// The first viewable top-level window of process `pid` whose title `wanted` accepts.
std::optional<Window> find_window(const Screen& screen, pid_t pid,
                                  const std::function<bool(Window, const char*)>& wanted) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    // Lists only the direct children of the root. That is enough without a window manager; one
    // that wraps windows in frames of its own would hide them from this search.
    if (!XQueryTree(screen.display, screen.root(), &root_return, &parent, &children, &count)) {
        return found;
    }
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(screen.display, children[i], &name) && name) {
            // The title is already at hand, so it is tested before the questions that need a round
            // trip to the server. IsViewable rejects a window that exists but is not mapped yet,
            // and the caller's polling then picks it up later.
            if (wanted(children[i], name) && window_pid(screen, children[i]) == pid &&
                XGetWindowAttributes(screen.display, children[i], &attributes) &&
                attributes.map_state == IsViewable) {
                found = children[i];
            }
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

// The viewable top-level window named "Tessara..." of process `pid`.
std::optional<Window> find_game_window(const Screen& screen, pid_t pid) {
    // Compares the first seven letters only, because the running game adds the renderer and more
    // to its title. Titles of the host's dialogs begin with the same word, so tests look the game
    // window up before they open one and keep the id.
    return find_window(screen, pid, [](Window, const char* name) {
        return std::strncmp(name, "Tessara", 7) == 0;
    });
}

// Gives an empty string when the window has no name or is gone, which simply fails a prefix test
// and lets polling go on.
std::string window_name(const Screen& screen, Window window) {
    char* name = nullptr;
    std::string text;
    if (XFetchName(screen.display, window, &name) && name) {
        text = name;
        XFree(name);
    }
    return text;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

std::string describe(const Geometry& g) {
    return std::to_string(g.width) + "x" + std::to_string(g.height) + " at " + std::to_string(g.x) +
           "," + std::to_string(g.y);
}

// Gives the client area in screen coordinates, or all zeros when the window is gone. The
// attributes hold a position relative to the parent, so the origin is translated to the root to
// fit what capture() expects.
Geometry geometry_of(const Screen& screen, Window window) {
    XWindowAttributes attributes{};
    Geometry g;
    if (!XGetWindowAttributes(screen.display, window, &attributes)) return g;
    Window child = 0;
    XTranslateCoordinates(screen.display, window, screen.root(), 0, 0, &g.x, &g.y, &child);
    g.width = attributes.width;
    g.height = attributes.height;
    return g;
}

// Taps a key by sending events straight to one window. The server's own keyboard state does not
// change, so a program that asks whether a key is held sees nothing; that case needs XTest. The
// focus is set by hand because xvfb-run starts no window manager to do it. No modifier bits are
// set, so letters arrive as lower case.
void send_key(const Screen& screen, Window window, KeySym symbol) {
    XSetInputFocus(screen.display, window, RevertToParent, CurrentTime);
    for (int type : {KeyPress, KeyRelease}) {
        XKeyEvent event{};
        event.type = type;
        event.display = screen.display;
        event.window = window;
        event.root = screen.root();
        event.time = CurrentTime;
        event.same_screen = True;
        // The server maps key symbols to codes as it likes, so the code is looked up and not
        // fixed.
        event.keycode = XKeysymToKeycode(screen.display, symbol);
        XSendEvent(screen.display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                   reinterpret_cast<XEvent*>(&event));
        // Syncing inside the loop makes the server take the press before the release is sent, and
        // keeps the order when a test sends several keys in a row.
        XSync(screen.display, False);
    }
}

// Calls `done` every 20 ms until it holds or the time is up. The predicate runs many times and may
// store what it found, as the window lookups do. The steady clock keeps the limit right when the
// system time is changed.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look, so that a condition that came true during the final sleep still counts.
    return done();
}

// --- pictures ---------------------------------------------------------------------------------

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    // Packs the bytes as Capture::at does, so the two can be compared directly: bytes 33 66 CC FF
    // become 0x3366CC. Alpha is dropped.
    uint32_t rgb_at(int x, int y) const {
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    }
};

std::optional<Picture> read_png(const fs::path& path) {
    std::optional<RgbaImage> image = read_png_file(path);
    if (!image) return std::nullopt;
    return Picture{static_cast<int>(image->width), static_cast<int>(image->height),
                   std::move(image->rgba)};
}

// What the display must show for one phase of the pattern program, as RGBA.
std::vector<uint8_t> expected_pattern(int index) {
    // The expected picture is computed from the same table and pattern function that the guest
    // program's header provides, so a change to the pattern needs no stored pictures to be
    // renewed.
    const PatternPhase& phase = kPatternPhaseTable[index];
    const auto format = static_cast<PixelFormat>(phase.format);
    const uint32_t bpp = bytes_per_pixel(format);
    std::vector<uint8_t> rgba(kPictureBytes);
    for (int y = 0; y < kDisplayHeight; ++y) {
        for (int x = 0; x < kDisplayWidth; ++x) {
            // The buffer width is the distance between rows in pixels and may exceed the 480
            // shown. With a width of 512 and 4 bytes per pixel, pixel (3, 2) lies (512 * 2 + 3) *
            // 4 = 4108 bytes in. The sum is 64 bits wide so that it cannot wrap before the limit
            // test.
            const uint64_t address = phase.address + (uint64_t{phase.buffer_width} * y + x) * bpp;
            // Opaque black, which stays for a pixel that would reach past the address limit below.
            // A 4-byte pixel at 0x0BFFFFFC ends exactly on the limit and is still read; the next
            // one is not.
            uint32_t colour = 0xFF000000;
            if (address + bpp <= 0x0C000000) {
                uint32_t stored = pattern_value(x, y, index);
                // A 2-byte format can hold only the low half of the pattern value, so the upper
                // half must not reach the unpacking.
                if (bpp == 2) stored &= 0xFFFF;
                // Alpha is forced to 255 because the test compares whole RGBA buffers, and the
                // stored alpha is no part of what the display shows.
                colour = unpack_colour(format, stored) | 0xFF000000;
            }
            // Copied as it lies in memory: on a little-endian host the low byte, red, comes first,
            // which gives RGBA order.
            std::memcpy(&rgba[(static_cast<size_t>(y) * kDisplayWidth + x) * 4], &colour, 4);
        }
    }
    return rgba;
}

// --- the program ------------------------------------------------------------------------------

class Program {
  public:
    // Starts a private copy of the program with its output sent to files in `folder`. Two programs
    // running at once need different folders, or they would overwrite each other's binary and
    // output. The folder may exist already, which lets a test put settings in it first.
    Program(const fs::path& folder, const std::vector<std::string>& args) : folder_(folder) {
        fs::create_directories(folder);
        fs::copy_file(TESSARA_PROGRAM, folder / "tessara", fs::copy_options::overwrite_existing);
        std::ofstream(folder / "portable.txt");  // its files stay in the test's folder
        std::vector<std::string> all{(folder / "tessara").string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // These pointers lead into the strings of `all`, so they are taken only after the last
        // argument has been added, and `all` has to outlive the spawn.
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = (folder / "out.txt").string(), err = (folder / "err.txt").string();
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // posix_spawn returns an error number and not -1. The child gets this process's
        // environment as it is at this moment, so a variable set just before construction reaches
        // it. After a failure pid_ is -1, wait() runs into its limit and the destructor has
        // nothing to end.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        // Ends a child that is still running, for instance after a failed ASSERT has left the test
        // early. Once the exit code is known the process has been reaped and its id may belong to
        // another one, so it must not be signalled. The waitpid after the kill keeps a zombie from
        // staying behind.
        if (pid_ > 0 && !exit_code_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // The exit code once the program has ended by itself within the limit.
    std::optional<int> wait(std::chrono::milliseconds limit = 60s) {
        // The result of the polling is not needed: on a timeout exit_code_ is still empty, and an
        // empty optional equals no expected code. Calling wait() again is fine, as the second
        // waitpid matches nothing and the stored code stays.
        eventually(
            [this] {
                int status = 0;
                if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
                    // A death by signal is reported in the manner of a shell, as 128 plus the
                    // signal: a segmentation fault, signal 11, gives 139.
                    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                }
                return exit_code_.has_value();
            },
            limit);
        return exit_code_;
    }

    pid_t pid() const { return pid_; }
    // Reads the file afresh on each call. While the child runs, text may still sit in its own
    // buffers, so tests look for lines here only after wait().
    std::string out() const { return read(folder_ / "out.txt"); }
    std::string err() const { return read(folder_ / "err.txt"); }

  private:
    static std::string read(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), {});
    }

    fs::path folder_;
    pid_t pid_ = -1;
    // Empty until the child has been reaped. The destructor relies on this to know whether pid_ is
    // still its own.
    std::optional<int> exit_code_;
};

class WindowDisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(screen.display, nullptr) << "no X display; run under xvfb-run";
        std::string pattern = (fs::temp_directory_path() / "tessara-window-XXXXXX").string();
        // mkdtemp writes the final name into the string it is given, so `root` is set only
        // afterwards. If it fails, `root` stays empty and TearDown removes nothing.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // A Program is a local of the test body, so its destructor has ended the child before this
        // runs. The error code form keeps a leftover file from throwing.
        fs::remove_all(root, ec);
    }

    Screen screen;
    fs::path root;
};

// --- the present, in this process -------------------------------------------------------------

class PresentTest : public WindowDisplayTest {
  protected:
    void SetUp() override {
        WindowDisplayTest::SetUp();
        std::string error;
        window = create_game_window(1, false, error);
        ASSERT_TRUE(window) << error;
        show_game_window(*window);
    }
    void TearDown() override {
        window.reset();
        WindowDisplayTest::TearDown();
    }

    // Sizes the window's client area, presents and captures it from the screen.
    Capture present_at(int width, int height) {
        SDL_SetWindowSize(window->window, width, height);
        // The top left corner leaves the most room: capture() refuses a window that sticks out of
        // the screen.
        SDL_SetWindowPosition(window->window, 0, 0);
        Geometry g;
        eventually([&] {
            // SDL takes in the server's size changes while its events are pumped, so the wait has
            // to pump as well as look.
            pump_window_events(*window);
            int w = 0, h = 0;
            SDL_GetWindowSize(window->window, &w, &h);
            return w == width && h == height;
        });
        Capture c;
        // The first presents may land before the server has mapped the new size.
        for (int attempt = 0; attempt < 10; ++attempt) {
            pump_window_events(*window);
            present_software(*window);
            std::this_thread::sleep_for(50ms);
            // All ten rounds run even after a good capture, and each later one replaces it, so the
            // result is the picture once things have settled. If the size never fits, the capture
            // stays empty and the caller's width check fails.
            std::optional<Window> x_window = find_game_window(screen, getpid());
            if (!x_window) continue;
            g = geometry_of(screen, *x_window);
            if (g.width != width || g.height != height) continue;
            c = capture(screen, g.x, g.y, g.width, g.height);
        }
        return c;
    }

    // Writes the software picture in its own byte order, blue first: 0x3366CC is stored as CC 66
    // 33 FF. The buffer is indexed and not grown, so it must already hold 480 * 272 * 4 bytes.
    void fill_picture(const std::function<uint32_t(int, int)>& rgb) {
        for (int y = 0; y < kDisplayHeight; ++y) {
            for (int x = 0; x < kDisplayWidth; ++x) {
                const uint32_t v = rgb(x, y);
                uint8_t* p = &window->picture[(static_cast<size_t>(y) * kDisplayWidth + x) * 4];
                p[0] = v & 0xFF;
                p[1] = (v >> 8) & 0xFF;
                p[2] = (v >> 16) & 0xFF;
                p[3] = 255;
            }
        }
    }

    std::unique_ptr<GameWindow> window;
};

TEST_F(PresentTest, SquareWindowHasBarsAboveAndBelow) {
    // One flat colour, because smooth stretching leaves it unchanged inside the picture and exact
    // comparison stays possible right up to the edge.
    fill_picture([](int, int) { return 0x3366CCu; });
    const Capture c = present_at(1000, 1000);
    ASSERT_EQ(c.width, 1000);
    // 1000 x 566 in the middle, 217 rows of black above and below, smoothly stretched.
    for (int y : {0, 100, 216, 783, 900, 999}) {
        for (int x : {0, 500, 999}) EXPECT_EQ(c.at(x, y), 0u) << x << "," << y;
    }
    // The height is 1000 * 272 / 480 = 566 rounded down, and (1000 - 566) / 2 = 217 rows lie
    // above. The picture therefore fills rows 217 to 782, and the rows tested sit directly on both
    // sides of each edge.
    for (int y : {217, 218, 500, 781, 782}) {
        for (int x : {0, 1, 500, 998, 999}) EXPECT_EQ(c.at(x, y), 0x3366CCu) << x << "," << y;
    }
}

TEST_F(PresentTest, WholeMultipleIsAnExactNearestStretch) {
    // Neighbouring pixels differ both across and down, so blending or a shift by one pixel would
    // show up as a wrong value.
    fill_picture(
        [](int x, int y) { return static_cast<uint32_t>(x * 0x010307 + y * 0x070301) & 0xFFFFFF; });
    const Capture c = present_at(960, 544);
    ASSERT_EQ(c.width, 960);
    for (int y = 0; y < 544; ++y) {
        for (int x = 0; x < 960; ++x) {
            // Halving the screen position gives the source pixel: columns 0 and 1 both show source
            // column 0, columns 2 and 3 show column 1.
            const uint32_t expected =
                static_cast<uint32_t>((x / 2) * 0x010307 + (y / 2) * 0x070301) & 0xFFFFFF;
            // Stops at the first wrong pixel; going on could print more than half a million
            // failures.
            ASSERT_EQ(c.at(x, y), expected) << x << "," << y;
        }
    }
}

TEST_F(PresentTest, WideWindowHasBarsLeftAndRight) {
    fill_picture([](int, int) { return 0xFFFFFFu; });
    const Capture c = present_at(1200, 544);
    ASSERT_EQ(c.width, 1200);
    // 960 x 544 in the middle: 120 columns of black on each side, exact 2x.
    for (int x : {0, 119, 1080, 1199}) EXPECT_EQ(c.at(x, 300), 0u) << x;
    // Columns 119 and 120, and 1079 and 1080, are the pairs that meet at the two edges, so a
    // picture off by a single column fails.
    for (int x : {120, 600, 1079}) EXPECT_EQ(c.at(x, 300), 0xFFFFFFu) << x;
}

TEST_F(PresentTest, FullscreenCoversTheMonitorWithoutBorders) {
    toggle_fullscreen(*window);
    pump_window_events(*window);
    SDL_Rect bounds{};
    ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0);
    // The position and size come from the X server and not from SDL, which could report the new
    // size before the server has applied it.
    EXPECT_TRUE(eventually(
        [&] {
            pump_window_events(*window);
            std::optional<Window> x_window = find_game_window(screen, getpid());
            if (!x_window) return false;
            const Geometry g = geometry_of(screen, *x_window);
            return g.x == bounds.x && g.y == bounds.y && g.width == bounds.w &&
                   g.height == bounds.h;
        },
        5s))
        << describe(geometry_of(screen, find_game_window(screen, getpid()).value_or(0)));
    EXPECT_TRUE(SDL_GetWindowFlags(window->window) & SDL_WINDOW_BORDERLESS);
    toggle_fullscreen(*window);
    // The window was created at scale 1, so coming back to the saved placement means 480 x 272
    // again.
    EXPECT_TRUE(eventually([&] {
        pump_window_events(*window);
        int w = 0, h = 0;
        SDL_GetWindowSize(window->window, &w, &h);
        return w == 480 && h == 272;
    }));
    EXPECT_FALSE(SDL_GetWindowFlags(window->window) & SDL_WINDOW_BORDERLESS);
}

// --- the program, in its window ---------------------------------------------------------------

TEST_F(WindowDisplayTest, DemoDiscInItsWindowPausesShootsAndQuits) {
    // The software present: the GPU renderer's filters are not a pixel-for-pixel doubling.
    Program program(root / "program", {TESSARA_DEMO_DISC, "--scale", "2", "--mute", "--sw"});
    std::optional<Window> x_window;
    // The predicate stores the window it finds, so the id is ready for use as soon as the wait
    // succeeds.
    ASSERT_TRUE(eventually([&] {
        return (x_window = find_game_window(screen, program.pid())).has_value();
    })) << program.err();
    std::this_thread::sleep_for(1s);  // the demo animates for a while
    send_key(screen, *x_window, XK_p);
    // Leaves time for the key to be handled and the last picture to arrive before the capture that
    // everything below is compared with.
    std::this_thread::sleep_for(500ms);
    const Geometry g = geometry_of(screen, *x_window);
    ASSERT_EQ(g.width, 960) << program.out() << program.err();
    ASSERT_EQ(g.height, 544);
    const Capture paused = capture(screen, g.x, g.y, g.width, g.height);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(capture(screen, g.x, g.y, g.width, g.height).rgb, paused.rgb)
        << "the picture moved while paused";

    // Taken while still paused, so the file holds the same frame as the earlier capture and the
    // two can be compared exactly.
    send_key(screen, *x_window, XK_F12);
    const fs::path shot = root / "program" / "tessara_shot_001.png";
    // The file can exist before it has been written to the end, so the wait lasts until it also
    // decodes.
    ASSERT_TRUE(eventually([&] { return fs::exists(shot) && read_png(shot).has_value(); }));
    const std::optional<Picture> picture = read_png(shot);
    ASSERT_EQ(picture->width, 480);
    ASSERT_EQ(picture->height, 272);
    // The window shows the shot doubled, pixel for pixel.
    size_t differing = 0;
    // Counts mismatches and checks the total once, which keeps a failure readable.
    for (int y = 0; y < 544; ++y) {
        for (int x = 0; x < 960; ++x) differing += paused.at(x, y) != picture->rgb_at(x / 2, y / 2);
    }
    EXPECT_EQ(differing, 0u);
    // Two black pictures would also be equal, so this makes sure that something was drawn: fewer
    // than a tenth of the pixels may be black.
    size_t black = 0;
    for (uint32_t v : paused.rgb) black += v == 0;
    EXPECT_LT(black, paused.rgb.size() / 10) << "the demo's picture is not on the screen";

    send_key(screen, *x_window, XK_Escape);
    EXPECT_EQ(program.wait(), 0) << program.err();
    EXPECT_NE(program.out().find("[shot] saved " + shot.string() + "\n"), std::string::npos)
        << program.out();
    EXPECT_NE(program.out().find("played "), std::string::npos) << program.out();
}

TEST_F(WindowDisplayTest, F11MakesTheRunningGameFullscreenWithBars) {
    Program program(root / "program", {TESSARA_DEMO_DISC, "--scale", "1", "--mute"});
    std::optional<Window> x_window;
    ASSERT_TRUE(eventually([&] {
        return (x_window = find_game_window(screen, program.pid())).has_value();
    })) << program.err();
    send_key(screen, *x_window, XK_F11);
    const int screen_width = DisplayWidth(screen.display, DefaultScreen(screen.display));
    const int screen_height = DisplayHeight(screen.display, DefaultScreen(screen.display));
    // The same X window is watched throughout: going fullscreen is expected to resize it, not to
    // replace it.
    ASSERT_TRUE(eventually([&] {
        const Geometry g = geometry_of(screen, *x_window);
        return g.width == screen_width && g.height == screen_height;
    }));
    send_key(screen, *x_window, XK_p);
    std::this_thread::sleep_for(500ms);
    const Capture c = capture(screen, 0, 0, screen_width, screen_height);
    // 1280 x 1024: the picture is 1280 x 725 from row 149.
    const PicturePlacement p = place_picture(screen_width, screen_height);
    // On a 1280 x 1024 screen the picture covers rows 149 to 873, so rows 148 and 874 must be
    // black and rows 150 and 872 must not. This needs a screen with bars above and below; without
    // them p.y - 1 would lie outside the capture.
    for (int x : {0, screen_width / 2, screen_width - 1}) {
        EXPECT_EQ(c.at(x, p.y - 1), 0u) << x;
        EXPECT_EQ(c.at(x, p.y + p.height), 0u) << x;
        EXPECT_NE(c.at(x, p.y + 1), 0u) << x;
        EXPECT_NE(c.at(x, p.y + p.height - 2), 0u) << x;
    }
    send_key(screen, *x_window, XK_F11);
    EXPECT_TRUE(eventually([&] {
        const Geometry g = geometry_of(screen, *x_window);
        return g.width == 480 && g.height == 272;
    }));
    send_key(screen, *x_window, XK_Escape);
    EXPECT_EQ(program.wait(), 0) << program.err();
}

// --screenshot files of a hidden run hold exactly what the guest's frame buffer shows.
TEST_F(WindowDisplayTest, GpuRendererShowsTheSoftwarePictureAndTakesItsHotkeys) {
    const fs::path sw_shot = root / "sw.png", gl_shot = root / "gl.png";
    // The software run goes one vblank beyond the screenshot at 120 and then ends by itself. The
    // other run has no frame limit, because it has to stay open for the hotkeys; both render at
    // 480 x 272 so that their files can be compared.
    Program sw(root / "sw", {TESSARA_DEMO_DISC, "--sw", "--hidden", "--frames", "121",
                             "--screenshot", sw_shot.string() + "@120"});
    Program gl(root / "gl", {TESSARA_DEMO_DISC, "--scale", "1", "--res-scale", "1", "--mute",
                             "--screenshot", gl_shot.string() + "@120"});
    std::optional<Window> x_window;
    ASSERT_TRUE(eventually([&] {
        return (x_window = find_game_window(screen, gl.pid())).has_value();
    })) << gl.err();
    EXPECT_TRUE(eventually([&] {
        return window_name(screen, *x_window).starts_with("Tessara [GL 1x]  -  ");
    })) << window_name(screen, *x_window)
        << gl.err();
    ASSERT_EQ(sw.wait(), 0) << sw.err();
    // The start-up lines name the OpenGL renderer, whichever renderer draws.
    EXPECT_NE(sw.out().find("\nGPU: "), std::string::npos) << sw.out();
    EXPECT_EQ(sw.out().find("GPU: unknown"), std::string::npos) << sw.out();
    // The scheduled shot has to be on disk before the game is paused below, as vblanks need not
    // advance during a pause.
    ASSERT_TRUE(eventually([&] { return fs::exists(gl_shot) && read_png(gl_shot).has_value(); }));

    // Paused, every filter shows the picture of a fresh screenshot: at one screen pixel per
    // texel they differ from it only by rounding (the CRT effect fades out at 272 rows).
    send_key(screen, *x_window, XK_p);
    send_key(screen, *x_window, XK_F12);
    const fs::path paused_shot = root / "gl" / "tessara_shot_001.png";
    ASSERT_TRUE(
        eventually([&] { return fs::exists(paused_shot) && read_png(paused_shot).has_value(); }));
    const Picture shown = *read_png(paused_shot);
    // The round begins with the filter in use and presses F6 at its end, so each title is checked
    // after the press before it. The fourth press leads back to the first filter, which the steps
    // further down start from.
    for (const char* title : {"Tessara [GL 1x]", "Tessara [GL 1x sharp]", "Tessara [GL 1x pixels]",
                              "Tessara [GL 1x CRT]"}) {
        EXPECT_TRUE(eventually([&] { return window_name(screen, *x_window).starts_with(title); }))
            << title;
        std::this_thread::sleep_for(200ms);  // presented since
        const Geometry g = geometry_of(screen, *x_window);
        ASSERT_EQ(g.width, 480);
        ASSERT_EQ(g.height, 272);
        const Capture c = capture(screen, g.x, g.y, g.width, g.height);
        size_t differing = 0;
        for (int y = 0; y < 272; ++y) {
            for (int x = 0; x < 480; ++x) {
                const uint32_t a = c.at(x, y), b = shown.rgb_at(x, y);
                for (int shift = 0; shift < 24; shift += 8) {
                    // Compares blue, green and red separately and allows a difference of 2 in
                    // each. Comparing the packed values would make a small step in red look
                    // enormous.
                    differing += std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 2;
                }
            }
        }
        EXPECT_EQ(differing, 0u) << title;
        send_key(screen, *x_window, XK_F6);
    }

    // F5 steps the resolution, F6 the filter; F8 and F9 change no title.
    const struct {
        KeySym key;
        const char* title;
    } steps[] = {{XK_F5, "Tessara [GL 2x]"},        {XK_F6, "Tessara [GL 2x sharp]"},
                 {XK_F6, "Tessara [GL 2x pixels]"}, {XK_F6, "Tessara [GL 2x CRT]"},
                 {XK_F8, "Tessara [GL 2x CRT]"},    {XK_F9, "Tessara [GL 2x CRT]"},
                 {XK_F6, "Tessara [GL 2x]"}};
    // The titles include the closing bracket, so "GL 2x]" does not match "GL 2x sharp]". The order
    // of the steps matters, since each one continues from the state the last one left.
    for (const auto& step : steps) {
        send_key(screen, *x_window, step.key);
        EXPECT_TRUE(eventually([&] {
            return window_name(screen, *x_window).starts_with(step.title);
        })) << step.title
            << " / " << window_name(screen, *x_window);
    }
    send_key(screen, *x_window, XK_Escape);
    EXPECT_EQ(gl.wait(), 0) << gl.err();
    // A fallback to the software renderer would also end with exit code 0, so the error text is
    // checked for it.
    EXPECT_EQ(gl.err().find("[gl] disabled"), std::string::npos) << gl.err();

    // The same frame from both renderers: channels within rounding, except for a few pixels
    // whose centres lie on a triangle's edge, which the two may give to either side.
    const std::optional<Picture> a = read_png(sw_shot), b = read_png(gl_shot);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(b->width, 480);
    ASSERT_EQ(b->height, 272);
    size_t differing = 0;
    for (size_t i = 0; i < a->rgba.size(); ++i) {
        // Counts single channel bytes and not pixels: one pixel wrong in red, green and blue adds
        // 3, so the limit of 40 below allows about 13 such pixels.
        differing += std::abs(int(a->rgba[i]) - int(b->rgba[i])) > 3;
    }
    EXPECT_LE(differing, 40u);
}

TEST_F(WindowDisplayTest, GpuHotkeysCycleAndToggleTheirSettings) {
    std::string error;
    // Hidden, but made for OpenGL, so that a real GPU renderer can be started in this process and
    // its settings read directly.
    std::unique_ptr<GameWindow> window = create_game_window(1, true, error, true);
    ASSERT_TRUE(window) << error;
    Ge ge;
    Settings settings;
    CommandLineOptions options;
    options.hidden = true;
    // Resolution and filter both start at the last value of their cycle, so a single request for
    // each shows the wrap to the first.
    options.res_scale = 4;
    options.filter = 3;
    const fs::path textures = root / "textures";
    std::unique_ptr<GlBackend> gl = start_gpu_renderer(*window, ge, settings, options, textures);
    ASSERT_TRUE(gl);
    EXPECT_EQ(ge.backend(), gl.get());
    EXPECT_EQ(gpu_title_tag(*gl), "GL 4x CRT");

    // F5 at 4x gives 1x, F6 after CRT gives smooth.
    WindowRequests r;
    r.cycle_resolution = r.cycle_filter = true;
    EXPECT_TRUE(apply_gpu_requests(*gl, r, settings, textures));
    EXPECT_EQ(settings.res_scale, 1);
    EXPECT_EQ(settings.filter, 0);
    EXPECT_EQ(gpu_title_tag(*gl), "GL 1x");

    r.toggle_integer_scaling = r.toggle_sharper_textures = true;
    EXPECT_TRUE(apply_gpu_requests(*gl, r, settings, textures));
    EXPECT_TRUE(settings.integer && gl->integer_scaling());
    EXPECT_TRUE(settings.upscale && gl->upscaling());

    // F7 switches the pack off silently and on again with a count.
    for (const bool on : {false, true}) {
        // The first round switches the textures off and the second on again, which shows that they
        // start switched on. The count is 0 because the test puts no replacement files in the
        // folder.
        r.toggle_textures = true;
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(apply_gpu_requests(*gl, r, settings, textures));
        // Moves text still held in the stdio buffer into the capture before it is read.
        std::fflush(stdout);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(settings.textures, on);
        EXPECT_EQ(out, on ? "[textures] on, 0 replacements in " + textures.string() + "\n" : "");
    }
    // With no request set the call returns false, which tells the caller that there was nothing to
    // apply.
    WindowRequests none;
    EXPECT_FALSE(apply_gpu_requests(*gl, none, settings, textures));
    // `gl` is declared after `ge` and so is destroyed first. Detaching it here keeps `ge` from
    // holding a pointer to a renderer that is gone.
    ge.attach_backend(nullptr);
}

TEST_F(WindowDisplayTest, RefusedGpuRendererFallsBackToSoftware) {
    // The child receives its environment when it is spawned in the constructor, so the variable
    // can be removed straight afterwards and does not reach programs started by later tests.
    setenv("TESSARA_GL_FAIL", "shader", 1);
    Program program(root / "program", {TESSARA_DEMO_DISC, "--hidden", "--frames", "30"});
    unsetenv("TESSARA_GL_FAIL");
    ASSERT_EQ(program.wait(), 0) << program.err();
    EXPECT_NE(program.err().find("[gl] disabled (shader compile failed: refused by "
                                 "TESSARA_GL_FAIL), using software GE\n"),
              std::string::npos)
        << program.err();
    EXPECT_NE(program.out().find("played 30 vblanks"), std::string::npos) << program.out();
}

TEST_F(WindowDisplayTest, ScheduledScreenshotsDecodeToTheFrameBuffer) {
    std::vector<std::string> args{TESSARA_PATTERN_DISC, "--hidden"};
    for (int i = 0; i < kPatternPhases; ++i) {
        args.push_back("--screenshot");
        // The part after the @ is the vblank of the shot, two past the start of each phase: phase
        // 0 is taken at vblank 2.
        args.push_back((root / ("phase" + std::to_string(i) + ".png")).string() + "@" +
                       std::to_string(i * kPatternVblanksPerPhase + 2));
    }
    Program program(root / "program", args);
    ASSERT_EQ(program.wait(), 0) << program.err();
    EXPECT_NE(program.out().find("played 24 vblanks"), std::string::npos) << program.out();
    for (int i = 0; i < kPatternPhases; ++i) {
        SCOPED_TRACE(i);
        const std::optional<Picture> picture =
            read_png(root / ("phase" + std::to_string(i) + ".png"));
        ASSERT_TRUE(picture);
        ASSERT_EQ(picture->width, 480);
        ASSERT_EQ(picture->height, 272);
        // The whole buffers must be equal, alpha included. Comparing them inside EXPECT_TRUE keeps
        // gtest from printing two pictures' worth of bytes on a mismatch.
        EXPECT_TRUE(picture->rgba == expected_pattern(i));
    }
}

TEST_F(WindowDisplayTest, FramesEndsTheRunAfterExactlyThatManyVblanks) {
    Program program(root / "program", {TESSARA_DEMO_DISC, "--frames", "37", "--mute"});
    ASSERT_EQ(program.wait(), 0) << program.err();
    // At 16683 microseconds a vblank, 37 of them make 0.617 s, printed as 0.6.
    EXPECT_NE(program.out().find("played 37 vblanks (0.6 s of guest time), 37 frames shown\n"),
              std::string::npos)
        << program.out();
}

TEST_F(WindowDisplayTest, VblankWaitTakesAWholePeriodAndCountsOne) {
    Program program(root / "program", {TESSARA_VBLANK_DISC, "--hidden"});
    ASSERT_EQ(program.wait(), 0) << program.err();
    const std::string out = program.out();
    EXPECT_NE(out.find("vcount 0 1 2\n"), std::string::npos) << out;
    // Guest time moves a microsecond per system call: the reading of the clock itself is one.
    const size_t at = out.find("period ");
    ASSERT_NE(at, std::string::npos) << out;
    // Skips the seven characters of "period " and reads the digits that follow; stoul stops at the
    // first character that is not one.
    const unsigned period = static_cast<unsigned>(std::stoul(out.substr(at + 7)));
    // Accepts 16680 to 16683 microseconds. The system calls around the measurement can take a
    // little off the period but must not lengthen it.
    EXPECT_GE(period, 16683u - 3);
    EXPECT_LE(period, 16683u);
}

// --- the host's windows beside the game window -------------------------------------------------

// Whether the window says it is a dialog, as the host's windows do and the game window does not.
bool is_dialog(const Screen& screen, Window window) {
    const Atom property = XInternAtom(screen.display, "_NET_WM_WINDOW_TYPE", False);
    const Atom dialog = XInternAtom(screen.display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    // The property is a list of types, of which up to 16 are read. A window without it gives no
    // data and counts as no dialog. As with the process id, each format 32 item occupies an
    // unsigned long.
    if (XGetWindowProperty(screen.display, window, property, 0, 16, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* atoms = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == dialog;
    }
    if (data) XFree(data);
    return found;
}

// The viewable dialog of process `pid` whose title is exactly `name`.
std::optional<Window> find_dialog(const Screen& screen, pid_t pid, const char* name) {
    // An exact title alone does not set a message box apart, since the game window's title begins
    // with the same word; the dialog type decides.
    return find_window(screen, pid, [&](Window window, const char* title) {
        return std::strcmp(title, name) == 0 && is_dialog(screen, window);
    });
}

TEST_F(WindowDisplayTest, StoredImageWithTheLauncherShownPlaysOnEnter) {
    const fs::path folder = root / "program";
    fs::create_directories(folder);
    // The temporary stream is closed at the end of the statement, so the settings are on disk
    // before the program starts. No disc is named on the command line, so the one played has to
    // come from here.
    std::ofstream(folder / "tessara.ini")
        << "iso=" << TESSARA_DEMO_DISC << "\nshow_launcher=1\nui_language=1\n";
    Program program(folder, {"--frames", "30", "--mute"});
    std::optional<Window> launcher;
    ASSERT_TRUE(eventually([&] {
        return (launcher = find_dialog(screen, program.pid(), "Tessara - Settings")).has_value();
    })) << program.err();
    // Play has the focus when the disc is good.
    send_key(screen, *launcher, XK_Return);
    EXPECT_EQ(program.wait(), 0) << program.err();
    EXPECT_NE(program.out().find("played 30 vblanks"), std::string::npos) << program.out();
}

TEST_F(WindowDisplayTest, BootFailureOfAShownRunIsSaidInABox) {
    const fs::path broken = root / "broken.iso";
    // Five thousand bytes of the letter x: the file exists and can be opened, but holds no disc
    // image.
    std::ofstream(broken) << std::string(5000, 'x');
    Program program(root / "program", {broken.string(), "--mute"});
    std::optional<Window> box;
    ASSERT_TRUE(eventually([&] {
        return (box = find_dialog(screen, program.pid(), "Tessara")).has_value();
    })) << program.err();
    // The box keeps the program waiting until it is answered, so the exit code is asked for only
    // after Enter.
    send_key(screen, *box, XK_Return);
    EXPECT_EQ(program.wait(), 1) << program.err();
    EXPECT_TRUE(program.err().starts_with("Cannot read the disc image:\n" + broken.string()))
        << program.err();
}

TEST_F(WindowDisplayTest, BootFailureOfAHiddenRunShowsNoBox) {
    const fs::path broken = root / "broken.iso";
    std::ofstream(broken) << std::string(5000, 'x');
    Program program(root / "program", {broken.string(), "--hidden"});
    // A box would wait for a click that never comes.
    EXPECT_EQ(program.wait(), 1) << program.err();
    EXPECT_NE(program.err().find("Cannot read the disc image:"), std::string::npos);
}

TEST_F(WindowDisplayTest, F1OpensTheControlsOverTheGameAndEscClosesThem) {
    Program program(root / "program", {TESSARA_DEMO_DISC, "--mute"});
    std::optional<Window> game;
    ASSERT_TRUE(eventually([&] {
        return (game = find_game_window(screen, program.pid())).has_value();
    })) << program.err();
    send_key(screen, *game, XK_F1);
    std::optional<Window> controls;
    ASSERT_TRUE(eventually([&] {
        return (controls = find_dialog(screen, program.pid(), "Tessara - Controls")).has_value();
    })) << program.err();
    send_key(screen, *controls, XK_Escape);
    // The dialog must be gone before Escape goes to the game window, where the same key ends the
    // run.
    ASSERT_TRUE(
        eventually([&] { return !find_dialog(screen, program.pid(), "Tessara - Controls"); }));
    send_key(screen, *game, XK_Escape);
    EXPECT_EQ(program.wait(), 0) << program.err();
    EXPECT_NE(program.out().find("played "), std::string::npos) << program.out();
}

TEST_F(WindowDisplayTest, AGameWhoseThreadsAllWaitEndsWithTheCrashMessage) {
    Program program(root / "program", {TESSARA_STUCK_DISC, "--mute"});
    std::optional<Window> box;
    ASSERT_TRUE(eventually([&] {
        return (box = find_dialog(screen, program.pid(), "Tessara")).has_value();
    })) << program.err();
    send_key(screen, *box, XK_Return);
    // Code 3 tells a game that stopped while running from a failed start, which ends with 1.
    EXPECT_EQ(program.wait(), 3) << program.err();
    EXPECT_TRUE(program.err().starts_with("the game stopped: every thread waits forever\n"))
        << program.err();
}

// The game's on-screen keyboard becomes the host's text input, over the running game.
TEST_F(WindowDisplayTest, TheGamesKeyboardAsksTheUser) {
    Program program(root / "program", {TESSARA_HOST_DIALOGS_DISC, "--mute"});
    std::optional<Window> input;
    ASSERT_TRUE(eventually([&] {
        return (input = find_dialog(screen, program.pid(), "Tessara - Text Input")).has_value();
    })) << program.out()
        << program.err();
    // It stays over the game window.
    Window owner = 0;
    // The hint names the window that the dialog belongs to. An owner that is in the same process
    // and is not itself a dialog can be taken for the game window.
    ASSERT_TRUE(XGetTransientForHint(screen.display, *input, &owner));
    EXPECT_EQ(window_pid(screen, owner), program.pid());
    EXPECT_FALSE(is_dialog(screen, owner));
    // The game's text is selected, so typing replaces it.
    for (KeySym key : {XK_j, XK_o, XK_Return}) send_key(screen, *input, key);
    EXPECT_EQ(program.wait(), 0) << program.err();
    EXPECT_NE(program.out().find("text \"jo\"\n"), std::string::npos) << program.out();
}

// Shift held down on the keyboard itself as the program starts shows the launcher, which is
// otherwise not asked for; closing it ends the run without playing.
TEST_F(WindowDisplayTest, ShiftHeldAtStartShowsTheLauncher) {
    const fs::path folder = root / "program";
    fs::create_directories(folder);
    std::ofstream(folder / "tessara.ini")
        << "iso=" << TESSARA_DEMO_DISC << "\nshow_launcher=0\nui_language=2\n";
    const KeyCode shift = XKeysymToKeycode(screen.display, XK_Shift_L);
    // XTest presses the key on the server's keyboard. An event sent to a window would not do,
    // because the key has to be down before the program has made any window. It is pressed before
    // the program starts for the same reason.
    ASSERT_TRUE(XTestFakeKeyEvent(screen.display, shift, True, CurrentTime));
    XSync(screen.display, False);
    Program program(folder, {"--mute"});
    std::optional<Window> launcher;
    // The result is kept and not asserted at once: a failed ASSERT leaves the test, and Shift
    // would then stay down on the server for whatever runs next.
    const bool shown = eventually([&] {
        // The title differs from the other launcher test because the settings choose ui_language=2
        // here and 1 there.
        return (launcher = find_dialog(screen, program.pid(), "Tessara - Ayarlar")).has_value();
    });
    XTestFakeKeyEvent(screen.display, shift, False, CurrentTime);
    XSync(screen.display, False);
    ASSERT_TRUE(shown) << program.out() << program.err();
    send_key(screen, *launcher, XK_Escape);
    EXPECT_EQ(program.wait(), 0) << program.err();
    // The settings name a playable disc, so the missing line shows that closing the launcher
    // really prevented the run.
    EXPECT_EQ(program.out().find("played "), std::string::npos) << program.out();
}

}  // namespace
}  // namespace psp

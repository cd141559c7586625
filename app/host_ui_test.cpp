// What a host dialog does to the run while it is open and once it closes.
#include "app/host_ui.h"

#include <gtest/gtest.h>

#include <string_view>

#include "app/window.h"
#include "diag/watchdog.h"
#include "ui/qt_host.h"

namespace psp {
namespace {

// The clock is a local variable, so time moves only when the test sets it and nothing has to
// sleep.
TEST(HostDialogs, NoHangWhileOpenAndNoHeldInputAfter) {
    uint64_t clock = 0;
    int asked = 0;
    Watchdog watchdog(
        WatchdogSource{[] { return std::string(); }, [] { return uint64_t{0}; },
                       [] { return uint64_t{0}; }},
        1000, [&asked] { ++asked; },
        WatchdogHost{[&clock] { return clock; }, [] { return false; }, [](std::string_view) {},
                     false});
    install_dialog_host();
    set_dialog_watchdog(&watchdog);
    key_state()['Z'] = 1;
    window_requests().pad_rest = false;
    watchdog.frame_started();
    {
        OpenDialogNotice dialog;
        // The frame started at 0, so 5000 is far beyond the 1000 given to the watchdog; only the
        // open dialog keeps this from counting as a hang.
        clock = 5000;
        EXPECT_FALSE(watchdog.check_once()) << "the user is being asked";
        EXPECT_EQ(key_state()['Z'], 1);
    }
    EXPECT_EQ(key_state()['Z'], 0) << "the key that closed the dialog stays away from the game";
    EXPECT_TRUE(window_requests().pad_rest);
    clock = 7000;
    EXPECT_TRUE(watchdog.check_once()) << "a hang counts again once it closed";
    EXPECT_EQ(asked, 1);

    // The watchdog is a local of this test, so the file-level pointer must let go of it before it
    // is destroyed.
    set_dialog_watchdog(nullptr);
    set_dialog_host({});
}

}  // namespace
}  // namespace psp

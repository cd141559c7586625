/*
 * Checks the calendar conversions directly and the clock and parameter functions through their
 * registered names. The call tests share a fixture that registers the functions, publishes default
 * parameters and clears the stub counts before each test, then removes any injected clock. Output
 * goes to one guest address filled with 0xEE marker bytes beforehand, so both missing writes and
 * writes past the end show up.
 */
#include "kernel/clocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/guest_memory.h"
#include "kernel/hle_call_test_support.h"
#include "kernel/stub_counter.h"

namespace psp::hle {
namespace {

using namespace test_support;

constexpr uint32_t kOut = 0x08A00000;

// Returns the same count at each call, so the expected fields can be written out in the test.
class FixedClock final : public HostClock {
  public:
    explicit FixedClock(int64_t seconds) : seconds_(seconds) {}
    int64_t local_seconds() const override { return seconds_; }

  private:
    int64_t seconds_;
};

class ClockCalls : public HleCallTest {
  protected:
    void SetUp() override {
        HleCallTest::SetUp();
        register_clocks();
        // Parameters are process-wide state, so each test starts again from English and the
        // default nickname.
        publish_system_params(1, "");
        clear_stub_counts();
    }
    // Tests install clocks that live on their own stack; this drops the pointer before the next
    // test can read it.
    void TearDown() override { set_host_clock(nullptr); }

    static uint32_t v0(const char* name, const std::vector<uint32_t>& args) {
        return call_v0(name, args);
    }
};

TEST(CivilTime, DatesAtTheEdgesOfMonthsYearsAndTheEpoch) {
    struct Case {
        int64_t seconds;
        CivilTime time;
    };
    const Case cases[] = {
        {0, {1970, 1, 1, 0, 0, 0}},
        {-1, {1969, 12, 31, 23, 59, 59}},
        {-86400, {1969, 12, 31, 0, 0, 0}},
        {86399, {1970, 1, 1, 23, 59, 59}},
        {951782400, {2000, 2, 29, 0, 0, 0}},  // 2000 is a leap year (divisible by 400)
        {951868800, {2000, 3, 1, 0, 0, 0}},
        {4107456000, {2100, 2, 28, 0, 0, 0}},  // 2100 is not (by 100, not by 400)
        {4107542400, {2100, 3, 1, 0, 0, 0}},
        {1709164800, {2024, 2, 29, 0, 0, 0}},
        {1711929599, {2024, 3, 31, 23, 59, 59}},
        {1711929600, {2024, 4, 1, 0, 0, 0}},
        {1719791999, {2024, 6, 30, 23, 59, 59}},
        {1735689599, {2024, 12, 31, 23, 59, 59}},
        {1735689600, {2025, 1, 1, 0, 0, 0}},
        {1740787199, {2025, 2, 28, 23, 59, 59}},
        {1740787200, {2025, 3, 1, 0, 0, 0}},
        {2147483647, {2038, 1, 19, 3, 14, 7}},  // the last second of a 32-bit time_t
        {2147483648, {2038, 1, 19, 3, 14, 8}},
        {-2208988800, {1900, 1, 1, 0, 0, 0}},
        {-62135596800, {1, 1, 1, 0, 0, 0}},
        {253402300799, {9999, 12, 31, 23, 59, 59}},
    };
    // Each row is checked in both directions, so an error that cancels out in a round trip is
    // still caught.
    for (const Case& c : cases) {
        EXPECT_EQ(civil_time(c.seconds), c.time) << c.seconds;
        EXPECT_EQ(seconds_of(c.time), c.seconds) << c.seconds;
    }
}

// 400 years is the full cycle of the leap-year rule, so this range meets each kind of year:
// common, leap, century and 400th.
TEST(CivilTime, EveryDayOfFourHundredYearsRoundTrips) {
    CivilTime previous = civil_time(seconds_of({1999, 12, 31, 0, 0, 0}));
    for (int64_t day = seconds_of({2000, 1, 1, 0, 0, 0}) / 86400;
         day < seconds_of({2400, 1, 1, 0, 0, 0}) / 86400; ++day) {
        // Noon, 43200 seconds into the day, also shows that the time of day survives the trip.
        const CivilTime time = civil_time(day * 86400 + 43200);
        ASSERT_EQ(seconds_of(time), day * 86400 + 43200);
        ASSERT_EQ(time.hour, 12u);
        // Each day follows the one before: the next day of the month, or the 1st.
        const bool next_day = time.day == previous.day + 1 && time.month == previous.month;
        // The remainder wraps December to January: 12 % 12 + 1 = 1.
        const bool new_month = time.day == 1 && (time.month == previous.month % 12 + 1);
        ASSERT_TRUE(next_day || new_month) << time.year << "-" << time.month << "-" << time.day;
        previous = time;
    }
    // Shows that the loop reached the last day before 2400 and that the years advanced too, which
    // the day and month checks alone don't prove.
    EXPECT_EQ(previous, (CivilTime{2399, 12, 31, 12, 0, 0}));
}

TEST(SystemClock, AgreesWithTheHostsLocalTime) {
    // The clock is read between two host readings, so a second that passes during the test can't
    // break either bound.
    const std::time_t before = std::time(nullptr);
    const int64_t local = system_clock().local_seconds();
    const std::time_t after = std::time(nullptr);
    // Whatever the host's zone, its offset from UTC is less than a day.
    EXPECT_LT(local - int64_t{after}, 86400);
    EXPECT_GT(local - int64_t{before}, -86400);
}

TEST_F(ClockCalls, TheRealTimeClockWritesTheInjectedLocalTime) {
    const FixedClock clock(seconds_of({2024, 2, 29, 23, 59, 58}));
    set_host_clock(&clock);
    // Marks 4 bytes more than the record's 16, for the check past its end.
    mark_guest(kOut, 20);
    EXPECT_EQ(v0("sceRtcGetCurrentClockLocalTime", {kOut}), 0u);
    const uint16_t expected[] = {2024, 2, 29, 23, 59, 58};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(read16(kOut + 2 * i), expected[i]) << i;
    EXPECT_EQ(read32(kOut + 12), 0u);
    EXPECT_EQ(read32(kOut + 16), 0xEEEEEEEEu) << "nothing past the 16 bytes";
}

TEST_F(ClockCalls, SystemParameterIntegers) {
    publish_system_params(4, "Ada");
    struct Case {
        uint32_t id;
        uint32_t value;
    };
    // Only 8 and 9 carry integers. Id 1 is the nickname, a string, so asking for it as an integer
    // gives 0, like the unknown ids.
    const Case cases[] = {{8, 4}, {9, 1}, {5, 0}, {1, 0}, {0, 0}, {0xFFFFFFFF, 0}};
    for (const Case& c : cases) {
        // The marker is not 0, so a row that expects 0 proves that the value was really written.
        write32(kOut, 0xEEEEEEEE);
        EXPECT_EQ(v0("sceUtilityGetSystemParamInt", {c.id, kOut}), 0u);
        EXPECT_EQ(read32(kOut), c.value) << c.id;
    }
}

TEST_F(ClockCalls, SystemParameterStrings) {
    struct Case {
        const char* nickname;
        uint32_t id;
        uint32_t length;
        std::string written;  // then the marker
    };
    // The lengths cover an exact fit, a cut, room for the terminator alone, nothing at all, and a
    // value with the top bit set that must not be taken as negative. Ids other than 1 give an
    // empty string, not an untouched buffer.
    const Case cases[] = {
        {"", 1, 4, std::string("PSP\0", 4)},
        {"", 1, 3, std::string("PS\0", 3)},
        {"", 1, 1, std::string("\0", 1)},
        {"", 1, 0, ""},
        {"", 1, 0x80000000, std::string("PSP\0", 4)},
        {"Tessa", 1, 64, std::string("Tessa\0", 6)},
        {"Tessa", 1, 5, std::string("Tess\0", 5)},
        {"Tessa", 2, 64, std::string("\0", 1)},
        {"Tessa", 0, 64, std::string("\0", 1)},
    };
    for (const Case& c : cases) {
        publish_system_params(1, c.nickname);
        mark_guest(kOut, 16);
        EXPECT_EQ(v0("sceUtilityGetSystemParamString", {c.id, kOut, c.length}), 0u);
        // What the call should leave alone is expected to hold the marker still: "PS" and its 0
        // are followed by 13 bytes of 0xEE.
        const std::string expected = c.written + std::string(16 - c.written.size(), '\xEE');
        EXPECT_EQ(guest_bytes(kOut, 16), expected) << c.nickname << " " << c.id << " " << c.length;
    }
    // No address: nothing is written, and the call still succeeds.
    EXPECT_EQ(v0("sceUtilityGetSystemParamString", {1, 0, 16}), 0u);
}

TEST_F(ClockCalls, PublishingKeepsTheDefaultNicknameForAnEmptyOne) {
    publish_system_params(0, "Tessa");
    EXPECT_EQ(system_params().nickname, "Tessa");
    // The empty name must bring back the default, not keep the "Tessa" published just before,
    // while the language still changes.
    publish_system_params(5, "");
    EXPECT_EQ(system_params().nickname, "PSP");
    EXPECT_EQ(system_params().language, 5);
}

TEST_F(ClockCalls, ModuleLoadsAreCountedUnderOneName) {
    EXPECT_EQ(v0("sceUtilityLoadNetModule", {1}), 0u);
    EXPECT_EQ(v0("sceUtilityLoadAvModule", {0}), 0u);
    EXPECT_EQ(v0("sceUtilityLoadNetModule", {2}), 0u);
    EXPECT_EQ(v0("sceUtilityUnloadAvModule", {0}), 0u);
    // Loads and unloads of both kinds add to the same count, whatever module number they pass.
    EXPECT_EQ(stub_counts(), (StubCounts{{"LoadModuleStub", 4}}));
    EXPECT_EQ(v0("sceUtilityUnloadNetModule", {1}), 0u);
    EXPECT_EQ(stub_counts().at("LoadModuleStub"), 5u);
}

TEST_F(ClockCalls, PowerAndImposeAnswerZero) {
    EXPECT_EQ(v0("scePowerRegisterCallback", {0, 0x101}), 0u);
    EXPECT_EQ(v0("sceImposeSetLanguageMode", {1, 0}), 0u);
}

TEST_F(ClockCalls, EveryFunctionIsRegisteredUnderAKnownName) {
    const char* names[] = {"sceRtcGetCurrentClockLocalTime", "sceUtilityGetSystemParamInt",
                           "sceUtilityGetSystemParamString", "sceUtilityLoadNetModule",
                           "sceUtilityLoadAvModule",         "sceUtilityUnloadNetModule",
                           "sceUtilityUnloadAvModule",       "scePowerRegisterCallback",
                           "sceImposeSetLanguageMode"};
    const FixedClock clock(0);
    set_host_clock(&clock);
    // The address is given twice because the clock function takes it as its first argument and the
    // parameter functions as their second.
    expect_registered(names, {kOut, kOut, 4});
}

using ClockDeathTest = ClockCalls;

TEST_F(ClockDeathTest, AnAddressOutsideGuestMemoryIsTheGuestFault) {
    // The last row starts inside main memory, but "PSP" and its 0 need four bytes from 0x0BFFFFFE
    // and so cross 0x0C000000.
    const NamedCall cases[] = {
        {"sceRtcGetCurrentClockLocalTime", {0}},
        {"sceRtcGetCurrentClockLocalTime", {0x0BFFFFF8}},  // the record runs past main memory
        {"sceUtilityGetSystemParamInt", {8, 0x00000004}},
        {"sceUtilityGetSystemParamString", {1, 0x0BFFFFFE, 16}},
    };
    expect_guest_faults(cases);
}

}  // namespace
}  // namespace psp::hle

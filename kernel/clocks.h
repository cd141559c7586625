#pragma once
// The real-time clock, the console's system parameters, and the power, input-method and
// optional-module functions that only need to say yes.

#include <cstdint>
#include <string>
#include <string_view>

namespace psp::hle {

// Where the real-time clock reads the wall-clock time.
class HostClock {
  public:
    virtual ~HostClock() = default;
    // Whole seconds since 1970-01-01 00:00:00, counted in the host's local time zone.
    virtual int64_t local_seconds() const = 0;
};

// The host's own clock and time zone.
const HostClock& system_clock();
// The clock the real-time clock functions read from now on; null goes back to the host's.
// Tests install a fixed one.
void set_host_clock(const HostClock* clock);

struct CivilTime {
    int64_t year = 1970;
    uint32_t month = 1;  // 1..12
    uint32_t day = 1;    // 1..31
    uint32_t hour = 0;
    uint32_t minute = 0;
    uint32_t second = 0;
    bool operator==(const CivilTime&) const = default;
};

// The proleptic Gregorian calendar, both ways, for any second count (negative is before 1970).
CivilTime civil_time(int64_t seconds);
int64_t seconds_of(const CivilTime& time);

// What sceUtilityGetSystemParam* tell the game.
inline constexpr int kParamNickname = 1;
inline constexpr int kParamLanguage = 8;
inline constexpr int kParamButtonSwap = 9;
inline constexpr const char* kDefaultNickname = "PSP";

struct SystemParams {
    int language = 1;  // PSP language code: 0 Japanese, 1 English, 2 French .. 5 Italian
    std::string nickname = kDefaultNickname;
};

// The start-up's step before the boot; an empty nickname keeps the default.
void publish_system_params(int language, std::string_view nickname);
const SystemParams& system_params();

// sceRtc, sceUtility's system parameters and module loads, scePower, sceImpose.
void register_clocks();

}  // namespace psp::hle

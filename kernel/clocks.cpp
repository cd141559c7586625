// The real-time clock, system parameters, power, impose and the utility's module loads.

#include "kernel/clocks.h"

#include <algorithm>
#include <ctime>

#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "kernel/guest_access.h"
#include "kernel/hle_table.h"
#include "kernel/stub_counter.h"

namespace psp::hle {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a date and back, in 400-year eras that start on 1 March so that the
// leap day ends a year.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    // January and February count as months 10 and 11 of the year before, which puts 29 February
    // last.
    if (month <= 2) --year;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // gives -400 / 400 = era -1, not 0.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    // (153 * m + 2) / 5 is the number of days before month m counted from March: 0 for March, 31
    // for April, 61 for May.
    const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era has 146097 days, and 719468 days lie between 1 March of year 0 and 1970-01-01.
    return era * 146097 + day_of_era - 719468;
}

void civil_from_days(int64_t days, CivilTime& time) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t day_of_era = days - era * 146097;
    // Takes the leap days out before dividing by 365. Day 1460 is the first leap day: (1460 - 1) /
    // 365 = 3 keeps it in year 3, where 1460 / 365 would give 4.
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Inverts the month formula of days_from_civil: day 31 gives (155 + 2) / 153 = 1, April, and
    // the day below becomes 31 - 31 + 1 = 1.
    const int64_t month_index = (5 * day_of_year + 2) / 153;  // 0 = March
    time.day = static_cast<uint32_t>(day_of_year - (153 * month_index + 2) / 5 + 1);
    time.month = static_cast<uint32_t>(month_index < 10 ? month_index + 3 : month_index - 9);
    // January and February go back to the civil year that follows their March-based one.
    time.year = year_of_era + era * 400 + (time.month <= 2);
}

class SystemClock final : public HostClock {
  public:
    int64_t local_seconds() const override {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        // Without a local time the plain time_t count is returned, which is UTC.
        if (localtime_r(&now, &local) == nullptr) return static_cast<int64_t>(now);
        CivilTime time;
        time.year = int64_t{local.tm_year} + 1900;
        time.month = static_cast<uint32_t>(local.tm_mon + 1);
        time.day = static_cast<uint32_t>(local.tm_mday);
        time.hour = static_cast<uint32_t>(local.tm_hour);
        time.minute = static_cast<uint32_t>(local.tm_min);
        // A leap second reads as the last second of its minute.
        time.second = static_cast<uint32_t>(std::min(local.tm_sec, 59));
        // Counting the local fields as if they were UTC gives the local-zone seconds that
        // civil_time later splits into the same fields.
        return seconds_of(time);
    }
};

// Not owned: an installed clock must outlive its use or be replaced through set_host_clock first.
const HostClock* g_clock = nullptr;

SystemParams& params() {
    static SystemParams record;
    return record;
}

// The date record: u16 year, month, day, hour, minute, second, then u32 microseconds.
void sceRtcGetCurrentClockLocalTime(CpuContext& c) {
    const uint32_t address = arg(c, 0);
    // The whole record is checked before the first write, so a bad address leaves no half-written
    // date.
    check_guest_range(address, 16);
    const HostClock& clock = g_clock ? *g_clock : system_clock();
    const CivilTime time = civil_time(clock.local_seconds());
    const uint16_t fields[] = {
        static_cast<uint16_t>(time.year),   static_cast<uint16_t>(time.month),
        static_cast<uint16_t>(time.day),    static_cast<uint16_t>(time.hour),
        static_cast<uint16_t>(time.minute), static_cast<uint16_t>(time.second)};
    for (uint32_t i = 0; i < std::size(fields); ++i) write16(address + 2 * i, fields[i]);
    // The clock counts whole seconds, so there are no microseconds to report.
    write32(address + 12, 0);
    result(c, 0);
}

void sceUtilityGetSystemParamInt(CpuContext& c) {
    const uint32_t id = arg(c, 0);
    // An id other than the two below reads as 0, and the call still succeeds.
    uint32_t value = 0;
    if (id == kParamLanguage) value = static_cast<uint32_t>(params().language);
    if (id == kParamButtonSwap) value = 1;
    checked_write32(arg(c, 1), value);
    result(c, 0);
}

void sceUtilityGetSystemParamString(CpuContext& c) {
    const uint32_t address = arg(c, 1);
    const uint32_t length = arg(c, 2);
    if (address != 0 && length != 0) {
        const std::string_view text =
            arg(c, 0) == kParamNickname ? std::string_view(params().nickname) : std::string_view();
        // One byte is kept for the terminator: "Tessa" with length 4 gives min(5, 3) = 3, so "Tes"
        // and a 0 are written. The length is not 0 here, so the subtraction can't wrap.
        const size_t count = std::min<uint64_t>(text.size(), uint64_t{length} - 1);
        // Only the bytes that will be written are checked, so a length far larger than the text is
        // accepted.
        check_guest_range(address, count + 1);
        copy_to_guest(address, text.data(), count);
        write8(address + static_cast<uint32_t>(count), 0);
    }
    result(c, 0);
}

void load_module_stub(CpuContext& c) {
    // Loads and unloads share this handler and one counter name.
    count_stub("LoadModuleStub");
    result(c, 0);
}

constexpr HleFunction kClockFunctions[] = {
    {"sceRtcGetCurrentClockLocalTime", sceRtcGetCurrentClockLocalTime},
    {"sceUtilityGetSystemParamInt", sceUtilityGetSystemParamInt},
    {"sceUtilityGetSystemParamString", sceUtilityGetSystemParamString},
    {"sceUtilityLoadNetModule", load_module_stub},
    {"sceUtilityLoadAvModule", load_module_stub},
    {"sceUtilityUnloadNetModule", load_module_stub},
    {"sceUtilityUnloadAvModule", load_module_stub},
    // Power events never come and the input method's language is the system's.
    {"scePowerRegisterCallback", do_nothing},
    {"sceImposeSetLanguageMode", do_nothing},
};

}  // namespace

const HostClock& system_clock() {
    static const SystemClock clock;
    return clock;
}

void set_host_clock(const HostClock* clock) {
    g_clock = clock;
}

CivilTime civil_time(int64_t seconds) {
    int64_t days = seconds / kSecondsPerDay;
    int64_t rest = seconds % kSecondsPerDay;
    // Makes the remainder a time of day for moments before 1970: -1 gives day 0 and rest -1,
    // corrected to day -1 and 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    CivilTime time;
    civil_from_days(days, time);
    time.hour = static_cast<uint32_t>(rest / 3600);
    time.minute = static_cast<uint32_t>(rest / 60 % 60);
    time.second = static_cast<uint32_t>(rest % 60);
    return time;
}

// The fields are not range-checked; only a valid date comes back unchanged from civil_time.
int64_t seconds_of(const CivilTime& time) {
    return days_from_civil(time.year, time.month, time.day) * kSecondsPerDay +
           int64_t{time.hour} * 3600 + int64_t{time.minute} * 60 + time.second;
}

void publish_system_params(int language, std::string_view nickname) {
    params().language = language;
    params().nickname = nickname.empty() ? std::string(kDefaultNickname) : std::string(nickname);
}

const SystemParams& system_params() {
    return params();
}

void register_clocks() {
    register_table(kClockFunctions);
}

}  // namespace psp::hle

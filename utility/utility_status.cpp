/*
 * Keeps one status per utility in a static array and advances it as guest calls arrive.
 * start_utility claims the status first, then runs the work and writes its result into the guest
 * block. Later calls just walk the status back to 0.
 */
#include "utility/utility_status.h"

#include <array>

#include "kernel/guest_access.h"
#include "kernel/hle_table.h"

namespace psp::hle {
namespace {

constexpr uint32_t kResultOffset = 28;

std::array<UtilityStatus, static_cast<size_t>(Utility::Count)>& statuses() {
    static std::array<UtilityStatus, static_cast<size_t>(Utility::Count)> all;
    return all;
}

}  // namespace

bool UtilityStatus::start() {
    if (status_ != 0) return false;
    status_ = 1;
    return true;
}

// Returns the status from before the step, so 1 and 4 are each seen once.
uint32_t UtilityStatus::read() {
    const uint32_t seen = status_;
    if (status_ == 1) status_ = 2;
    if (status_ == 4) status_ = 0;
    return seen;
}

void UtilityStatus::update() {
    if (status_ == 2) status_ = 3;
}

void UtilityStatus::shutdown() {
    if (status_ == 2 || status_ == 3) status_ = 4;
}

UtilityStatus& utility_status(Utility utility) {
    return statuses()[static_cast<size_t>(utility)];
}

void reset_utility_statuses() {
    statuses() = {};
}

void start_utility(CpuContext& c, Utility utility, uint32_t (*work)(uint32_t block)) {
    if (!utility_status(utility).start()) return result(c, kErrorUtilityBusy);
    const uint32_t block = arg(c, 0);
    // A failed request still returns 0 from InitStart; its error is found in this word.
    checked_write32(block + kResultOffset, work(block));
    result(c, 0);
}

}  // namespace psp::hle

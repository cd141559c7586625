/*
 * Sets up the host block behind guest memory and decides which guest ranges are usable. Range
 * checks, copies and string reads all rest on bytes_available, which measures how far an address
 * is from the end of its region. A range that fails goes to guest_fault, which prints one line and
 * aborts, so callers of the checked functions see no error result. reserve_guest_memory has to
 * succeed before guest memory is touched.
 */
#include "cpu/guest_memory.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "cpu/cpu_context.h"
#include "platform/address_space.h"

namespace psp {
namespace {

constexpr uint64_t kReservationSize = uint64_t{kAddressMask} + 1;
// Accesses are translated without a bounds check, so one that starts just below the top of the
// reservation runs past its end; this much more stays inaccessible to catch it.
constexpr uint64_t kGuardSize = 0x10000;

constexpr GuestRegion kRegions[] = {kScratchpad, kVideoMemory, kMainMemory};

const GuestRegion* region_of(uint32_t masked) {
    for (const GuestRegion& region : kRegions) {
        if (masked >= region.start && uint64_t{masked} < uint64_t{region.start} + region.size) {
            return &region;
        }
    }
    return nullptr;
}

// Bytes from `address` to the end of its region; 0 when it lies outside every region.
uint64_t bytes_available(uint32_t address) {
    const uint32_t masked = address & kAddressMask;
    const GuestRegion* region = region_of(masked);
    // The mask comes off mirror bits first: 0x8BFFFFFE becomes 0x0BFFFFFE, which leaves 2 bytes
    // before 0x0C000000.
    return region ? uint64_t{region->start} + region->size - masked : 0;
}

// The first address of [address, address + size) that lies outside the regions.
uint32_t first_invalid_address(uint32_t address, uint64_t size) {
    const uint64_t available = bytes_available(address);
    // Outside every region nothing is available and the address itself is at fault. Otherwise
    // 0x00013FFC with size 5 has 4 bytes available and gives 0x00014000. Mirror bits stay in the
    // result.
    return available >= size ? address : static_cast<uint32_t>(address + available);
}

}  // namespace

bool reserve_guest_memory() {
    if (detail::guest_base) {
        return true;
    }
    uint8_t* base = reserve_address_space(kReservationSize + kGuardSize);
    if (!base) {
        return false;
    }
    for (const GuestRegion& region : kRegions) {
        if (!commit_read_write(base + region.start, region.size)) {
            return false;
        }
    }
    // Set last, so a non-null base means that all three regions are committed, which the early
    // return above relies on.
    detail::guest_base = base;
    return true;
}

uint64_t guest_bytes_available(uint32_t address) {
    return bytes_available(address);
}

bool guest_range_valid(uint32_t address, uint64_t size) {
    // Comparing lengths avoids forming an end address, which would wrap for a size near the 64-bit
    // maximum.
    return size == 0 || bytes_available(address) >= size;
}

void check_guest_range(uint32_t address, uint64_t size) {
    if (!guest_range_valid(address, size)) {
        guest_fault(first_invalid_address(address, size));
    }
}

std::optional<uint32_t> guest_offset_of(const void* host_address) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(detail::guest_base);
    const uintptr_t host = reinterpret_cast<uintptr_t>(host_address);
    // The order matters: the subtraction is only meaningful once host is known not to lie below
    // base.
    if (!base || host < base || host - base >= kReservationSize + kGuardSize) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(host - base);
}

int format_guest_fault(char* buffer, size_t size, uint32_t address) {
    const CpuContext* context = active_context();
    const uint32_t pc = context ? context->pc : 0;
    const uint32_t ra = context ? context->gpr[reg::ra] : 0;
    const uint32_t sp = context ? context->gpr[reg::sp] : 0;
    return std::snprintf(buffer, size,
                         "[trap] pc=0x%08" PRIX32 ": invalid guest address 0x%08" PRIX32
                         " (ra=0x%08" PRIX32 " sp=0x%08" PRIX32 ")\n",
                         pc, address, ra, sp);
}

void guest_fault(uint32_t address) {
    // Each number prints as exactly eight hex digits, so the line is 85 characters long and fits.
    char line[128];
    format_guest_fault(line, sizeof line, address);
    std::fputs(line, stderr);
    std::fflush(stderr);
    std::abort();
}

void copy_to_guest(uint32_t address, const void* source, size_t size) {
    if (size == 0) {
        return;
    }
    check_guest_range(address, size);
    // memmove allows the source to overlap the target, as it may when it points into guest memory
    // itself.
    std::memmove(guest_pointer(address), source, size);
}

std::string read_guest_string(uint32_t address, size_t limit) {
    const uint64_t available = bytes_available(address);
    const uint64_t readable = available < limit ? available : limit;
    const char* start = reinterpret_cast<const char*>(guest_pointer(address));
    const void* zero = std::memchr(start, 0, static_cast<size_t>(readable));
    if (zero) {
        return std::string(start, static_cast<const char*>(zero));
    }
    // Stopping short of the limit means the region ended first: 4 bytes left with a limit of 1024
    // is a fault, while a limit of 4 returns all four.
    if (readable < limit) {
        // The text runs on past the end of its region without a terminator.
        guest_fault(static_cast<uint32_t>(address + readable));
    }
    return std::string(start, static_cast<size_t>(readable));
}

}  // namespace psp

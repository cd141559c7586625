#pragma once
// Guest memory: one flat host block for the PSP's physical memory. A guest address becomes a host
// address by keeping its low 29 bits and adding the block's base; accesses outside the three
// committed regions fault and end the program as a fatal guest fault.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace psp {

inline constexpr uint32_t kAddressMask = 0x1FFFFFFF;

struct GuestRegion {
    uint32_t start;
    uint32_t size;
};
inline constexpr GuestRegion kScratchpad{0x00010000, 0x4000};
inline constexpr GuestRegion kVideoMemory{0x04000000, 0x200000};
inline constexpr GuestRegion kMainMemory{0x08000000, 0x4000000};

namespace detail {
// Null until reserve_guest_memory succeeds; never moves afterwards.
inline uint8_t* guest_base = nullptr;
}  // namespace detail

// Reserves 512 MiB without access and commits the three regions; true at once when done before.
bool reserve_guest_memory();

inline uint8_t* guest_base() { return detail::guest_base; }
inline uint8_t* guest_pointer(uint32_t address) {
    return detail::guest_base + (address & kAddressMask);
}

// True when [address, address + size) lies inside one region (computed in 64 bits). An empty
// range touches nothing and is always valid.
bool guest_range_valid(uint32_t address, uint64_t size);
// Bytes from `address` to the end of the region that holds it; 0 outside every region.
uint64_t guest_bytes_available(uint32_t address);

// Unless the whole of [address, address + size) lies inside one region, the fatal guest fault at
// its first address outside.
void check_guest_range(uint32_t address, uint64_t size);

// The fatal guest fault: writes "[trap] pc=...: invalid guest address ..." with the active
// context's pc, ra and sp (zeros without one) to standard error and aborts.
[[noreturn]] void guest_fault(uint32_t address);
// Formats that line into `buffer` without allocating (for the fault signal handler); returns
// what snprintf returns.
int format_guest_fault(char* buffer, size_t size, uint32_t address);
// The offset of a host address inside the reservation or its guard, which is the guest address
// that a translated access reached; none for any other host address.
std::optional<uint32_t> guest_offset_of(const void* host_address);

inline uint8_t read8(uint32_t a) { return *guest_pointer(a); }
inline uint16_t read16(uint32_t a) {
    uint16_t v;
    std::memcpy(&v, guest_pointer(a), 2);
    return v;
}
inline uint32_t read32(uint32_t a) {
    uint32_t v;
    std::memcpy(&v, guest_pointer(a), 4);
    return v;
}
inline float read_float(uint32_t a) {
    float v;
    std::memcpy(&v, guest_pointer(a), 4);
    return v;
}
inline void write8(uint32_t a, uint8_t v) { *guest_pointer(a) = v; }
inline void write16(uint32_t a, uint16_t v) { std::memcpy(guest_pointer(a), &v, 2); }
inline void write32(uint32_t a, uint32_t v) { std::memcpy(guest_pointer(a), &v, 4); }
inline void write_float(uint32_t a, float v) { std::memcpy(guest_pointer(a), &v, 4); }

// Copies host bytes into guest memory; a range that leaves its region is the fatal guest fault,
// reported at the first address outside, and nothing is copied.
void copy_to_guest(uint32_t address, const void* source, size_t size);
// Reads bytes up to a zero byte or `limit` characters; running off the end of a region before
// either is the fatal guest fault.
std::string read_guest_string(uint32_t address, size_t limit);

}  // namespace psp

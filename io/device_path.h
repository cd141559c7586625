#pragma once
// How the game's file paths name a device and a place on it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace psp::hle {

struct DevicePath {
    std::string device;  // lower case; every name of the disc drive becomes "disc0"
    std::string path;    // begins with '/' when it came after a device name
};

// "umd0:/X" -> {"disc0", "/X"}; "ms0:x" -> {"ms0", "/x"}; a path without ':' is on "disc0" as is.
DevicePath split_device_path(std::string_view guest_path);

bool is_memstick_device(std::string_view device);

// The raw sector device: "/sce_lbn0x<first sector>_size0x<bytes>", already lower-cased. Numbers
// that do not fit 32 bits do not match.
struct SectorRange {
    uint32_t first_sector = 0;
    uint32_t size = 0;
};
std::optional<SectorRange> parse_sector_path(std::string_view lower_path);

// The folder names and file name of a memory-stick path, in order. '/' and '\' both separate;
// empty, ".", ".." and drive ("C:") components are dropped, so the result never climbs out of
// the folder it is applied to.
std::vector<std::string> memstick_components(std::string_view path);

std::string to_lower_ascii(std::string_view text);

}  // namespace psp::hle

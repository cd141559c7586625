#pragma once
// Replacing a file as a whole: the bytes go to a new file beside it, which is renamed over the
// old one only once everything is written, so a failed write never leaves a half file in place
// of a good one.

#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

namespace psp {

// True when the whole file was written and is in place; on failure nothing at `path` changed
// and no temporary file is left behind, and `error` (when given) holds the system's reason. A
// replaced file keeps its permissions.
bool write_file_replacing(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                          std::error_code* error = nullptr);

}  // namespace psp

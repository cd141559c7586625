#pragma once
// Replacing a file as a whole: the bytes go to a new file beside it, which is renamed over the
// old one only once everything is written, so a failed write never leaves a half file in place
// of a good one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace psp {

// True when the whole file was written and is in place; on failure nothing at `path` changed
// and no temporary file is left behind, and `error` (when given) holds the system's reason. A
// replaced file keeps its permissions.
bool write_file_replacing(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                          std::error_code* error = nullptr);

// The first half of the same inside an open folder, for callers that replace several files
// together: the bytes in a new file of the folder under a temporary name derived from `name`,
// flushed to disk and given the permissions of the file `name` if there is one. The temporary
// name, or none on failure (then nothing is left behind and errno holds the reason). renameat
// puts it in place.
std::optional<std::string> write_temporary_at(int dir_fd, const std::string& name,
                                              std::span<const uint8_t> bytes);

// True when `candidate` is a temporary name that write_temporary_at made for `name`: what a
// crash between the write and the rename leaves behind.
bool is_temporary_of(std::string_view candidate, std::string_view name);

}  // namespace psp

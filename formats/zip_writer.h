#pragma once
// ZIP archives with stored (uncompressed) members, built in memory and written in one go.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace psp {

class ZipWriter {
  public:
    // Appends a member; `name` is UTF-8 with '/' between folders.
    void add(std::string name, std::span<const uint8_t> bytes);
    // Writes the archive with its central directory to `path`, replacing the file only when the
    // whole archive was written. False, with nothing written, when the members do not fit the
    // format's 16- and 32-bit fields (more than 65535 members, a name over 65535 bytes, or sizes
    // and offsets past 4 GiB). The writer keeps its members, so finish may be called again.
    // `error`, when given, holds the reason of a failed write.
    bool finish(const std::filesystem::path& path, std::error_code* error = nullptr);

  private:
    struct Member {
        std::string name;
        uint32_t crc = 0;
        uint32_t size = 0;
        uint32_t offset = 0;
    };

    std::vector<uint8_t> out_;
    std::vector<Member> members_;
    bool too_large_ = false;
};

}  // namespace psp

#pragma once
// Helpers of the disc tests: hand-made ISO9660 images, images written by xorriso, temp folders.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace psp::test {

inline constexpr uint32_t kFirstFreeSector = 18;  // after the primary descriptor and terminator

struct Record {
    std::string name;  // as stored, with any ";1"; "\0" and "\1" are the self and parent records
    uint32_t extent = 0;
    uint32_t length = 0;
    bool directory = false;
    uint32_t record_length = 0;  // 0: 33 + name, rounded up to even
};

// Builds an image in memory; it grows to whole sectors as things are written into it.
class IsoWriter {
public:
    IsoWriter();  // the primary descriptor, with an empty root at kFirstFreeSector

    void set_root(uint32_t extent, uint32_t length);
    void put_descriptor_bytes(uint32_t offset, std::span<const uint8_t> bytes);
    // Writes one record at an absolute byte offset and returns its length.
    uint32_t put_record(uint64_t offset, const Record& record);
    // "." and ".." and then the records, moving to the next sector rather than crossing a sector
    // end; returns the directory's length in whole sectors.
    uint32_t put_directory(uint32_t extent, uint32_t parent, const std::vector<Record>& records);
    void put_bytes(uint64_t offset, std::span<const uint8_t> bytes);

    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    void reserve(uint64_t end);
    std::vector<uint8_t> bytes_;
};

// A fresh, empty folder under the system temp folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);
std::vector<uint8_t> read_whole_file(const std::filesystem::path& path);
// prefix + n in decimal. ("S" + std::to_string(n) in a loop draws a false -Wrestrict alarm from
// GCC 12.)
std::string numbered(std::string_view prefix, uint64_t n);
// Deterministic filler bytes so that every file of a test has its own content.
std::vector<uint8_t> pattern(size_t size, uint32_t seed);

// Runs xorriso in mkisofs mode on `source`; returns false with a message when it fails.
bool run_xorriso(const std::vector<std::string>& options, const std::filesystem::path& source,
                 const std::filesystem::path& image, std::string& error);

}  // namespace psp::test

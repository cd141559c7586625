/*
 * Builds ISO9660 images in a growing byte vector and gives the disc tests their scratch folders,
 * file access, filler bytes and a way to run xorriso. The constructor lays down an image with an
 * empty root; later writes all pass through put_bytes, which first grows the vector, so parts may
 * come in any order. put_directory does not touch the descriptor, so a root directory that
 * outgrows its first sector also needs set_root with the returned length.
 */
#include "disc/iso_test_image.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "disc/disc_image.h"

extern char** environ;

namespace psp::test {

namespace {

// ISO9660 stores such numbers twice, little-endian and then big-endian: 0x12345678 becomes 78 56
// 34 12 12 34 56 78.
void put_both_endian32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
        p[7 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace

// Sized here rather than by reserve(): GCC 12 warns of an out-of-bounds copy when the growth of
// an empty vector is inlined.
IsoWriter::IsoWriter() : bytes_(size_t{kFirstFreeSector + 1} * kSectorSize, 0) {
    // ISO9660 leaves the first 16 sectors to the system, so the descriptors start at sector 16:
    // type 1 is the primary one, type 255 ends the list.
    uint8_t* pvd = bytes_.data() + 16 * kSectorSize;
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    uint8_t* terminator = bytes_.data() + 17 * kSectorSize;
    terminator[0] = 255;
    std::memcpy(terminator + 1, "CD001", 5);
    set_root(kFirstFreeSector, kSectorSize);
    put_directory(kFirstFreeSector, kFirstFreeSector, {});
}

void IsoWriter::set_root(uint32_t extent, uint32_t length) {
    // The root's record sits inside the primary descriptor at byte 156 and has 34 bytes: 33 fixed
    // ones and a one-byte name.
    put_record(16 * kSectorSize + 156, Record{std::string(1, '\0'), extent, length, true, 34});
}

void IsoWriter::put_descriptor_bytes(uint32_t offset, std::span<const uint8_t> bytes) {
    put_bytes(16 * kSectorSize + offset, bytes);
}

uint32_t IsoWriter::put_record(uint64_t offset, const Record& record) {
    uint32_t length = record.record_length;
    // A 5-byte name gives (33 + 5 + 1) & ~1 = 38, and a 4-byte name also gives 38, its odd 37
    // being padded.
    if (length == 0) length = (33 + static_cast<uint32_t>(record.name.size()) + 1) & ~1u;
    std::vector<uint8_t> r(33 + record.name.size(), 0);
    r[0] = static_cast<uint8_t>(length);
    put_both_endian32(&r[2], record.extent);
    put_both_endian32(&r[10], record.length);
    r[25] = record.directory ? 0x02 : 0x00;
    r[28] = 1;  // volume sequence number
    r[32] = static_cast<uint8_t>(record.name.size());
    std::memcpy(&r[33], record.name.data(), record.name.size());
    // The name is cut to what the record claims, so a short record does not spill into the next.
    r.resize(std::max<uint32_t>(length, 33), 0);
    put_bytes(offset, r);
    return length;
}

uint32_t IsoWriter::put_directory(uint32_t extent, uint32_t parent,
                                  const std::vector<Record>& records) {
    std::vector<Record> all;
    all.push_back(Record{std::string(1, '\0'), extent, 0, true, 0});
    all.push_back(Record{std::string(1, '\1'), parent, 0, true, 0});
    all.insert(all.end(), records.begin(), records.end());
    const uint64_t base = uint64_t{extent} * kSectorSize;
    uint64_t t = 0;
    for (const Record& record : all) {
        const uint32_t length = record.record_length != 0
                                    ? record.record_length
                                    : (33 + static_cast<uint32_t>(record.name.size()) + 1) & ~1u;
        // A record that ends exactly on the sector end still fits. With 2048-byte sectors, 38
        // bytes at 2040 would cross it, so they go to 2048 and the gap is not written.
        if (t % kSectorSize + length > kSectorSize) t = (t / kSectorSize + 1) * kSectorSize;
        put_record(base + t, record);
        t += length;
    }
    const uint32_t size = static_cast<uint32_t>((t + kSectorSize - 1) / kSectorSize * kSectorSize);
    reserve(base + size);
    return size;
}

void IsoWriter::put_bytes(uint64_t offset, std::span<const uint8_t> bytes) {
    // Growing may move the vector's storage, so data() is taken only afterwards.
    reserve(offset + bytes.size());
    std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
}

void IsoWriter::reserve(uint64_t end) {
    const uint64_t rounded = (end + kSectorSize - 1) / kSectorSize * kSectorSize;
    if (rounded > bytes_.size()) bytes_.resize(rounded, 0);
}

TempDir::TempDir() {
    // The process id keeps test programs running side by side apart, the counter the folders
    // within one of them.
    static std::atomic<unsigned> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("tessara-disc-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // With an error code a failed removal is ignored instead of being thrown out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty, without an error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string numbered(std::string_view prefix, uint64_t n) {
    std::string out(prefix);
    out += std::to_string(n);
    return out;
}

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    // Seed 0 starts at 1; a start value of 0 would stay 0 through all the shifts below.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return out;
}

bool run_xorriso(const std::vector<std::string>& options, const std::filesystem::path& source,
                 const std::filesystem::path& image, std::string& error) {
    std::vector<std::string> args{TESSARA_XORRISO, "-as", "mkisofs", "-quiet"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-o", image.string(), source.string()});
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must stay unchanged until the program
    // has started.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        error = "cannot start " + args[0];
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "xorriso failed for " + image.string();
        return false;
    }
    return true;
}

}  // namespace psp::test

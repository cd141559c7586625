#include "disc/disc_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "formats/byte_order.h"

namespace psp {

namespace {

constexpr uint64_t kDescriptorOffset = 16 * uint64_t{kSectorSize};
// Far deeper than any real disc; loops are caught on their own, and the entry and path limits
// below bound what a deep tree can cost.
constexpr uint32_t kMaxDepth = 1024;
constexpr uint32_t kMaxDirectoryLength = 0x1000000;
constexpr uint64_t kMaxEntries = 1000000;
// Path text of all entries together; a hostile tree of long names nested deep could otherwise
// make millions of multi-kilobyte paths.
constexpr uint64_t kMaxPathBytes = 64 * 1024 * 1024;

constexpr uint32_t kRecordMin = 33;  // fixed part before the name
constexpr uint32_t kFlagDirectory = 0x02;

void upper_ascii(std::string& s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

std::string normalise(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 1);
    if (path.empty() || path.front() != '/') out.push_back('/');
    out.append(path);
    upper_ascii(out);
    return out;
}

// Names that would make a path that is not where the record sits in the tree.
bool usable_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// "cannot open PATH (reason)", the reason as the system gives it.
std::string cannot_open(const std::filesystem::path& path, std::filesystem::file_type type) {
    std::string reason;
    if (type == std::filesystem::file_type::directory) {
        reason = std::strerror(EISDIR);
    } else if (type == std::filesystem::file_type::fifo ||
               type == std::filesystem::file_type::socket) {
        reason = "not a regular file";
    } else {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        reason = fd < 0 ? std::strerror(errno) : "cannot be read";
        if (fd >= 0) ::close(fd);
    }
    return "cannot open " + path.string() + " (" + reason + ")";
}

}  // namespace

struct DiscImage::Walk {
    std::vector<uint32_t> extents;  // directories on the path being walked, root first
    uint64_t directory_bytes = 0;
    uint64_t path_bytes = 0;
};

bool DiscImage::open(const std::filesystem::path& path, std::string& error) {
    entries_.clear();
    if (file_.is_open()) file_.close();
    file_.clear();
    size_ = 0;

    auto fail = [&](std::string text) {
        error = std::move(text);
        entries_.clear();
        file_.close();
        size_ = 0;
        return false;
    };

    // A folder opens as a stream on Linux and only fails on the first read; a pipe would block
    // the open until some other program writes to it.
    std::error_code ec;
    const auto type = std::filesystem::status(path, ec).type();
    if (type == std::filesystem::file_type::directory || type == std::filesystem::file_type::fifo ||
        type == std::filesystem::file_type::socket)
        return fail(cannot_open(path, type));
    file_.open(path, std::ios::binary);
    if (!file_.is_open()) return fail(cannot_open(path, type));
    file_.seekg(0, std::ios::end);
    const std::streamoff end = file_.tellg();
    if (!file_ || end < 0) return fail(cannot_open(path, type));
    size_ = static_cast<uint64_t>(end);

    uint8_t descriptor[kSectorSize];
    if (!range_inside(size_, kDescriptorOffset, kSectorSize))
        return fail("image too small for ISO9660");
    if (!read_at(kDescriptorOffset, kSectorSize, descriptor)) return fail(cannot_open(path, type));
    if (descriptor[0] != 1 ||
        std::string_view(reinterpret_cast<const char*>(descriptor + 1), 5) != "CD001")
        return fail("no ISO9660 primary volume descriptor");

    constexpr uint64_t kRootRecord = 156;
    Walk walk;
    if (!read_directory(walk, load_le32(descriptor, kRootRecord + 2),
                        load_le32(descriptor, kRootRecord + 10), "/", error))
        return fail(error);
    return true;
}

bool DiscImage::read_directory(Walk& walk, uint32_t extent, uint32_t length, const std::string& dir,
                               std::string& error) {
    // A directory that contains one of its own ancestors would never end.
    for (uint32_t ancestor : walk.extents) {
        if (ancestor == extent) {
            error = "directory tree too deep";
            return false;
        }
    }
    if (walk.extents.size() > kMaxDepth) {
        error = "directory tree too deep";
        return false;
    }
    if (length > kMaxDirectoryLength) {
        error = "directory record too large";
        return false;
    }
    const uint64_t offset = uint64_t{extent} * kSectorSize;
    std::vector<uint8_t> data;
    if (range_inside(size_, offset, length)) data.resize(length);
    if (data.size() != length || !read_at(offset, length, data.data())) {
        error = "directory outside image";
        return false;
    }
    // Real directories never share sectors, so together they fit in the image. Directories that
    // name the same extent many times over would otherwise be read again and again.
    walk.directory_bytes += length;
    if (walk.directory_bytes > size_) {
        error = "directory tree too large";
        return false;
    }

    walk.extents.push_back(extent);
    uint64_t t = 0;
    while (t < length) {
        const uint32_t v = data[t];
        if (v == 0) {
            t = (t & ~uint64_t{kSectorSize - 1}) + kSectorSize;
            continue;
        }
        if (v < kRecordMin + 1 || t + v > length) {
            error = "bad directory record in " + dir;
            return false;
        }
        const std::span<const uint8_t> record(data.data() + t, v);
        t += v;
        const uint32_t w = record[32];
        if (v < w + kRecordMin) {
            error = "bad name length in " + dir;
            return false;
        }
        if (w == 1 && (record[33] == 0 || record[33] == 1)) continue;

        std::string_view name(reinterpret_cast<const char*>(record.data() + 33), w);
        name = name.substr(0, name.find(';'));
        if (!usable_name(name)) {
            error = "bad directory record in " + dir;
            return false;
        }
        DiscEntry entry;
        entry.is_directory = (record[25] & kFlagDirectory) != 0;
        entry.extent = load_le32(record, 2);
        entry.length = load_le32(record, 10);
        entry.path = dir;
        entry.path.append(name);
        if (entry.is_directory) entry.path.push_back('/');
        upper_ascii(entry.path);

        walk.path_bytes += entry.path.size();
        if (entries_.size() >= kMaxEntries || walk.path_bytes > kMaxPathBytes) {
            error = "directory tree too large";
            return false;
        }
        entries_.push_back(entry);
        if (entry.is_directory &&
            !read_directory(walk, entry.extent, entry.length, entry.path, error))
            return false;
    }
    walk.extents.pop_back();
    return true;
}

const DiscEntry* DiscImage::find(std::string_view path) const {
    const std::string wanted = normalise(path);
    for (const DiscEntry& entry : entries_)
        if (entry.path == wanted) return &entry;
    return nullptr;
}

bool DiscImage::read_file(const DiscEntry& entry, std::vector<uint8_t>& out) {
    out.clear();
    if (entry.is_directory) return false;
    if (entry.length == 0) return true;
    const uint64_t offset = uint64_t{entry.extent} * kSectorSize;
    if (!range_inside(size_, offset, entry.length)) return false;
    out.resize(entry.length);
    if (!read_at(offset, entry.length, out.data())) {
        out.clear();
        return false;
    }
    return true;
}

bool DiscImage::read_at(uint64_t offset, uint64_t count, void* destination) {
    if (!file_.is_open() || !range_inside(size_, offset, count)) return false;
    if (count == 0) return true;
    if (destination == nullptr) return false;
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    file_.read(static_cast<char*>(destination), static_cast<std::streamsize>(count));
    const bool whole = file_ && static_cast<uint64_t>(file_.gcount()) == count;
    file_.clear();
    return whole;
}

}  // namespace psp

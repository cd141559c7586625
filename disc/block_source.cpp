/*
 * Picks the reader for an image file and hands the open stream on to it. The path's type is
 * checked first, then the stream is opened, its end gives the size, and its first four bytes
 * choose between the compressed reader and PlainFile. PlainFile seeks before it reads, so the
 * position left behind by these probes does not matter. The failures found here share one message
 * builder, which looks at the path again to find the reason.
 */
#include "disc/block_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "disc/compressed_image.h"
#include "formats/byte_order.h"

namespace psp {
namespace {

// An ISO: the file's own bytes.
class PlainFile final : public BlockSource {
  public:
    PlainFile(std::ifstream file, uint64_t size) : file_(std::move(file)), size_(size) {}

    uint64_t size() const override { return size_; }

    bool read(uint64_t offset, uint64_t count, void* destination) override {
        error_.clear();
        if (!range_inside(size_, offset, count)) return false;
        // A read of no bytes succeeds even with a null destination, once its offset has passed the
        // range check.
        if (count == 0) return true;
        if (destination == nullptr) return false;
        // Seeking does nothing on a stream whose fail bit is set, so old state bits must go first.
        file_.clear();
        file_.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
        file_.read(static_cast<char*>(destination), static_cast<std::streamsize>(count));
        // The count catches a file that has shrunk since its size was taken.
        const bool whole = file_ && static_cast<uint64_t>(file_.gcount()) == count;
        file_.clear();
        return whole;
    }

  private:
    std::ifstream file_;
    uint64_t size_;
};

}  // namespace

std::string cannot_open_message(const std::filesystem::path& path) {
    std::error_code ec;
    const auto type = std::filesystem::status(path, ec).type();
    std::string reason;
    if (type == std::filesystem::file_type::directory) {
        reason = std::strerror(EISDIR);
    } else if (type == std::filesystem::file_type::fifo ||
               type == std::filesystem::file_type::socket) {
        reason = "not a regular file";
    } else {
        // Streams do not report why an open failed, so the file is opened once more just for
        // errno. If that works, the trouble came later, in seeking or reading.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        reason = fd < 0 ? std::strerror(errno) : "cannot be read";
        if (fd >= 0) ::close(fd);
    }
    return "cannot open " + path.string() + " (" + reason + ")";
}

std::unique_ptr<BlockSource> open_block_source(const std::filesystem::path& path,
                                               std::string& error) {
    // A folder opens as a stream on Linux and only fails on the first read; a pipe would block
    // the open until some other program writes to it.
    std::error_code ec;
    const auto type = std::filesystem::status(path, ec).type();
    if (type == std::filesystem::file_type::directory || type == std::filesystem::file_type::fifo ||
        type == std::filesystem::file_type::socket) {
        error = cannot_open_message(path);
        return nullptr;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        error = cannot_open_message(path);
        return nullptr;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    if (!file || end < 0) {
        error = cannot_open_message(path);
        return nullptr;
    }
    const auto size = static_cast<uint64_t>(end);

    std::array<uint8_t, 4> magic{};
    // A file under four bytes is not a read error: it skips the probe.
    if (size >= magic.size()) {
        file.seekg(0, std::ios::beg);
        file.read(reinterpret_cast<char*>(magic.data()), magic.size());
        if (!file) {
            error = cannot_open_message(path);
            return nullptr;
        }
    }
    if (const std::optional<CompressedFormat> format = compressed_format_of(magic)) {
        return open_compressed_image(std::move(file), size, *format, error);
    }
    return std::make_unique<PlainFile>(std::move(file), size);
}

}  // namespace psp

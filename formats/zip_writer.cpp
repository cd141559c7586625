#include "formats/zip_writer.h"

#include <ctime>

#include "formats/byte_order.h"
#include "formats/crc32.h"
#include "formats/file_write.h"

namespace psp {

namespace {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint16_t kVersion = 20;
constexpr uint16_t kUtf8Names = 0x0800;
constexpr uint16_t kStored = 0;
constexpr uint64_t kMax16 = 0xFFFF;
constexpr uint64_t kMax32 = 0xFFFFFFFF;

struct DosStamp {
    uint16_t time = 0;
    uint16_t date = 0;
};

// DOS stamps cover 1980 to 2107; a clock outside that range is clamped rather than wrapped.
DosStamp dos_now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return {0, (1 << 5) | 1};
    int year = local.tm_year + 1900;
    if (year < 1980) return {0, (1 << 5) | 1};
    if (year > 2107) return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
    DosStamp stamp;
    stamp.time =
        static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    stamp.date =
        static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    return stamp;
}

// The fields that the local and the central header share, from "version needed" to the extra
// length.
void put_common(std::vector<uint8_t>& out, const std::string& name, uint32_t crc, uint32_t size,
                DosStamp stamp) {
    append_le16(out, kVersion);
    append_le16(out, kUtf8Names);
    append_le16(out, kStored);
    append_le16(out, stamp.time);
    append_le16(out, stamp.date);
    append_le32(out, crc);
    append_le32(out, size);
    append_le32(out, size);
    append_le16(out, static_cast<uint16_t>(name.size()));
    append_le16(out, 0);
}

}  // namespace

void ZipWriter::add(std::string name, std::span<const uint8_t> bytes) {
    const uint64_t offset = out_.size();
    if (too_large_ || offset > kMax32 || bytes.size() > kMax32 || name.size() > kMax16 ||
        members_.size() >= kMax16) {
        // The archive can no longer be written; keep no more bytes for it.
        too_large_ = true;
        return;
    }
    Member member{std::move(name), crc32_update(bytes.data(), bytes.size(), 0),
                  static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(offset)};
    append_le32(out_, kLocalSignature);
    put_common(out_, member.name, member.crc, member.size, dos_now());
    out_.insert(out_.end(), member.name.begin(), member.name.end());
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    members_.push_back(std::move(member));
}

bool ZipWriter::finish(const std::filesystem::path& path, std::error_code* error) {
    const uint64_t central_start = out_.size();
    if (too_large_ || central_start > kMax32) {
        if (error) *error = std::make_error_code(std::errc::file_too_large);
        return false;
    }
    const DosStamp stamp = dos_now();
    for (const Member& m : members_) {
        append_le32(out_, kCentralSignature);
        append_le16(out_, kVersion);  // version made by
        put_common(out_, m.name, m.crc, m.size, stamp);
        append_le16(out_, 0);  // comment length
        append_le16(out_, 0);  // disk number
        append_le16(out_, 0);  // internal attributes
        append_le32(out_, 0);  // external attributes
        append_le32(out_, m.offset);
        out_.insert(out_.end(), m.name.begin(), m.name.end());
    }
    const uint64_t central_size = out_.size() - central_start;
    bool ok = central_size <= kMax32;
    if (!ok && error) *error = std::make_error_code(std::errc::file_too_large);
    if (ok) {
        const auto count = static_cast<uint16_t>(members_.size());
        append_le32(out_, kEndSignature);
        append_le16(out_, 0);  // this disk
        append_le16(out_, 0);  // disk of the central directory
        append_le16(out_, count);
        append_le16(out_, count);
        append_le32(out_, static_cast<uint32_t>(central_size));
        append_le32(out_, static_cast<uint32_t>(central_start));
        append_le16(out_, 0);  // comment length
        ok = write_file_replacing(path, out_, error);
    }
    // Back to the members alone, so more can be added or the archive written again.
    out_.resize(central_start);
    return ok;
}

}  // namespace psp

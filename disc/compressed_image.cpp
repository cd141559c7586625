/*
 * Turns a CSO or ZSO file into a flat, randomly readable disc. The open function checks the header
 * and the whole index once, then hands the stream and both results to a CompressedImage, whose
 * later arithmetic relies on those checks. A read splits its range at block boundaries, takes each
 * block from a small cache, and on a miss loads it from the file and decodes it. Reads change the
 * cache, the file position, the decoder and the error text, so calls on one image must not
 * overlap.
 */
#include "disc/compressed_image.h"

#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "formats/byte_order.h"

namespace psp {
namespace {

// Eight blocks cover a directory and the file being read through it; most images use 2 KiB
// blocks, so this is 16 KiB.
constexpr size_t kCacheBlocks = 8;
// Damaged blocks named on standard error; a disc damaged all over names this many.
constexpr size_t kMaxReportedBlocks = 16;
// No real block reaches this number: blocks hold at least 512 bytes, so a 64-bit disc size gives
// numbers far below it.
constexpr uint64_t kNoBlock = std::numeric_limits<uint64_t>::max();

const char* name_of(CompressedFormat format) {
    return format == CompressedFormat::Cso ? "CSO" : "ZSO";
}

uint64_t load_le64(std::span<const uint8_t> b, uint64_t at) {
    return load_le32(b, at) | (uint64_t{load_le32(b, at + 4)} << 32);
}

bool read_exactly(std::ifstream& file, uint64_t offset, uint64_t count, uint8_t* destination) {
    // A stream left in a failed or end-of-file state would refuse to read, so the state is cleared
    // first. It is cleared again after the read so that one bad block doesn't spoil the next.
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    file.read(reinterpret_cast<char*>(destination), static_cast<std::streamsize>(count));
    const bool whole = file && static_cast<uint64_t>(file.gcount()) == count;
    file.clear();
    return whole;
}

enum class Coding { Plain, Deflate, Lz4 };

class CompressedImage final : public BlockSource {
  public:
    // The constructor takes these values as given. The open has already made block_size a nonzero
    // power of two and kept shift to 31 or less.
    struct Layout {
        CompressedFormat format = CompressedFormat::Cso;
        uint32_t version = 1;
        uint64_t size = 0;
        uint32_t block_size = 0;
        uint32_t shift = 0;
    };

    CompressedImage(std::ifstream file, const Layout& layout, std::vector<uint32_t> index)
        : file_(std::move(file)), layout_(layout), index_(std::move(index)) {
        // Negative window bits select raw deflate, with no zlib header or checksum. A failed setup
        // is only remembered here: deflate blocks then fail to load, while plain and LZ4 blocks
        // still work.
        inflate_ready_ = inflateInit2(&inflater_, -MAX_WBITS) == Z_OK;
    }
    ~CompressedImage() override {
        if (inflate_ready_) inflateEnd(&inflater_);
    }
    // zlib's internal state belongs to this one z_stream, so a copy would end the same state
    // twice.
    CompressedImage(const CompressedImage&) = delete;
    CompressedImage& operator=(const CompressedImage&) = delete;

    uint64_t size() const override { return layout_.size; }

    // With 2048-byte blocks, 2000 bytes at offset 3000 take 1096 bytes from block 1 (starting at
    // 952 within it) and 904 from block 2. If a later block fails, the earlier parts are already
    // in destination. A refused range or null destination returns false with error_ empty.
    bool read(uint64_t offset, uint64_t count, void* destination) override {
        error_.clear();
        if (!range_inside(layout_.size, offset, count)) return false;
        if (count == 0) return true;
        if (destination == nullptr) return false;
        auto* out = static_cast<uint8_t*>(destination);
        while (count > 0) {
            const uint64_t number = offset / layout_.block_size;
            const uint64_t within = offset % layout_.block_size;
            // The pointer leads into a cache slot that a later call may refill, so the bytes are
            // copied out before the next block is asked for.
            const std::vector<uint8_t>* bytes = block(number);
            if (bytes == nullptr) return false;
            const uint64_t n = std::min<uint64_t>(count, bytes->size() - within);
            std::memcpy(out, bytes->data() + within, n);
            out += n;
            offset += n;
            count -= n;
        }
        return true;
    }

    // The index has one entry more than there are blocks, to mark the end of the last one.
    CompressedImageStats stats() const { return {layout_.block_size, index_.size() - 1, loads_}; }

  private:
    struct CachedBlock {
        uint64_t number = kNoBlock;
        uint64_t last_use = 0;
        std::vector<uint8_t> bytes;
    };

    uint64_t position(uint64_t entry) const {
        // The flag is masked off and the entry widened before the shift, so 31 bits moved by at
        // most 31 fit in 64. Entry 0x80000010 with shift 11 gives 0x8000.
        return uint64_t{index_[entry] & ~kCompressedIndexFlag} << layout_.shift;
    }

    Coding coding_of(uint64_t number, uint64_t stored, uint32_t holds) const {
        const bool flag = (index_[number] & kCompressedIndexFlag) != 0;
        switch (layout_.format) {
            case CompressedFormat::Zso:
                return flag ? Coding::Plain : Coding::Lz4;
            case CompressedFormat::Cso:
                if (layout_.version < 2) return flag ? Coding::Plain : Coding::Deflate;
                // Size is tested before the flag: in version 2, a 2048-byte block stored in 2048
                // bytes is plain even with bit 31 set.
                if (stored >= holds) return Coding::Plain;
                return flag ? Coding::Lz4 : Coding::Deflate;
        }
        return Coding::Plain;
    }

    // Least recently used replacement. Unused slots have last_use 0 and so are filled before a
    // loaded block is dropped.
    const std::vector<uint8_t>* block(uint64_t number) {
        ++clock_;
        CachedBlock* slot = &cache_[0];
        for (CachedBlock& entry : cache_) {
            if (entry.number == number) {
                entry.last_use = clock_;
                return &entry.bytes;
            }
            if (entry.last_use < slot->last_use) slot = &entry;
        }
        ++loads_;
        // The load overwrites this slot's buffer, so its old number must go first. After a failed
        // load the slot matches no block and is the first to be reused.
        slot->number = kNoBlock;
        slot->last_use = 0;
        if (!load(number, slot->bytes)) return nullptr;
        slot->number = number;
        slot->last_use = clock_;
        return &slot->bytes;
    }

    // The block's bytes: block_size of them, fewer for the last block of the disc.
    bool load(uint64_t number, std::vector<uint8_t>& out) {
        const uint32_t block_size = layout_.block_size;
        // A 5000-byte disc in 2048-byte blocks leaves 904 bytes for block 2. The number must be
        // below the block count, or the subtraction wraps.
        const auto holds = static_cast<uint32_t>(
            std::min<uint64_t>(block_size, layout_.size - number * block_size));
        const uint64_t from = position(number);
        const uint64_t stored = position(number + 1) - from;  // the open checked the order
        const Coding coding = coding_of(number, stored, holds);
        if (coding == Coding::Plain) {
            out.resize(holds);
            return stored >= holds && read_exactly(file_, from, holds, out.data())
                       ? true
                       : damaged(number);
        }
        // What lies past the most that compressed data of a block can take is padding up to the
        // next block's alignment, or damage: either way it is not read.
        const uint64_t packed_size =
            std::min<uint64_t>(stored, uint64_t{block_size} + block_size / 16 + 64);
        // Two equal index offsets pass the open and arrive here as an empty block. At the other
        // end, the cap above lets a 2048-byte block take at most 2240 bytes of input.
        if (packed_size == 0) return damaged(number);
        packed_.resize(packed_size);
        if (!read_exactly(file_, from, packed_size, packed_.data())) return damaged(number);
        // Room for a full block even when the last one holds less, because its data may have been
        // padded to full size. The excess is cut off at the end.
        out.resize(block_size);
        uint64_t produced = 0;
        if (coding == Coding::Lz4) {
            // The partial form stops once the block's bytes are out, so padding after the LZ4
            // data is never taken for more of it.
            const int n = LZ4_decompress_safe_partial(
                reinterpret_cast<const char*>(packed_.data()), reinterpret_cast<char*>(out.data()),
                static_cast<int>(packed_size), static_cast<int>(holds),
                static_cast<int>(block_size));
            // LZ4 returns a negative number for malformed data. Zero then fails the length check
            // below.
            produced = n > 0 ? static_cast<uint64_t>(n) : 0;
        } else {
            // Each block is a deflate stream of its own, so the decoder restarts without being
            // allocated again.
            if (!inflate_ready_ || inflateReset(&inflater_) != Z_OK) return damaged(number);
            inflater_.next_in = packed_.data();
            inflater_.avail_in = static_cast<uInt>(packed_size);
            inflater_.next_out = out.data();
            inflater_.avail_out = block_size;
            // All input and output space is given in one call. Z_BUF_ERROR can also mean that the
            // input ran out early, which is why the output must be full for it to count.
            const int status = inflate(&inflater_, Z_FINISH);
            // The stream ends, or it fills the block (a writer that padded the last one).
            if (status == Z_STREAM_END || (status == Z_BUF_ERROR && inflater_.avail_out == 0)) {
                produced = block_size - inflater_.avail_out;
            }
        }
        if (produced < holds) return damaged(number);
        out.resize(holds);
        return true;
    }

    // Returns false so that load can return its result directly. The error text is set on every
    // failure, but the printed line appears once per block and stops after kMaxReportedBlocks
    // different blocks.
    bool damaged(uint64_t number) {
        error_ =
            std::string("damaged ") + name_of(layout_.format) + " block " + std::to_string(number);
        if (reported_.size() < kMaxReportedBlocks &&
            std::find(reported_.begin(), reported_.end(), number) == reported_.end()) {
            reported_.push_back(number);
            const uint64_t first = number * layout_.block_size;
            // The printed range is inclusive and clipped to the disc: block 2 of a 5000-byte disc
            // with 2048-byte blocks is 0x1000-0x1387.
            const uint64_t last = std::min(first + layout_.block_size, layout_.size) - 1;
            std::fprintf(stderr, "[disc] %s: the disc's bytes 0x%llX-0x%llX cannot be read\n",
                         error_.c_str(), static_cast<unsigned long long>(first),
                         static_cast<unsigned long long>(last));
        }
        return false;
    }

    std::ifstream file_;
    Layout layout_;
    // Entries stay as stored, flag included, because coding_of needs the bit that position masks
    // off.
    std::vector<uint32_t> index_;
    std::array<CachedBlock, kCacheBlocks> cache_;
    uint64_t clock_ = 0;
    uint64_t loads_ = 0;
    // Kept between loads so that its memory is reused.
    std::vector<uint8_t> packed_;
    z_stream inflater_{};
    bool inflate_ready_ = false;
    std::vector<uint64_t> reported_;
};

}  // namespace

std::optional<CompressedFormat> compressed_format_of(std::span<const uint8_t> first_bytes) {
    if (first_bytes.size() < 4) return std::nullopt;
    if (std::memcmp(first_bytes.data(), "CISO", 4) == 0) return CompressedFormat::Cso;
    if (std::memcmp(first_bytes.data(), "ZISO", 4) == 0) return CompressedFormat::Zso;
    return std::nullopt;
}

// The stream is taken by value: it moves into the image on success and closes on any failure.
// error is written only on failure.
std::unique_ptr<BlockSource> open_compressed_image(std::ifstream file, uint64_t file_size,
                                                   CompressedFormat format, std::string& error) {
    const std::string name = name_of(format);
    std::array<uint8_t, kCompressedHeaderSize> header{};
    if (file_size < header.size() || !read_exactly(file, 0, header.size(), header.data())) {
        error = "damaged " + name + " header";
        return nullptr;
    }
    CompressedImage::Layout layout;
    layout.format = format;
    layout.size = load_le64(header, 8);
    layout.block_size = load_le32(header, 16);
    layout.version = header[20];
    layout.shift = header[21];
    // Tested before the block size, so an unknown version is reported as such even if its other
    // fields look wrong.
    if (layout.version > (format == CompressedFormat::Cso ? 2u : 1u)) {
        error = name + " version " + std::to_string(layout.version) + " is not supported";
        return nullptr;
    }
    // Offsets are 31 bits shifted left: a shift past 31 would move them out of 64 bits.
    if (!std::has_single_bit(layout.block_size) || layout.block_size < kMinCompressedBlockSize ||
        layout.block_size > kMaxCompressedBlockSize || layout.shift > 31) {
        error = "damaged " + name + " header";
        return nullptr;
    }

    // The index must fit in the file, which bounds what it takes in memory.
    const uint64_t blocks =
        layout.size / layout.block_size + (layout.size % layout.block_size != 0 ? 1 : 0);
    // Three blocks need four entries, so the index ends at 24 + 16 = 40. The block size limits
    // keep this sum far from overflowing.
    const uint64_t index_end = kCompressedHeaderSize + 4 * (blocks + 1);
    std::vector<uint8_t> raw;
    if (index_end <= file_size) raw.resize(index_end - kCompressedHeaderSize);
    // Even an empty disc has one index entry, so an empty raw means that the index did not fit in
    // the file.
    if (raw.empty() || !read_exactly(file, kCompressedHeaderSize, raw.size(), raw.data())) {
        error = "damaged " + name + " index";
        return nullptr;
    }
    // Blocks follow the index in order, and the last one ends inside the file.
    std::vector<uint32_t> index(blocks + 1);
    // Starting from the index's end keeps the first block from overlapping the index.
    uint64_t previous = index_end;
    for (uint64_t i = 0; i < index.size(); ++i) {
        index[i] = load_le32(raw, 4 * i);
        const uint64_t at = uint64_t{index[i] & ~kCompressedIndexFlag} << layout.shift;
        // Equal offsets are let through. Ruling out a step backwards keeps the stored size
        // computed in load from wrapping.
        if (at < previous) {
            error = "damaged " + name + " index";
            return nullptr;
        }
        previous = at;
    }
    // Offsets never decrease, so checking the last one covers the rest.
    if (previous > file_size) {
        error = "damaged " + name + " index";
        return nullptr;
    }
    return std::make_unique<CompressedImage>(std::move(file), layout, std::move(index));
}

std::optional<CompressedImageStats> compressed_image_stats(const BlockSource& source) {
    // The pointer form of the cast gives null for any other kind of source instead of throwing.
    if (const auto* image = dynamic_cast<const CompressedImage*>(&source)) return image->stats();
    return std::nullopt;
}

}  // namespace psp

// ELF/PRX loading: header check, program and section headers, segment layout and the PSP's
// relocations of a PRX.

#include <algorithm>

#include "formats/byte_order.h"
#include "formats/hex_text.h"
#include "loader/elf_headers.h"
#include "loader/module.h"

namespace psp {
namespace {

// One entry is two little-endian words, the offset and the packed info.
constexpr uint64_t kRelocationSize = 8;
// Real section names are short; the cap keeps a hostile file from making every name huge.
constexpr uint64_t kMaxSectionNameLength = 256;

using Bytes = std::span<const uint8_t>;

bool check_header(Bytes file, ElfHeader& header, std::string& error) {
    switch (read_elf_header(file, header)) {
        case ElfHeaderCheck::Ok:
            break;
        case ElfHeaderCheck::NotElf:
            error = "not an ELF file (still encrypted?)";
            return false;
        case ElfHeaderCheck::NotLittleEndian32:
            error = "not a 32-bit little-endian ELF";
            return false;
        case ElfHeaderCheck::NotMips:
            error = "not a MIPS ELF";
            return false;
    }
    // Tested after the switch, because the header fields are filled only when the check gave Ok.
    if (header.type != kElfTypeExecutable && header.type != kElfTypePrx) {
        error = "unsupported ELF type " + hex8(header.type);
        return false;
    }
    return true;
}

// A module without usable section headers simply has no sections.
void read_sections(Bytes file, const ElfHeader& header, LoadedModule& out) {
    // The failed read has left the list empty, so loading goes on and collect_relocations turns to
    // the segments.
    if (!read_section_headers(file, header, out.sections)) return;
    read_section_names_loosely(file, header, out.sections, kMaxSectionNameLength);
}

// Works in two passes: the first checks the loadable segments and finds the address range, the
// second copies them into an image of that size.
bool lay_out_segments(Bytes file, const ElfHeader& header, uint32_t load_base, LoadedModule& out,
                      std::string& error) {
    uint64_t high = 0;
    uint64_t low = UINT64_MAX;
    for (const SegmentHeader& segment : out.segments) {
        if (segment.type != kProgramLoad) continue;
        // The image is sized by memory_size, so a larger file_size could make the copy below run
        // past its end.
        if (segment.memory_size < segment.file_size ||
            !range_inside(file.size(), segment.offset, segment.file_size)) {
            error = "segment outside file";
            return false;
        }
        // Only loadable segments get an entry, so the base indices in relocations count those and
        // not all program headers. The values do not include the load address.
        out.segment_bases.push_back(segment.virtual_address);
        // Added in 64 bits: 0xFFFFFFF0 + 0x20 gives 0x100000010 and is refused as too large, where
        // 32 bits would wrap to 0x10.
        high = std::max(high, uint64_t(segment.virtual_address) + segment.memory_size);
        low = std::min(low, uint64_t(segment.virtual_address));
    }
    // Without a loadable segment low is still UINT64_MAX, and high - low would wrap to an image
    // size of 1.
    if (out.segment_bases.empty()) {
        error = "no loadable segments";
        return false;
    }
    if (out.is_prx) {
        // A PRX image starts at virtual address 0 even if its first segment lies higher, so
        // virtual addresses double as image offsets. The relocation pass relies on this.
        low = 0;
        out.load_address = load_base;
    } else {
        out.load_address = uint32_t(low);
    }
    const uint64_t image_size = high - low;
    // Must come before the allocation, whose size is taken from the file's headers.
    if (image_size > kMaxImageSize) {
        error = "image larger than PSP RAM";
        return false;
    }
    // The zero fill also supplies the part of a segment between file_size and memory_size.
    out.image.assign(image_size, 0);
    for (const SegmentHeader& segment : out.segments) {
        if (segment.type != kProgramLoad) continue;
        const auto data = file.subspan(segment.offset, segment.file_size);
        // In an executable whose lowest address is 0x08804000, a segment at 0x08810000 is copied
        // to image offset 0xC000.
        std::copy(data.begin(), data.end(), out.image.begin() + (segment.virtual_address - low));
    }
    out.entry = header.entry + (out.is_prx ? out.load_address : 0);
    return true;
}

// An info of 0x00010005 unpacks to type 5, offset base 0 and address base 1. The offset base
// selects the segment that holds the word to patch, the address base the segment whose address is
// added to it.
struct Relocation {
    uint32_t offset;
    uint32_t info;
    uint8_t type() const { return uint8_t(info); }
    uint8_t offset_base() const { return uint8_t(info >> 8); }
    uint8_t address_base() const { return uint8_t(info >> 16); }
};

void append_relocations(Bytes data, std::vector<Relocation>& out) {
    // A tail shorter than 8 bytes is ignored: 20 bytes give two entries.
    for (uint64_t at = 0; at + kRelocationSize <= data.size(); at += kRelocationSize) {
        out.push_back({read_le32(data, at), read_le32(data, at + 4)});
    }
}

bool collect_relocations(Bytes file, const LoadedModule& module, std::vector<Relocation>& out,
                         std::string& error) {
    bool found_section = false;
    for (const SectionHeader& section : module.sections) {
        if (section.type != kPspRelocations) continue;
        if (!range_inside(file.size(), section.offset, section.size)) {
            error = "relocation section outside file";
            return false;
        }
        found_section = true;
        append_relocations(file.subspan(section.offset, section.size), out);
    }
    // Runs before the early return, so a new-format segment fails the load even when relocation
    // sections were found.
    for (const SegmentHeader& segment : module.segments) {
        if (segment.type == kPspRelocationsNewFormat) {
            error = "new-format (0x700000A1) relocations not supported yet";
            return false;
        }
    }
    // Segments serve only as a fallback; reading both could apply the same entries twice. A
    // relocation section of size 0 counts as found too.
    if (found_section) return true;
    for (const SegmentHeader& segment : module.segments) {
        if (segment.type != kPspRelocations) continue;
        if (!range_inside(file.size(), segment.offset, segment.file_size)) {
            error = "relocation segment outside file";
            return false;
        }
        append_relocations(file.subspan(segment.offset, segment.file_size), out);
    }
    return true;
}

// Patches the image in place, in entry order. It holds references, so the module and the entries
// must outlive it, and the entries, segment bases and image size must not change after
// construction.
class RelocationPass {
  public:
    RelocationPass(LoadedModule& module, const std::vector<Relocation>& entries)
        : module_(module), entries_(entries), next_low_(entries.size(), kNone) {
        // The pairing depends only on types, bases and ranges, so one backward walk finds every
        // high half's partner; a file full of unpaired high halves costs no quadratic search.
        size_t next = kNone;
        for (size_t i = entries.size(); i-- > 0;) {
            // Stored before the entry itself is considered, so a partner always comes later. For
            // the types high, high, low the result is 2, 2, kNone: several high halves may share
            // one low half.
            next_low_[i] = next;
            uint64_t target = 0;
            if (entries[i].type() == kRelocationLow16 && target_of(entries[i], target)) next = i;
        }
    }

    // Stops at the first error; words patched before it stay patched in the image.
    bool run(std::string& error) {
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (!apply(i, error)) return false;
        }
        return true;
    }

  private:
    static constexpr size_t kNone = SIZE_MAX;

    bool base_valid(uint8_t index) const { return index < module_.segment_bases.size(); }

    // The image offset of the entry's word, when its offset base is valid and the word fits.
    bool target_of(const Relocation& entry, uint64_t& target) const {
        if (!base_valid(entry.offset_base())) return false;
        // The 64-bit sum keeps a large offset from wrapping to a small one that would pass the
        // range test.
        target = uint64_t(module_.segment_bases[entry.offset_base()]) + entry.offset;
        return target + 4 <= module_.image.size();
    }

    uint32_t word(uint64_t target) const { return read_le32(module_.image, target); }

    // The low half is signed when the code adds it, so the high half is rounded up when bit 15 of
    // the sum is set. With a high half of 1, a low half of 0x9000 (-0x7000) and p = 0x08804000, v
    // is 0x0880D000 and the result 0x0881; the low half becomes 0xD000, and 0x08810000 - 0x3000 is
    // v again.
    uint32_t high_half(size_t i, uint32_t w, uint32_t p) const {
        int32_t low = 0;
        if (next_low_[i] != kNone) {
            uint64_t partner = 0;
            // The result needs no test, since the constructor recorded only entries whose target
            // was valid. The partner comes later in the order, so its own entry has not yet
            // changed the word.
            target_of(entries_[next_low_[i]], partner);
            low = int16_t(uint16_t(word(partner)));
        }
        const uint32_t v = (w << 16) + uint32_t(low) + p;
        const uint32_t half = ((v >> 16) + ((v >> 15) & 1)) & 0xFFFF;
        return (w & 0xFFFF0000) | half;
    }

    // Returns false only when the target lies outside the image. Entries with an unknown base or
    // type are counted and skipped, and the load continues.
    bool apply(size_t i, std::string& error) {
        const Relocation& entry = entries_[i];
        const uint8_t type = entry.type();
        if (type == kRelocationNone) return true;
        // Both indices must pass before segment_bases is indexed below.
        if (!base_valid(entry.offset_base()) || !base_valid(entry.address_base())) {
            ++module_.relocations_unsupported;
            return true;
        }
        uint64_t target = 0;
        if (!target_of(entry, target)) {
            error = "relocation target outside image at entry " + std::to_string(i);
            return false;
        }
        const uint32_t w = word(target);
        const uint32_t p = module_.segment_bases[entry.address_base()] + module_.load_address;
        const uint32_t guest_address = module_.load_address + uint32_t(target);
        uint32_t result = 0;
        switch (type) {
            case kRelocation32:
                result = w + p;
                break;
            case kRelocation26:
                // The field counts words, so it is scaled to bytes, moved by p and scaled back,
                // while the top six bits stay. A field of 0x40 with p = 0x08804000 becomes
                // 0x08804100 >> 2 = 0x02201040.
                result = (w & 0xFC000000) | (((p + (w & 0x03FFFFFF) * 4) >> 2) & 0x03FFFFFF);
                break;
            case kRelocationHigh16:
                result = high_half(i, w, p);
                break;
            case kRelocationLow16:
                // The carry out of the low 16 bits is dropped here; high_half has already allowed
                // for it.
                result = (w & 0xFFFF0000) | ((w + p) & 0xFFFF);
                break;
            default:
                ++module_.relocations_unsupported;
                // The counter covers every such entry, but the list of texts stops growing at its
                // cap.
                if (module_.unsupported_texts.size() < kMaxUnsupportedTexts) {
                    module_.unsupported_texts.push_back("unsupported relocation type " +
                                                        std::to_string(type) + " at " +
                                                        hex8(guest_address));
                }
                return true;
        }
        store_le32(module_.image, target, result);
        module_.relocations_applied.push_back({guest_address, type});
        return true;
    }

    LoadedModule& module_;
    const std::vector<Relocation>& entries_;
    std::vector<size_t> next_low_;  // for each entry, the first later usable low half
};

bool apply_relocations(Bytes file, LoadedModule& module, std::string& error) {
    std::vector<Relocation> entries;
    if (!collect_relocations(file, module, entries, error)) return false;
    // The pass is a temporary that ends with this statement, before the entries it refers to.
    return RelocationPass(module, entries).run(error);
}

}  // namespace

// The order matters: sections are read before relocations are collected from them, and segments
// are laid out before there is an image to patch. On failure, out may hold the parts loaded so
// far.
bool load_module(std::span<const uint8_t> file, uint32_t load_base, LoadedModule& out,
                 std::string& error) {
    out = LoadedModule{};
    ElfHeader header;
    if (!check_header(file, header, error)) return false;
    out.is_prx = header.type == kElfTypePrx;
    // The count is tested apart because read_program_headers accepts an empty table.
    if (header.program_count == 0 || !read_program_headers(file, header, out.segments)) {
        error = "bad program headers";
        return false;
    }
    read_sections(file, header, out);
    if (!lay_out_segments(file, header, load_base, out, error)) return false;
    if (out.is_prx && !apply_relocations(file, out, error)) return false;
    // Runs after relocation, so it is given the image with its addresses already patched.
    return read_module_tables(out, error);
}

}  // namespace psp

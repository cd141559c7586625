// The module information record and the import and export tables, read out of the laid-out
// image by guest address.

#include "formats/byte_order.h"
#include "formats/hex_text.h"
#include "loader/module.h"

namespace psp {
namespace {

// Finds the 52-byte information record in a loaded image, copies its fields into the module and
// walks the two tables that its last four words bound. read_module_tables builds one ImageView,
// which turns guest addresses into checked image offsets, and passes it to read_entries; an
// EntryTable there supplies the limits, the error texts and the parser that appends each library.
// The image must be laid out and, for a PRX, relocated first, because the record's pointers are
// taken as absolute guest addresses. A failure sets the error text and leaves the libraries read
// so far in the module.
constexpr std::string_view kModuleInfoSection = ".rodata.sceModuleInfo";
constexpr uint64_t kModuleInfoSize = 52;
constexpr uint64_t kModuleNameLength = 28;
constexpr uint64_t kLibraryNameLength = 256;

// Guest addresses over the image; anything outside reads as 0 or as an empty name.
class ImageView {
  public:
    explicit ImageView(const LoadedModule& module)
        : image_(module.image), base_(module.load_address) {}

    // The lower bound is tested first because the subtraction would wrap: with base 0x08804000,
    // address 0x08803FFF would give offset 0xFFFFFFFF.
    bool inside(uint32_t address, uint64_t length) const {
        return address >= base_ && range_inside(image_.size(), address - base_, length);
    }
    uint8_t byte(uint32_t address) const {
        return inside(address, 1) ? image_[offset(address)] : 0;
    }
    uint16_t half(uint32_t address) const {
        return inside(address, 2) ? load_le16(image_, offset(address)) : 0;
    }
    uint32_t word(uint32_t address) const {
        return inside(address, 4) ? load_le32(image_, offset(address)) : 0;
    }
    // Just the first byte must be inside; the limit ends a name that has no terminator.
    std::string name(uint32_t address, uint64_t limit) const {
        return inside(address, 1) ? read_c_string(image_, offset(address), limit) : std::string();
    }

  private:
    uint64_t offset(uint32_t address) const { return uint64_t(address) - base_; }

    // Borrowed from the module, so the image must not be resized while a view is in use.
    std::span<const uint8_t> image_;
    uint32_t base_;
};

uint32_t module_info_address(const LoadedModule& module) {
    for (const SectionHeader& section : module.sections) {
        if (section.name == kModuleInfoSection) {
            // Section addresses in a PRX count from zero; those in an executable are already
            // absolute.
            return section.address + (module.is_prx ? module.load_address : 0);
        }
    }
    for (const SegmentHeader& segment : module.segments) {
        if (segment.type != kProgramLoad) continue;
        // For a PRX, file offset 0x400 in a segment stored at 0x100 with virtual address 0 and
        // load base 0x08804000 gives 0x08804300. The mask drops the top bit first.
        if (!module.is_prx) return segment.physical_address;
        // A PRX keeps the record's file offset there.
        return (segment.physical_address & 0x7FFFFFFF) + segment.virtual_address +
               module.load_address - segment.offset;
    }
    return 0;  // lay_out_segments guarantees a loadable segment
}

bool read_import(const ImageView& view, uint32_t entry, LoadedModule& module, std::string& error) {
    ImportedLibrary library;
    library.name = view.name(view.word(entry), kLibraryNameLength);
    library.version = view.half(entry + 4);
    library.attributes = view.half(entry + 6);
    library.variable_count = view.byte(entry + 9);
    const uint64_t count = view.half(entry + 10);
    const uint32_t nids = view.word(entry + 12);
    const uint32_t stubs = view.word(entry + 16);
    // Checked before the loop, since word() would otherwise turn a missing NID into 0 without an
    // error.
    if (count > 0 && (!view.inside(nids, 4 * count) || !view.inside(stubs, 8 * count))) {
        error = "import tables of " + library.name + " outside image";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        library.functions.push_back({view.word(nids + 4 * i), stubs + 8 * i});
    }
    module.imports.push_back(std::move(library));
    return true;
}

bool read_export(const ImageView& view, uint32_t entry, LoadedModule& module, std::string& error) {
    ExportedLibrary library;
    const uint32_t name_address = view.word(entry);
    // Address 0 marks an unnamed library, which is accepted.
    if (name_address != 0) library.name = view.name(name_address, kLibraryNameLength);
    library.version = view.half(entry + 4);
    library.attributes = view.half(entry + 6);
    const uint32_t variables = view.byte(entry + 9);
    const uint32_t functions = view.half(entry + 10);
    const uint32_t count = functions + variables;
    const uint32_t values = view.word(entry + 12);
    // As for imports, an empty library needs no table.
    if (count > 0 && !view.inside(values, 8 * uint64_t(count))) {
        error = "export table of '" + library.name + "' outside image";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // All NIDs come first, then all values in the same order, functions ahead of variables.
        // With one of each, the NIDs are at +0 and +4 and the values at +8 and +12.
        const ExportedSymbol symbol{view.word(values + 4 * i), view.word(values + 4 * (count + i))};
        (i < functions ? library.functions : library.variables).push_back(symbol);
    }
    module.exports.push_back(std::move(library));
    return true;
}

// Import and export tables are runs of entries that each give their own length in words.
struct EntryTable {
    uint64_t header_size;
    // The same size as header_size, in words: 20 bytes are 5 words, 16 bytes are 4.
    uint8_t min_words;
    const char* outside_text;
    const char* bad_length_text;
    bool (*read)(const ImageView& view, uint32_t entry, LoadedModule& module, std::string& error);
};

constexpr EntryTable kImportTable{20, 5, "import table outside image",
                                  "bad import entry length at ", read_import};
constexpr EntryTable kExportTable{16, 4, "export table outside image",
                                  "bad export entry length at ", read_export};

bool read_entries(const ImageView& view, uint32_t start, uint32_t end, const EntryTable& table,
                  LoadedModule& module, std::string& error) {
    // A 64-bit cursor cannot wrap past 4 GiB and fall below end again. A start at or after end
    // means an empty table and succeeds.
    for (uint64_t at = start; at < end;) {
        const auto entry = uint32_t(at);
        if (!view.inside(entry, table.header_size)) {
            error = table.outside_text;
            return false;
        }
        const uint8_t words = view.byte(entry + 8);
        // The minimum also rules out length 0, which would keep the cursor in place forever.
        if (words < table.min_words) {
            error = table.bad_length_text + hex8(entry);
            return false;
        }
        if (!table.read(view, entry, module, error)) return false;
        at += uint64_t(words) * 4;
    }
    return true;
}

}  // namespace

bool read_module_tables(LoadedModule& module, std::string& error) {
    const ImageView view(module);
    const uint32_t info = module_info_address(module);
    if (!view.inside(info, kModuleInfoSize)) {
        error = "module info outside image";
        return false;
    }
    module.attributes = view.half(info);
    module.version_minor = view.byte(info + 2);
    module.version_major = view.byte(info + 3);
    module.name = view.name(info + 4, kModuleNameLength);
    module.gp = view.word(info + 32);
    // Imports go first, and a failure there leaves the exports unread.
    return read_entries(view, view.word(info + 44), view.word(info + 48), kImportTable, module,
                        error) &&
           read_entries(view, view.word(info + 36), view.word(info + 40), kExportTable, module,
                        error);
}

// Pairs are (stub address, NID), in table order.
std::vector<std::pair<uint32_t, uint32_t>> stub_list(const LoadedModule& module) {
    std::vector<std::pair<uint32_t, uint32_t>> stubs;
    for (const ImportedLibrary& library : module.imports) {
        for (const ImportedFunction& function : library.functions) {
            stubs.emplace_back(function.stub_address, function.nid);
        }
    }
    return stubs;
}

}  // namespace psp

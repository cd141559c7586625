/*
 * Turns a linked MIPS ELF into a PSP module held in memory. make_module drives the work: lay_out
 * flattens the loadable segments into one image, read_imports groups the import stubs by library,
 * and convert_relocations filters the relocations for a relocatable module. plan_tables then fixes
 * where each appended table goes, so that the tables can point at one another before they are
 * written. Positions are kept as image offsets throughout, and the base address is added only when
 * a pointer or an error message needs it. Every check that can refuse the input comes before the
 * first byte of output.
 */
#include "tools/module_maker.h"

#include <algorithm>
#include <map>
#include <optional>

#include "formats/byte_order.h"
#include "formats/hex_text.h"
#include "loader/elf_headers.h"
#include "loader/nid.h"
#include "tools/elf32.h"

namespace psp {
namespace {

// The two headers take 52 + 32 = 84 bytes; 0x60 is the next multiple of 16, which matches the
// segment alignment written in the program header.
constexpr uint32_t kSegmentOffset = 0x60;  // after the ELF header and the one program header
constexpr uint16_t kImportVersion = 0x0011;
constexpr uint16_t kImportAttributes = 0x4001;
constexpr uint16_t kExportAttributes = 0x8000;

// MIPS relocation types that a module needs no PSP relocation for.
constexpr uint8_t kRelGpRel16 = 7;
// A PC-relative branch and its target move together, so their distance stays the same.
constexpr uint8_t kRelPc16 = 10;
// Marks a jump through a register that a linker may turn into a direct branch; the instruction
// holds no address to patch.
constexpr uint8_t kRelJalrHint = 37;

// Rounds up to a multiple of alignment, which must not be zero: 0x1234 with 16 gives 0x1240, and
// 0x1240 stays as it is.
uint64_t align_up(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Plain ranges are used instead of isalnum, so the answer does not depend on the locale or on the
// sign of char.
bool is_identifier(const std::string& s) {
    if (s.empty() || s.size() > 255) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

struct Import {
    uint32_t stub = 0;  // image offset
    std::string library;
    std::string function;
};

// A library is created together with its first function, so the list is never empty and front()
// and back() can be used on it.
struct Library {
    std::string name;
    std::vector<Import> functions;  // by stub address
};

// A relocation of the output: image offset and PSP type (segment bases are both 0).
struct Relocation {
    uint32_t offset = 0;
    uint8_t type = 0;
};

struct RelocationGroup {
    std::string name;       // the input's relocation section name, or the tables' own
    // A name is kept here because the output's section numbers are not known until all the
    // loadable sections have been listed.
    std::string target;     // name of the section the entries patch
    std::vector<Relocation> entries;
};

// The image: the input's loadable segments laid out from `low`.
struct Image {
    // Guest address of bytes[0]: subtract it from an address to get an image offset, add it to go
    // back.
    uint32_t low = 0;
    std::vector<uint8_t> bytes;
};

// Works in two passes: the first checks the segments and finds the address range, the second
// copies their data. Segments at 0 (0x1000 bytes) and at 0x1000 (0x20 in the file, 0x80 in memory)
// give an image of 0x1080 bytes whose last 0x60 are zero.
bool lay_out(std::span<const uint8_t> file, const ElfFile& elf, Image& image, std::string& error) {
    uint64_t low = UINT64_MAX, high = 0;
    for (const ElfSegment& s : elf.segments) {
        // An empty segment must not count, as its address alone could stretch the range.
        if (s.type != kProgramLoad || s.memory_size == 0) continue;
        if (s.file_size > s.memory_size || !range_inside(file.size(), s.offset, s.file_size)) {
            error = "loadable segment at " + hex8(s.virtual_address) + " lies outside the file";
            return false;
        }
        low = std::min<uint64_t>(low, s.virtual_address);
        // The sum is made in 64 bits so that a segment near the top of the address space cannot
        // wrap round to a small end.
        high = std::max<uint64_t>(high, uint64_t(s.virtual_address) + s.memory_size);
    }
    if (low == UINT64_MAX) {
        error = "no loadable segments";
        return false;
    }
    // Must come before the allocation below, since two small segments far apart would ask for a
    // huge image.
    if (high - low > kMaxImageSize) {
        error = "image larger than PSP RAM";
        return false;
    }
    image.low = static_cast<uint32_t>(low);
    // The zero fill supplies both .bss and the gaps between segments; only file-backed bytes are
    // copied over it.
    image.bytes.assign(high - low, 0);
    for (const ElfSegment& s : elf.segments) {
        if (s.type != kProgramLoad || s.memory_size == 0) continue;
        std::copy_n(file.begin() + s.offset, s.file_size,
                    image.bytes.begin() + (s.virtual_address - low));
    }
    return true;
}

// Each record is a 32-bit stub address, then the library and function names, both zero-terminated,
// padded to 4 bytes. The stubs are checked against the image, sorted by address and then collected
// by library. A module without the section imports nothing, which is not an error.
bool read_imports(std::span<const uint8_t> file, const ElfFile& elf, const Image& image,
                  std::vector<Library>& libraries, std::string& error) {
    const ElfSection* section = elf.find_section(".tessara.imports");
    if (!section) return true;
    auto bytes = section_bytes(file, *section);
    if (bytes.size() != section->size) {
        error = "import records lie outside the file";
        return false;
    }
    // Moves past the text and its terminator, so two calls in a row read the library and then the
    // function.
    auto read_text = [&](uint64_t& at, std::string& out) {
        if (!read_terminated(bytes, at, out)) return false;
        at += out.size() + 1;
        return true;
    };
    std::vector<Import> imports;
    for (uint64_t at = 0; at < bytes.size();) {
        uint64_t record = at;
        Import item;
        uint32_t stub = read_le32(bytes, at);
        at += 4;
        if (at > bytes.size() || !read_text(at, item.library) || !read_text(at, item.function)) {
            error = "malformed import record at offset " + std::to_string(record);
            return false;
        }
        // With "Lib" and "fn" a record takes 4 + 4 + 3 = 11 bytes, so the next one starts at 12.
        at = align_up(at, 4);
        if (!is_identifier(item.library) || !is_identifier(item.function)) {
            error = "bad library or function name in the import record at offset " +
                    std::to_string(record);
            return false;
        }
        uint64_t offset = uint64_t(stub) - image.low;
        // The low bound is tested first because the subtraction above wraps for a stub below the
        // image. The 8 bytes are the two instructions of a stub.
        if (stub < image.low || stub % 4 != 0 || offset + 8 > image.bytes.size()) {
            error = "stub of " + item.function + " at " + hex8(stub) + " lies outside the image";
            return false;
        }
        // Requiring these exact two instructions catches a record whose address points at ordinary
        // code or data.
        if (read_le32(image.bytes, offset) != kStubJumpReturn ||
            read_le32(image.bytes, offset + 4) != 0) {
            error = "stub of " + item.function + " at " + hex8(stub) + " is not \"jr $ra; nop\"";
            return false;
        }
        // From here on the stub is an image offset; the messages below add image.low to show the
        // guest address again.
        item.stub = static_cast<uint32_t>(offset);
        imports.push_back(std::move(item));
    }

    // Sorting puts equal stubs next to each other for the duplicate test, and makes the last
    // function of a library the one with its highest stub so far.
    std::sort(imports.begin(), imports.end(),
              [](const Import& a, const Import& b) { return a.stub < b.stub; });
    // The pointers refer to elements of imports, so that vector must not grow or be reordered
    // while the map is in use.
    std::map<std::string, const Import*> by_function;
    for (size_t i = 0; i < imports.size(); ++i) {
        const Import& item = imports[i];
        if (i > 0 && imports[i - 1].stub == item.stub) {
            error = "functions " + imports[i - 1].function + " and " + item.function +
                    " share the stub at " + hex8(item.stub + image.low);
            return false;
        }
        // The key is the function name alone, so the same name taken from two different libraries
        // is refused as well.
        auto [it, fresh] = by_function.emplace(item.function, &item);
        if (!fresh) {
            error = item.function + " is imported twice (stubs at " +
                    hex8(it->second->stub + image.low) + " and " + hex8(item.stub + image.low) +
                    ")";
            return false;
        }
    }
    // A library's NIDs and stubs are two parallel tables, so its stubs must follow each other.
    for (const Import& item : imports) {
        auto lib = std::find_if(libraries.begin(), libraries.end(),
                                [&](const Library& l) { return l.name == item.library; });
        if (lib == libraries.end()) {
            libraries.push_back({item.library, {item}});
            continue;
        }
        const Import& last = lib->functions.back();
        // Stubs at 0x100 and 0x108 of one library are accepted; a third at 0x118 is refused, as is
        // one at 0x110 if another library owned 0x108. The import entry stores just the first stub
        // and a count, so a gap could not be expressed.
        if (last.stub + 8 != item.stub) {
            error = "stubs of " + item.library + " are not contiguous (" + last.function +
                    " at " + hex8(last.stub + image.low) + ", " + item.function + " at " +
                    hex8(item.stub + image.low) + ")";
            return false;
        }
        lib->functions.push_back(item);
    }
    return true;
}

// Serves the error message for refused types only; the accepted and the dropped types never reach
// it.
const char* relocation_name(uint8_t type) {
    switch (type) {
    case 1: return "R_MIPS_16";
    case 3: return "R_MIPS_REL32";
    case 8: return "R_MIPS_LITERAL";
    case 9: return "R_MIPS_GOT16";
    case 11: return "R_MIPS_CALL16";
    case 12: return "R_MIPS_GPREL32";
    default: return "unknown";
    }
}

// Called only for a relocatable module, whose image starts at 0. Each input section yields at most
// one group, with its entries in input order, because the pairing of high and low halves depends
// on that order. No addend is carried along: REL entries keep it in the patched word, which is
// already in the image.
bool convert_relocations(std::span<const uint8_t> file, const ElfFile& elf, const Image& image,
                         std::vector<RelocationGroup>& groups, std::string& error) {
    for (const ElfSection& section : elf.sections) {
        if (section.type != kElfSectionRel) continue;
        if (section.info >= elf.sections.size()) {
            error = "relocation section " + section.name + " names no section";
            return false;
        }
        const ElfSection& target = elf.sections[section.info];
        // Relocations of sections outside the image (the import records) are dropped.
        if (!(target.flags & kElfFlagAlloc)) continue;
        std::vector<ElfRelocation> input;
        if (!read_relocations(file, section, input, error)) return false;

        RelocationGroup group{section.name, target.name, {}};
        std::vector<uint32_t> symbols;
        for (const ElfRelocation& r : input) {
            switch (r.type) {
            // These are skipped before the symbol checks, so a dropped entry may name no symbol at
            // all.
            case kRelocationNone:
            case kRelGpRel16:  // gp moves with the module
            case kRelPc16:
            case kRelJalrHint:
                continue;
            case kRelocation32:
            case kRelocation26:
            case kRelocationHigh16:
            case kRelocationLow16:
                break;
            default:
                error = "unsupported relocation type " + std::to_string(r.type) + " (" +
                        relocation_name(r.type) + ") at " + hex8(r.offset);
                return false;
            }
            if (r.symbol == 0 || r.symbol >= elf.symbols.size()) {
                error = "relocation at " + hex8(r.offset) + " names no symbol";
                return false;
            }
            const ElfSymbol& symbol = elf.symbols[r.symbol];
            if (symbol.section == 0) {
                error = "relocation at " + hex8(r.offset) + " refers to the undefined symbol " +
                        symbol.name;
                return false;
            }
            // An absolute value stays where it is when the module moves.
            if (symbol.section == kElfSymbolAbsolute) continue;
            uint64_t offset = uint64_t(r.offset) - image.low;
            if (r.offset < image.low || offset + 4 > image.bytes.size()) {
                error = "relocation at " + hex8(r.offset) + " lies outside the image";
                return false;
            }
            // The type number passes through unchanged, since the accepted MIPS types keep their
            // numbers in the PSP form.
            group.entries.push_back({static_cast<uint32_t>(offset), r.type});
            symbols.push_back(r.symbol);
        }
        // The loader pairs a high half with the next low half after it; make sure that is the
        // low half of the same symbol, or the carry it computes would be another address's.
        for (size_t i = 0; i < group.entries.size(); ++i) {
            // Several highs may share one low: high A, high A, low A passes. High A, high B, low
            // A, low B is refused, because the first low after high B belongs to A.
            if (group.entries[i].type != kRelocationHigh16) continue;
            size_t j = i + 1;
            while (j < group.entries.size() && group.entries[j].type != kRelocationLow16) ++j;
            if (j == group.entries.size() || symbols[j] != symbols[i]) {
                error = "high-half relocation at " + hex8(group.entries[i].offset + image.low) +
                        " is not followed by the low half of " + elf.symbols[symbols[i]].name;
                return false;
            }
        }
        // An input section whose entries were all dropped gets no section in the output.
        if (!group.entries.empty()) groups.push_back(std::move(group));
    }
    return true;
}

// Offsets, inside the image, of the tables the maker appends.
struct TableLayout {
    uint32_t module_info = 0;
    uint32_t exports = 0;
    uint32_t imports = 0;
    uint32_t nids = 0;
    uint32_t resident = 0;
    uint32_t end = 0;
    std::vector<uint32_t> library_names;
};

// Only computes positions; make_module fills the tables in. An image of 0x1234 bytes with two
// libraries of 3 and 1 functions puts the module information at 0x1240, the export at 0x1274, the
// imports at 0x1284, the NIDs at 0x12AC, the resident table at 0x12BC and the first name at
// 0x12CC.
TableLayout plan_tables(uint64_t image_size, const std::vector<Library>& libraries) {
    TableLayout t;
    uint64_t at = align_up(image_size, 16);
    t.module_info = static_cast<uint32_t>(at);
    t.exports = t.module_info + 52;
    t.imports = t.exports + 16;
    t.nids = t.imports + 20 * static_cast<uint32_t>(libraries.size());
    uint32_t nid_words = 0;
    for (const Library& l : libraries) nid_words += static_cast<uint32_t>(l.functions.size());
    t.resident = t.nids + 4 * nid_words;
    uint32_t name = t.resident + 16;  // the export's two NIDs and two values come first
    for (const Library& l : libraries) {
        t.library_names.push_back(name);
        // The terminator is counted before rounding, so a 12-letter name takes 16 bytes. This also
        // leaves the end of the image on a multiple of 4.
        name += static_cast<uint32_t>(align_up(l.name.size() + 1, 4));
    }
    t.end = name;
    return t;
}

// The defaults describe a read-only table with contents (type 1) that is loaded; sections of other
// kinds override them.
struct OutputSection {
    std::string name;
    uint32_t type = 1;
    uint32_t flags = kElfFlagAlloc;
    uint32_t address = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t info = 0;
    uint32_t alignment = 4;
    uint32_t entry_size = 0;
};

// Expects room for the whole 40-byte header at the given position. The link field, at 24, is
// written as zero for every section.
void write_section_header(std::vector<uint8_t>& out, uint64_t at, uint32_t name,
                          const OutputSection& s) {
    store_le32(out, at, name);
    store_le32(out, at + 4, s.type);
    store_le32(out, at + 8, s.flags);
    store_le32(out, at + 12, s.address);
    store_le32(out, at + 16, s.offset);
    store_le32(out, at + 20, s.size);
    store_le32(out, at + 24, 0);
    store_le32(out, at + 28, s.info);
    store_le32(out, at + 32, s.alignment);
    store_le32(out, at + 36, s.entry_size);
}

}  // namespace

// On failure out is empty and summary is zeroed, since both are reset first and filled only after
// the last check. The order of the stages matters: the imports and relocations are checked against
// the finished image, and the tables can be placed only once the libraries are known.
bool make_module(std::span<const uint8_t> file, const ModuleOptions& options,
                 std::vector<uint8_t>& out, ModuleSummary& summary, std::string& error) {
    out.clear();
    summary = ModuleSummary{};
    if (options.name.empty() || options.name.size() > kModuleNameLimit ||
        !std::all_of(options.name.begin(), options.name.end(),
                     [](char c) { return c >= 0x20 && c < 0x7F; })) {
        error = "the module name must be 1 to 27 printable ASCII characters";
        return false;
    }
    ElfFile elf;
    if (!read_elf32(file, elf, error)) return false;
    if (elf.type != kElfTypeExecutable) {
        error = "the input is not a linked executable (ELF type 2)";
        return false;
    }
    if (elf.sections.empty()) {
        error = "the input has no section headers";
        return false;
    }
    Image image;
    if (!lay_out(file, elf, image, error)) return false;
    // Must precede the relocation step: a relocatable module's image offsets are used as its
    // addresses, which holds only when it is linked at 0.
    if (!options.executable && image.low != 0) {
        error = "a relocatable module must be linked at address 0, this one starts at " +
                hex8(image.low);
        return false;
    }
    std::optional<uint32_t> start = elf.symbol_value("module_start");
    if (!start) {
        error = "missing symbol module_start";
        return false;
    }
    if (*start < image.low || uint64_t(*start) - image.low >= image.bytes.size()) {
        error = "module_start lies outside the image";
        return false;
    }
    // Without the symbol this is 0, and the field in the module information then stays zero and
    // gets no relocation.
    uint32_t gp = elf.symbol_value("_gp").value_or(0);

    std::vector<Library> libraries;
    if (!read_imports(file, elf, image, libraries, error)) return false;
    std::vector<RelocationGroup> groups;
    if (!options.executable && !convert_relocations(file, elf, image, groups, error)) return false;

    TableLayout t = plan_tables(image.bytes.size(), libraries);
    // Checked a second time because lay_out measured the image without the tables.
    if (t.end > kMaxImageSize) {
        error = "image larger than PSP RAM";
        return false;
    }
    std::vector<uint8_t> img = std::move(image.bytes);
    // The tables go after the existing bytes, so the stub offsets found earlier stay valid. The
    // zero fill also provides the name terminators, the padding and the table fields that are not
    // set below.
    img.resize(t.end, 0);
    const uint32_t base = image.low;
    RelocationGroup tables{".rel.lib", ".rodata.sceModuleInfo", {}};
    // Every address stored in the tables must go through here, or it would keep its link-time
    // value when a relocatable module is moved. An executable collects the entries too, but they
    // are never written.
    auto pointer = [&](uint32_t at, uint32_t address) {
        store_le32(img, at, address);
        tables.entries.push_back({at, kRelocation32});
    };

    // Module information.
    store_le16(img, t.module_info, options.attributes);
    img[t.module_info + 2] = options.version_minor;
    img[t.module_info + 3] = options.version_major;
    // At most 27 characters start at 4, so a zero byte always remains before the next field at 32.
    std::copy(options.name.begin(), options.name.end(), img.begin() + t.module_info + 4);
    if (gp) pointer(t.module_info + 32, gp);
    pointer(t.module_info + 36, base + t.exports);
    // The export entries end exactly where the import entries begin, so these two fields hold the
    // same address.
    pointer(t.module_info + 40, base + t.imports);
    pointer(t.module_info + 44, base + t.imports);
    pointer(t.module_info + 48, base + t.nids);

    // The module's own unnamed export: module_start and module_info.
    store_le16(img, t.exports + 6, kExportAttributes);
    img[t.exports + 8] = 4;
    img[t.exports + 9] = 1;
    store_le16(img, t.exports + 10, 1);
    pointer(t.exports + 12, base + t.resident);
    // The resident table is two NIDs followed by two values in the same order, so the first NID
    // goes with the value at 8 and the second with the one at 12.
    store_le32(img, t.resident, nid_of("module_start"));
    store_le32(img, t.resident + 4, nid_of("module_info"));
    pointer(t.resident + 8, *start);
    pointer(t.resident + 12, base + t.module_info);

    // Runs on across all libraries: each library's NIDs start where the previous one's stopped,
    // which matches the total plan_tables reserved.
    uint32_t nid_at = t.nids;
    for (size_t i = 0; i < libraries.size(); ++i) {
        const Library& lib = libraries[i];
        uint32_t entry = t.imports + 20 * static_cast<uint32_t>(i);
        pointer(entry, base + t.library_names[i]);
        store_le16(img, entry + 4, kImportVersion);
        store_le16(img, entry + 6, kImportAttributes);
        img[entry + 8] = 5;
        img[entry + 9] = 0;
        store_le16(img, entry + 10, static_cast<uint16_t>(lib.functions.size()));
        pointer(entry + 12, base + nid_at);
        // One pointer is enough for all of them: the stub of function n lies 8 * n bytes further
        // on, in the same order as the NIDs.
        pointer(entry + 16, base + lib.functions.front().stub);
        for (const Import& f : lib.functions) {
            store_le32(img, nid_at, nid_of(f.function));
            nid_at += 4;
        }
        std::copy(lib.name.begin(), lib.name.end(), img.begin() + t.library_names[i]);
        summary.functions += lib.functions.size();
    }
    summary.libraries = libraries.size();
    // Added last, after all the pointers have been recorded. An executable stays at its fixed
    // address and so carries no relocation sections.
    if (!options.executable) groups.push_back(std::move(tables));

    // Sections: the input's loadable ones where they were, then the tables, the relocations and
    // the section names.
    std::vector<OutputSection> sections(1);
    sections[0].type = 0;
    sections[0].flags = 0;
    sections[0].alignment = 0;
    // Finds the output number of a section, which can differ from the input's because some
    // sections are left out. The first match wins, and 0, the null section, means not found. All
    // possible targets must already be in the list.
    auto index_of = [&](const std::string& name) {
        for (size_t i = 0; i < sections.size(); ++i) {
            if (sections[i].name == name) return static_cast<uint32_t>(i);
        }
        return 0u;
    };
    for (const ElfSection& s : elf.sections) {
        if (!(s.flags & kElfFlagAlloc) || s.size == 0) continue;
        if (s.address < base || uint64_t(s.address) - base + s.size > img.size()) continue;
        OutputSection o;
        o.name = s.name;
        o.type = s.type;
        o.flags = s.flags;
        o.address = s.address;
        // The image is stored in one piece, so file position and address differ by a constant:
        // with base 0, a section at 0x200 lies at 0x260 in the file.
        o.offset = kSegmentOffset + (s.address - base);
        o.size = s.size;
        sections.push_back(o);
    }
    auto table_section = [&](const char* name, uint32_t from, uint32_t to) {
        OutputSection o;
        o.name = name;
        o.address = base + from;
        o.offset = kSegmentOffset + from;
        o.size = to - from;
        sections.push_back(o);
    };
    table_section(".rodata.sceModuleInfo", t.module_info, t.module_info + 52);
    table_section(".lib.ent", t.exports, t.exports + 16);
    table_section(".lib.stub", t.imports, t.nids);
    table_section(".rodata.sceNid", t.nids, t.resident);
    // Covers the library names as well as the export's NIDs and values, as both lie between these
    // two offsets.
    table_section(".rodata.sceResident", t.resident, t.end);

    // File position just after the segment; the relocations follow without a gap.
    uint64_t at = kSegmentOffset + img.size();
    std::vector<uint8_t> relocation_bytes;
    for (const RelocationGroup& g : groups) {
        OutputSection o;
        o.name = g.name;
        o.type = kPspRelocations;
        o.flags = 0;
        // Taken before this group's entries are appended, so it is where they begin.
        o.offset = static_cast<uint32_t>(at + relocation_bytes.size());
        o.size = static_cast<uint32_t>(8 * g.entries.size());
        o.info = index_of(g.target);
        o.entry_size = 8;
        sections.push_back(o);
        for (const Relocation& r : g.entries) {
            size_t p = relocation_bytes.size();
            relocation_bytes.resize(p + 8);
            store_le32(relocation_bytes, p, r.offset);
            relocation_bytes[p + 4] = r.type;  // offset base and address base: segment 0
        }
        summary.relocations += g.entries.size();
    }
    at += relocation_bytes.size();
    OutputSection names;
    names.name = ".shstrtab";
    names.type = 3;
    names.flags = 0;
    names.alignment = 1;
    // Added before the names are gathered so that the table also holds its own name. It must stay
    // the last section, since back() and the header's name-table index rely on that.
    sections.push_back(names);
    // The leading zero byte makes offset 0 the empty name, which the null section uses.
    std::vector<uint8_t> name_table(1, 0);
    std::vector<uint32_t> name_offsets;
    for (const OutputSection& s : sections) {
        if (s.name.empty()) {
            name_offsets.push_back(0);
            continue;
        }
        name_offsets.push_back(static_cast<uint32_t>(name_table.size()));
        name_table.insert(name_table.end(), s.name.begin(), s.name.end());
        name_table.push_back(0);
    }
    sections.back().offset = static_cast<uint32_t>(at);
    sections.back().size = static_cast<uint32_t>(name_table.size());
    at = align_up(at + name_table.size(), 4);
    const uint64_t section_headers = at;

    // All sizes are known by now, so the file is allocated once and the parts below are stored at
    // fixed positions. The zero fill covers the gap between the headers and the segment.
    out.assign(section_headers + kElfSectionHeaderSize * sections.size(), 0);
    // ELF header.
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
    std::copy(std::begin(ident), std::end(ident), out.begin());
    store_le16(out, 16, options.executable ? kElfTypeExecutable : kElfTypePrx);
    store_le16(out, 18, kElfMachineMips);
    store_le32(out, 20, 1);
    store_le32(out, 24, *start);
    store_le32(out, 28, uint32_t(kElfHeaderSize));
    store_le32(out, 32, static_cast<uint32_t>(section_headers));
    store_le32(out, 36, elf.flags);
    store_le16(out, 40, uint16_t(kElfHeaderSize));
    store_le16(out, 42, uint16_t(kElfProgramHeaderSize));
    store_le16(out, 44, 1);
    store_le16(out, 46, uint16_t(kElfSectionHeaderSize));
    store_le16(out, 48, static_cast<uint16_t>(sections.size()));
    store_le16(out, 50, static_cast<uint16_t>(sections.size() - 1));
    // The one loadable segment. Its physical address locates the module information: the file
    // offset for a PRX, the address for an executable.
    store_le32(out, 52, 1);
    store_le32(out, 56, kSegmentOffset);
    store_le32(out, 60, base);
    store_le32(out, 64, options.executable ? base + t.module_info : kSegmentOffset + t.module_info);
    // File and memory size are equal because .bss is stored as real zeros and the tables come
    // after it.
    store_le32(out, 68, static_cast<uint32_t>(img.size()));
    store_le32(out, 72, static_cast<uint32_t>(img.size()));
    // All three permission bits are set, as code, data and tables share this one segment.
    store_le32(out, 76, 7);
    store_le32(out, 80, 16);

    std::copy(img.begin(), img.end(), out.begin() + kSegmentOffset);
    std::copy(relocation_bytes.begin(), relocation_bytes.end(),
              out.begin() + kSegmentOffset + img.size());
    std::copy(name_table.begin(), name_table.end(), out.begin() + sections.back().offset);
    for (size_t i = 0; i < sections.size(); ++i) {
        write_section_header(out, section_headers + kElfSectionHeaderSize * i, name_offsets[i],
                             sections[i]);
    }
    summary.image_size = static_cast<uint32_t>(img.size());
    return true;
}

}  // namespace psp

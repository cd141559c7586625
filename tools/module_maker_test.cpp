// The module maker on real linked guest programs, and on broken copies of them: each broken
// input is refused with its own reason, never read outside its bounds.

#include "tools/module_maker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "testing/build_dir.h"
#include "tools/elf32.h"

namespace psp {
namespace {

namespace fs = std::filesystem;

fs::path guest_dir() { return test::build_dir() / "guest"; }

// A file that cannot be opened gives an empty vector instead of an error.
std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Loads the linker's output for a guest program, which is the input of the module maker and not
// the finished module.
std::vector<uint8_t> linked(const char* program) {
    return read_file(guest_dir() / (std::string(program) + ".dir") / "linked.elf");
}

// Stores the low byte first: 0x12345678 becomes 78 56 34 12. at() throws on a position outside the
// file, so a wrong offset in a test fails visibly.
void put32(std::vector<uint8_t>& bytes, uint64_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// A parse failure marks the test as failed but does not stop it; the caller gets whatever was
// filled in.
ElfFile parse(const std::vector<uint8_t>& bytes) {
    ElfFile elf;
    std::string error;
    EXPECT_TRUE(read_elf32(bytes, elf, error)) << error;
    return elf;
}

// Returns a copy because callers pass a temporary ElfFile, and a pointer into it would dangle
// after the call.
ElfSection section(const ElfFile& elf, const char* name) {
    const ElfSection* s = elf.find_section(name);
    EXPECT_NE(s, nullptr) << name;
    return s ? *s : ElfSection{};
}

// File offset of the n-th relocation of .rel.text with the given type.
uint64_t relocation_at(const std::vector<uint8_t>& file, uint8_t type, int n = 0) {
    const ElfFile elf = parse(file);
    const ElfSection rel = section(elf, ".rel.text");
    // Each entry is 8 bytes: the address to patch, then an info word whose lowest byte, at 4, is
    // the type.
    for (uint64_t at = rel.offset; at < uint64_t(rel.offset) + rel.size; at += 8) {
        // The counter goes down only when the type matches, thanks to the short circuit, so n = 0
        // returns the first match and n = 1 the second.
        if (file[at + 4] == type && n-- == 0) return at;
    }
    ADD_FAILURE() << "no relocation of type " << int(type);
    return 0;
}

// File offset of an address inside the linked image.
uint64_t file_offset_of(const ElfFile& elf, uint32_t address) {
    for (const ElfSegment& s : elf.segments) {
        // Only the part of a segment backed by file data counts; an address in .bss has no file
        // position and ends in the failure below.
        if (s.type == 1 && address >= s.virtual_address &&
            address < s.virtual_address + s.file_size) {
            return s.offset + (address - s.virtual_address);
        }
    }
    ADD_FAILURE() << "address outside the file";
    return 0;
}

// One way to break a good input. The damage runs on a private copy, and error is a piece of the
// expected message, so the varying addresses can be left out of it.
struct BrokenCase {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* error;
};

// Every case changes as little as possible, so that the input passes all the checks before the one
// under test. The message is compared as well, because a refusal for some other reason would prove
// nothing.
TEST(ModuleMaker, RefusesBrokenInputsWithTheirReason) {
    const BrokenCase cases[] = {
        {"empty file", [](auto& f) { f.clear(); }, "not an ELF file"},
        {"cut inside the header", [](auto& f) { f.resize(51); }, "not an ELF file"},
        {"64-bit class", [](auto& f) { f[4] = 2; }, "not a 32-bit little-endian ELF file"},
        {"another machine", [](auto& f) { f[18] = 3; }, "not a MIPS ELF file"},
        {"an object file", [](auto& f) { f[16] = 1; }, "not a linked executable"},
        {"section headers past the end", [](auto& f) { put32(f, 32, 0xFFFFFF00u); },
         "section headers lie outside the file"},
        {"program headers past the end", [](auto& f) { put32(f, 28, 0xFFFFFF00u); },
         "program headers lie outside the file"},
        {"segment data past the end",
         [](auto& f) { put32(f, read_le32(f, 28) + 4, 0x7FFFFFF0u); }, "lies outside the file"},
        {"segment larger than main memory",
         [](auto& f) {
             // A file size of 0 keeps the segment inside the file, so the memory size in the next
             // line, 64 MiB plus one byte, is what gets it refused.
             put32(f, read_le32(f, 28) + 16, 0);
             put32(f, read_le32(f, 28) + 20, 0x4000001u);
         },
         "image larger than PSP RAM"},
        {"GOT relocation", [](auto& f) { f[relocation_at(f, 4) + 4] = 9; },
         "unsupported relocation type 9 (R_MIPS_GOT16) at 0x"},
        {"relocation outside the image",
         [](auto& f) { put32(f, relocation_at(f, 4), 0x00FFFFF0u); },
         "relocation at 0x00FFFFF0 lies outside the image"},
        {"relocation with a symbol index past the table",
         [](auto& f) { put32(f, relocation_at(f, 4) + 4, 0xFFFFFF04u); }, "names no symbol"},
        {"high half followed by another symbol's low half",
         [](auto& f) {
             // Type 6 is the low half; the first one in the section is changed.
             uint64_t lo = relocation_at(f, 6);
             uint32_t info = read_le32(f, lo + 4);
             // The info word holds the symbol number above the type byte. Flipping its lowest bit
             // picks the neighbouring symbol and keeps the type: symbol 5 becomes 4, so 0x0506
             // turns into 0x0406.
             put32(f, lo + 4, (info & 0xFF) | (((info >> 8) ^ 1) << 8));
         },
         "is not followed by the low half of"},
        {"no module_start",
         [](auto& f) {
             const ElfFile elf = parse(f);
             const ElfSection names = section(elf, ".strtab");
             std::string text(f.begin() + names.offset, f.begin() + names.offset + names.size);
             // Including the terminator keeps the search from stopping at a longer name that
             // merely begins with these letters.
             size_t at = text.find(std::string("module_start") + '\0');
             ASSERT_NE(at, std::string::npos);
             // Index 7 is the letter after "module_", so the symbol becomes "module_Start". The
             // lookup no longer finds it, while all offsets and sizes stay the same.
             f[names.offset + at + 7] = 'S';
         },
         "missing symbol module_start"},
        {"stub that is not jr $ra; nop",
         [](auto& f) {
             const ElfFile elf = parse(f);
             const ElfSection records = section(elf, ".tessara.imports");
             // A record begins with the guest address of its stub, which has to be turned into a
             // file position first. Only the stub's first instruction is replaced; the record
             // itself stays valid.
             put32(f, file_offset_of(elf, read_le32(f, records.offset)), 0x0000000Du);
         },
         "is not \"jr $ra; nop\""},
        {"stub outside the image",
         [](auto& f) { put32(f, section(parse(f), ".tessara.imports").offset, 0x00F00000u); },
         "lies outside the image"},
        {"two functions on one stub",
         [](auto& f) {
             const ElfSection records = section(parse(f), ".tessara.imports");
             uint32_t first = read_le32(f, records.offset);
             std::string text(f.begin() + records.offset, f.begin() + records.offset +
                                                              records.size);
             // The second record follows the first one's two names.
             size_t second = text.find('\0', text.find('\0', 4) + 1) + 1;
             // Rounds up to 4 just as the reader does: names of 12 and 17 letters end the record
             // at 35, and the next one starts at 36.
             second = (second + 3) / 4 * 4;
             put32(f, records.offset + second, first);
         },
         "share the stub at"},
        {"library name that is not an identifier",
         [](auto& f) { f[section(parse(f), ".tessara.imports").offset + 5] = '/'; },
         "bad library or function name"},
        {"record cut before its names end",
         [](auto& f) {
             const ElfFile elf = parse(f);
             // Shrink the section so the last record's function name has no terminator.
             for (size_t i = 0; i < elf.sections.size(); ++i) {
                 if (elf.sections[i].name != ".tessara.imports") continue;
                 // The word at 32 of the ELF header is the position of the section headers, which
                 // are 40 bytes each, with the size at 20.
                 uint64_t header = read_le32(f, 32) + 40 * i;
                 // Six bytes are enough to reach the name: at most three are padding and one is
                 // the terminator, so the cut falls inside the letters.
                 put32(f, header + 20, elf.sections[i].size - 6);
             }
         },
         "malformed import record"},
    };
    const std::vector<uint8_t> good = linked("guest_hello");
    // Without this check a missing guest build would show up as a series of confusing "not an ELF
    // file" mismatches.
    ASSERT_FALSE(good.empty());
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> input = good;
        c.damage(input);
        std::vector<uint8_t> out;
        ModuleSummary summary;
        std::string error;
        ModuleOptions options;
        // The name has to be acceptable, as it is checked before the ELF and would otherwise hide
        // the reason being tested.
        options.name = "broken";
        EXPECT_FALSE(make_module(input, options, out, summary, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // The output must be empty even when the input is refused at a late stage.
        EXPECT_TRUE(out.empty());
    }
}

TEST(ModuleMaker, ChecksTheModuleName) {
    const std::vector<uint8_t> input = linked("guest_hello");
    // One name for each rule: empty, one character over the limit of 27, and a tab, which lies
    // below the printable range.
    for (const char* name : {"", "a-name-that-is-28-characters", "tab\there"}) {
        std::vector<uint8_t> out;
        ModuleSummary summary;
        std::string error;
        ModuleOptions options;
        options.name = name;
        EXPECT_FALSE(make_module(input, options, out, summary, error)) << name;
        EXPECT_NE(error.find("module name"), std::string::npos);
    }
}

TEST(ModuleMaker, APrxMustBeLinkedAtZero) {
    std::vector<uint8_t> out;
    ModuleSummary summary;
    std::string error;
    ModuleOptions options;
    options.name = "fixed";
    // The same file is used for both calls, so the executable option alone decides between refusal
    // and success.
    const std::vector<uint8_t> fixed = linked("guest_hello_exec");
    EXPECT_FALSE(make_module(fixed, options, out, summary, error));
    EXPECT_NE(error.find("must be linked at address 0, this one starts at 0x08804000"),
              std::string::npos)
        << error;
    options.executable = true;
    EXPECT_TRUE(make_module(fixed, options, out, summary, error)) << error;
    EXPECT_EQ(read_le16(out, 16), 2);
    // Even the pointers inside the appended tables are left out of the count, since an executable
    // is not moved.
    EXPECT_EQ(summary.relocations, 0u);
}

TEST(ModuleMaker, SummaryCountsLibrariesAndFunctions) {
    std::vector<uint8_t> out;
    ModuleSummary summary;
    std::string error;
    ModuleOptions options;
    options.name = "threads";
    ASSERT_TRUE(make_module(linked("guest_threads"), options, out, summary, error)) << error;
    // IoFileMgrForUser, LoadExecForUser, StdioForUser (kprintf is not used, but the runtime's
    // output object imports it) and ThreadManForUser.
    EXPECT_EQ(summary.libraries, 4u);
    // Lower bounds, unlike the exact library count, so the guest program may gain calls and
    // relocations without breaking the test.
    EXPECT_GE(summary.functions, 8u);
    EXPECT_GT(summary.relocations, 100u);
    // The default options ask for a relocatable module, hence the PRX type.
    EXPECT_EQ(read_le16(out, 16), 0xFFA0);
}

// Seeds of the maker's fuzzer: the linked guest programs. Like the other seed writers, written
// only when CTest names the build folder.
TEST(FuzzSeeds, WriteMkmoduleSeeds) {
    const char* dir = std::getenv("TESSARA_BUILD_DIR");
    if (dir == nullptr) GTEST_SKIP() << "TESSARA_BUILD_DIR is not set";
    fs::path seeds = fs::path(dir) / "fuzz-seeds" / "mkmodule";
    // Succeeds if the folder is already there, so the seeds can be written again over the old
    // ones.
    fs::create_directories(seeds);
    for (const char* program : {"guest_hello", "guest_threads", "guest_hello_exec"}) {
        std::vector<uint8_t> bytes = linked(program);
        // Stops before an empty seed is written for a guest program that was not built.
        ASSERT_FALSE(bytes.empty()) << program;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement.
        std::ofstream(seeds / program, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
}

}  // namespace
}  // namespace psp

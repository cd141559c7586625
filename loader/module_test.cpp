/*
 * Tests load_module from raw bytes to finished module, using small ELF files built in memory. A
 * test either edits an ElfFile before build() or patches the built bytes, then passes them to
 * load() and compares the module's fields, image words or error text. The patches rely on the
 * sample's layout: two program headers of 32 bytes, the first segment's data 0x100 into the file
 * and a fixed section order. The last test writes files for a fuzzer instead of checking the
 * loader, and is skipped unless an environment variable names the build directory.
 */
#include "loader/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "loader/nid.h"
#include "loader/test_module_builder.h"

namespace psp {
namespace {

using test::ElfFile;
using test::ElfSegment;
using test::get32;
using test::put16;
using test::put32;
using test::Rel;
using test::SegmentImage;

// The module and error text are kept on failure too, so a test can check either one after a load
// that did not succeed.
struct Loaded {
    bool ok = false;
    LoadedModule module;
    std::string error;
};

// The base matters for a PRX; an executable keeps the addresses it was linked for, as
// ExecutableSpanningTwoSegments checks with a different base.
Loaded load(const std::vector<uint8_t>& bytes, uint32_t base = kModuleLoadBase) {
    Loaded out;
    out.ok = load_module(bytes, base, out.module, out.error);
    return out;
}

// The offset counts from the start of the image, so guest address 0x08804500 in a module loaded at
// 0x08804000 is 0x500 here.
uint32_t image_word(const LoadedModule& module, uint32_t offset) {
    return get32(module.image, offset);
}

// Offset of the first program header / of section header `index` in a built file.
constexpr size_t kFirstProgramHeader = 52;
// The index counts the null section 0 of the built file. ElfFile::sections does not hold that one,
// so .rel.text is index 3 here but sections[2] in the builder.
size_t section_header(const std::vector<uint8_t>& bytes, size_t index) {
    return get32(bytes, test::kSectionHeaderOffsetField) + test::kSectionHeaderSize * index;
}
// Sections of sample_prx: 1 .text, 2 .rodata.sceModuleInfo, 3 .rel.text, 4 .shstrtab.
constexpr size_t kInfoSection = 2;
constexpr size_t kRelocationSection = 3;

TEST(LoadModule, SamplePrx) {
    const Loaded r = load(test::sample_prx().build());
    ASSERT_TRUE(r.ok) << r.error;
    const LoadedModule& m = r.module;
    EXPECT_TRUE(m.is_prx);
    EXPECT_EQ(m.name, "LoaderTest");
    EXPECT_EQ(m.version_major, 2);
    EXPECT_EQ(m.version_minor, 1);
    // The file holds 0x8800 in this field; the load base comes from a relocation, which is the
    // first one checked at the end of this test.
    EXPECT_EQ(m.gp, kModuleLoadBase + 0x8800);
    EXPECT_EQ(m.load_address, kModuleLoadBase);
    EXPECT_EQ(m.entry, kModuleLoadBase + 0x10);
    // The second segment starts at 0x1000 and takes 0x800 bytes of memory, so the image ends at
    // 0x1800. Many of the broken cases below aim just short of that end.
    EXPECT_EQ(m.image.size(), 0x1800u);
    // Bases are offsets from the load address, not guest addresses.
    EXPECT_EQ(m.segment_bases, (std::vector<uint32_t>{0, 0x1000}));
    ASSERT_EQ(m.segments.size(), 2u);
    EXPECT_EQ(m.segments[1].memory_size, 0x800u);
    // Four named sections plus the null section at index 0.
    ASSERT_EQ(m.sections.size(), 5u);
    EXPECT_EQ(m.sections[0].name, "");
    EXPECT_EQ(m.sections[kInfoSection].name, ".rodata.sceModuleInfo");
    EXPECT_EQ(m.sections[kRelocationSection].type, kPspRelocations);
    EXPECT_EQ(m.sections[4].name, ".shstrtab");

    ASSERT_EQ(m.imports.size(), 2u);
    EXPECT_EQ(m.imports[0].name, "ThreadManForUser");
    EXPECT_EQ(m.imports[0].version, 0x11);
    EXPECT_EQ(m.imports[0].attributes, 0x4001);
    EXPECT_EQ(m.imports[1].name, "IoFileMgrForUser");
    // Stubs are 8 bytes apart. The first two belong to ThreadManForUser and the third to
    // IoFileMgrForUser, so this also checks that stub_list keeps library order.
    const std::vector<std::pair<uint32_t, uint32_t>> stubs = {
        {kModuleLoadBase + 0x500, nid_of("sceKernelCreateThread")},
        {kModuleLoadBase + 0x508, nid_of("sceKernelStartThread")},
        {kModuleLoadBase + 0x510, nid_of("sceIoOpen")},
    };
    EXPECT_EQ(stub_list(m), stubs);

    ASSERT_EQ(m.exports.size(), 2u);
    EXPECT_EQ(m.exports[0].name, "");
    ASSERT_EQ(m.exports[0].functions.size(), 1u);
    EXPECT_EQ(m.exports[0].functions[0].nid, nid_of("module_start"));
    // module_start sits at offset 0, so its relocated value is the load base itself.
    EXPECT_EQ(m.exports[0].functions[0].value, kModuleLoadBase);
    ASSERT_EQ(m.exports[0].variables.size(), 1u);
    // The unnamed library has one function and one variable. This variable's NID is the second in
    // the table, which checks that functions are split off first.
    EXPECT_EQ(m.exports[0].variables[0].nid, nid_of("module_info"));
    EXPECT_EQ(m.exports[0].variables[0].value, kModuleLoadBase + test::kInfoAt);
    EXPECT_EQ(m.exports[1].name, "LoaderTestLib");
    ASSERT_EQ(m.exports[1].functions.size(), 1u);
    EXPECT_EQ(m.exports[1].functions[0].nid, test::kSampleTestLibNid);
    EXPECT_EQ(m.exports[1].functions[0].value, kModuleLoadBase + 0x50);
    EXPECT_TRUE(m.exports[1].variables.empty());

    // The stubs stay as the file has them.
    EXPECT_EQ(image_word(m, 0x500), 0x03E00008u);
    EXPECT_EQ(m.relocations_unsupported, 0u);
    ASSERT_FALSE(m.relocations_applied.empty());
    // Applied relocations are recorded in table order with guest addresses. Offset 32 of the
    // information record is the gp word.
    EXPECT_EQ(m.relocations_applied[0].address, kModuleLoadBase + test::kInfoAt + 32);
    EXPECT_EQ(m.relocations_applied[0].type, 2);
}

// Ten zero bytes fail at once, yet the stale name and imports must be gone: the module is cleared
// even when the load fails. Without that, a reused module would mix old libraries with new ones.
TEST(LoadModule, LoadResetsTheModule) {
    Loaded r;
    r.module.name = "stale";
    r.module.imports.resize(3);
    EXPECT_FALSE(load_module(std::vector<uint8_t>(10, 0), kModuleLoadBase, r.module, r.error));
    EXPECT_TRUE(r.module.name.empty());
    EXPECT_TRUE(r.module.imports.empty());
}

// Each case breaks one thing of the sample PRX and expects the step's text.
struct BrokenCase {
    // Also becomes the test's name suffix, so it must be unique in the table and use characters
    // that GoogleTest accepts in names.
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*corrupt)(std::vector<uint8_t>&);
    const char* error;
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.what;
}

class BrokenModule : public testing::TestWithParam<BrokenCase> {};

// The corruption is applied to finished bytes, so the builder cannot correct or reject it. The
// whole text is compared, which shows that the intended check failed and not an earlier one.
TEST_P(BrokenModule, FailsWithItsText) {
    std::vector<uint8_t> bytes = test::sample_prx().build();
    GetParam().corrupt(bytes);
    const Loaded r = load(bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, GetParam().error);
}

// Rewrites pointer field `at` of the image (it sits 0x100 into the file) to `value`; the
// relocation adds the load base afterwards.
void set_image_word(std::vector<uint8_t>& bytes, uint32_t at, uint32_t value) {
    put32(bytes, 0x100 + at, value);
}

// Each value misses its limit narrowly where it can. The image ends at 0x1800, so a pointer of
// 0x17FC leaves 4 bytes: too few for two import NIDs (8), one stub (8) or the unnamed export's two
// NIDs and two values (16). The entry addresses in the texts are guest addresses: 0x08804254 is
// the second import entry, 0x14 bytes after the first at 0x08804240.
const BrokenCase kBrokenCases[] = {
    {"Empty", [](std::vector<uint8_t>& b) { b.clear(); }, "not an ELF file (still encrypted?)"},
    {"ShorterThanHeader", [](std::vector<uint8_t>& b) { b.resize(51); },
     "not an ELF file (still encrypted?)"},
    {"Encrypted", [](std::vector<uint8_t>& b) { put32(b, 0, 0x5053507E); },
     "not an ELF file (still encrypted?)"},
    {"Class64", [](std::vector<uint8_t>& b) { b[4] = 2; }, "not a 32-bit little-endian ELF"},
    {"BigEndian", [](std::vector<uint8_t>& b) { b[5] = 2; }, "not a 32-bit little-endian ELF"},
    {"NotMips", [](std::vector<uint8_t>& b) { put16(b, 18, 3); }, "not a MIPS ELF"},
    {"RelocatableObject", [](std::vector<uint8_t>& b) { put16(b, 16, 1); },
     "unsupported ELF type 0x00000001"},
    {"NoProgramHeaders",
     [](std::vector<uint8_t>& b) { put16(b, test::kProgramHeaderCountField, 0); },
     "bad program headers"},
    {"ProgramHeaderTooSmall", [](std::vector<uint8_t>& b) { put16(b, 42, 28); },
     "bad program headers"},
    {"ProgramHeadersPastEnd",
     [](std::vector<uint8_t>& b) {
         // Two headers need 64 bytes. With 40 left the first one fits and the second runs past the
         // end, so checking the first alone would not be enough.
         put32(b, test::kProgramHeaderOffsetField, uint32_t(b.size()) - 40);
     },
     "bad program headers"},
    {"ProgramHeadersWrapping",
     [](std::vector<uint8_t>& b) { put32(b, test::kProgramHeaderOffsetField, 0xFFFFFFF0); },
     "bad program headers"},
    {"SegmentFileLargerThanMemory",
     [](std::vector<uint8_t>& b) { put32(b, kFirstProgramHeader + 20, 0x10); },
     "segment outside file"},
    {"SegmentPastEnd",
     [](std::vector<uint8_t>& b) { put32(b, kFirstProgramHeader + 4, uint32_t(b.size()) - 8); },
     "segment outside file"},
    {"SegmentOffsetWrapping",
     [](std::vector<uint8_t>& b) { put32(b, kFirstProgramHeader + 4, 0xFFFFFF00); },
     "segment outside file"},
    {"NoLoadableSegment",
     [](std::vector<uint8_t>& b) {
         // Both headers must change type, as one remaining loadable segment would be enough to go
         // on.
         put32(b, kFirstProgramHeader, 4);
         put32(b, kFirstProgramHeader + 32, 4);
     },
     "no loadable segments"},
    {"BssBeyondRam",
     [](std::vector<uint8_t>& b) { put32(b, kFirstProgramHeader + 32 + 20, 0x4000000); },
     "image larger than PSP RAM"},
    {"SegmentEndPast4GiB",
     [](std::vector<uint8_t>& b) {
         // 0xFFFFF000 + 0x2000 is 0x100001000. Cut to 32 bits it would be 0x1000 and look like a
         // small image, so the sum has to be taken in 64 bits.
         put32(b, kFirstProgramHeader + 32 + 8, 0xFFFFF000);
         put32(b, kFirstProgramHeader + 32 + 20, 0x2000);
     },
     "image larger than PSP RAM"},
    {"RelocationSectionPastEnd",
     [](std::vector<uint8_t>& b) {
         // Field 20 of a section header is its size. A size equal to the whole file overruns from
         // any offset above 0.
         put32(b, section_header(b, kRelocationSection) + 20, uint32_t(b.size()));
     },
     "relocation section outside file"},
    {"NewFormatRelocations",
     [](std::vector<uint8_t>& b) { put32(b, kFirstProgramHeader + 32, kPspRelocationsNewFormat); },
     "new-format (0x700000A1) relocations not supported yet"},
    {"ModuleInfoOutsideImage",
     [](std::vector<uint8_t>& b) { put32(b, section_header(b, kInfoSection) + 12, 0x17F0); },
     "module info outside image"},
    {"ModuleInfoBelowImage",
     [](std::vector<uint8_t>& b) { put32(b, section_header(b, kInfoSection) + 12, 0xFFFFFFF0); },
     "module info outside image"},
    {"ImportTableOutsideImage",
     [](std::vector<uint8_t>& b) {
         // From 0x17F0 there are 16 bytes to the end of the image, fewer than the 20 an import
         // entry needs. The end pointer must move too, or the start would lie past it and the
         // table would count as empty.
         set_image_word(b, test::kInfoAt + 44, 0x17F0);
         set_image_word(b, test::kInfoAt + 48, 0x1800);
     },
     "import table outside image"},
    {"ImportEntryOfFourWords", [](std::vector<uint8_t>& b) { b[0x100 + test::kImportsAt + 8] = 4; },
     "bad import entry length at 0x08804240"},
    {"ImportEntryOfNoWords",
     [](std::vector<uint8_t>& b) { b[0x100 + test::kImportsAt + 0x14 + 8] = 0; },
     "bad import entry length at 0x08804254"},
    {"ImportNidsOutsideImage",
     [](std::vector<uint8_t>& b) { set_image_word(b, test::kImportsAt + 12, 0x17FC); },
     "import tables of ThreadManForUser outside image"},
    {"ImportStubsOutsideImage",
     [](std::vector<uint8_t>& b) { set_image_word(b, test::kImportsAt + 0x14 + 16, 0x17FC); },
     "import tables of IoFileMgrForUser outside image"},
    {"ImportCountReachingPastImage",
     [](std::vector<uint8_t>& b) { put16(b, 0x100 + test::kImportsAt + 10, 0xFFFF); },
     "import tables of ThreadManForUser outside image"},
    {"ExportTableOutsideImage",
     [](std::vector<uint8_t>& b) {
         // From 0x17F8 there are 8 bytes left, and an export entry needs 16. The end pointer moves
         // along for the same reason as in the import case.
         set_image_word(b, test::kInfoAt + 36, 0x17F8);
         set_image_word(b, test::kInfoAt + 40, 0x1800);
     },
     "export table outside image"},
    {"ExportEntryOfThreeWords",
     [](std::vector<uint8_t>& b) { b[0x100 + test::kExportsAt + 8] = 3; },
     "bad export entry length at 0x08804200"},
    {"UnnamedExportValuesOutsideImage",
     [](std::vector<uint8_t>& b) { set_image_word(b, test::kExportsAt + 12, 0x17FC); },
     "export table of '' outside image"},
    {"NamedExportValuesOutsideImage",
     [](std::vector<uint8_t>& b) { put16(b, 0x100 + test::kExportsAt + 0x10 + 10, 0xFFFF); },
     "export table of 'LoaderTestLib' outside image"},
};

INSTANTIATE_TEST_SUITE_P(Errors, BrokenModule, testing::ValuesIn(kBrokenCases),
                         [](const auto& test_info) { return std::string(test_info.param.what); });

TEST(LoadModule, ExecutableSpanningTwoSegments) {
    ElfFile file = test::sample_executable();
    // Four file bytes in 0x100 bytes of memory, almost 1 MiB above the first segment, so both the
    // gap and the tail have to be filled in by the loader.
    file.segments.push_back(
        {kProgramLoad, 0x08900000, 0, {0xAA, 0xBB, 0xCC, 0xDD}, 0x100, std::nullopt, 6});
    // An executable is never relocated, even when it carries a relocation section.
    file.sections.push_back({".rel.text", kPspRelocations, 0, test::relocation_bytes({{0x10, 2}}),
                             std::nullopt, std::nullopt});
    // The base passed here differs from the linked address on purpose; the load address below must
    // come from the file.
    const Loaded r = load(file.build(), 0x09000000);
    ASSERT_TRUE(r.ok) << r.error;
    const LoadedModule& m = r.module;
    EXPECT_FALSE(m.is_prx);
    EXPECT_EQ(m.load_address, 0x08804000u);
    EXPECT_EQ(m.entry, 0x08804010u);
    EXPECT_EQ(m.image.size(), 0x08900100u - 0x08804000u);
    // The file bytes AA BB CC DD read as a little-endian word.
    EXPECT_EQ(image_word(m, 0x08900000 - 0x08804000), 0xDDCCBBAAu);
    EXPECT_EQ(image_word(m, 0x500), 0x03E00008u);
    // Samples one byte in every 0x1000 of the gap between the segments, which must read as zero.
    for (size_t i = 0x600; i < 0x08900000 - 0x08804000; i += 0x1000) EXPECT_EQ(m.image[i], 0);
    EXPECT_TRUE(m.relocations_applied.empty());
    EXPECT_EQ(m.name, "LoaderTest");
    // The file already holds the absolute gp, and nothing is added to it.
    EXPECT_EQ(m.gp, 0x08804000u + 0x8800);
    ASSERT_EQ(stub_list(m).size(), 3u);
    EXPECT_EQ(stub_list(m)[0].first, 0x08804500u);
}

TEST(LoadModule, PrxModuleInfoFromPhysicalFileOffset) {
    ElfFile file = test::sample_prx();
    // With the name lookup failing, module_info_address falls back to the first loadable segment
    // and turns the file offset kept there into a guest address.
    file.sections[1].name = ".rodata";  // no module-info section: the physical address holds it
    const Loaded r = load(file.build());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.module.name, "LoaderTest");
    // The imports are found through pointers inside the record, so a wrong record address would
    // show up here as well.
    EXPECT_EQ(r.module.imports.size(), 2u);
}

TEST(LoadModule, PrxOf0x3F000BytesAtLoadBase) {
    ElfFile file = test::sample_prx();
    // 0x20000 + 0x1F000 gives the image size of 0x3F000, although the segment has just 4 bytes in
    // the file.
    file.segments[1] = {kProgramLoad, 0x20000, 0, {1, 2, 3, 4}, 0x1F000, std::nullopt, 6};
    const Loaded r = load(file.build());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.module.load_address, 0x08804000u);
    EXPECT_EQ(r.module.image.size(), 0x3F000u);
    EXPECT_EQ(image_word(r.module, 0x20000), 0x04030201u);
}

// Sizes around the 64 MiB limit, with a bss segment that ends exactly at the image size.
TEST(LoadModule, ImageSizeLimit) {
    struct Case {
        uint32_t size;
        bool loads;
    };
    // The limit is inclusive: 0x4000000 bytes load, one more does not.
    for (const Case c : {Case{0x4000000, true}, Case{0x4000001, false}}) {
        ElfFile file = test::sample_prx();
        // The second segment starts at 0x1000, so its memory size is the wanted total less that:
        // 0x3FFF000 for the case that loads.
        file.segments[1].memory_size = c.size - 0x1000;
        const Loaded r = load(file.build());
        EXPECT_EQ(r.ok, c.loads) << std::hex << c.size;
        if (c.loads) {
            EXPECT_EQ(r.module.image.size(), c.size);
        } else {
            EXPECT_EQ(r.error, "image larger than PSP RAM");
        }
    }
}

// Code words at 0x20.. with relocations of their own, after the table pointers.
void relocated_code(SegmentImage& image) {
    // The immediates are stored before relocation. The two high halves here share the low half at
    // 0x2C, whose 0x8000 counts as -0x8000, so a loader that just added the upper 16 bits would
    // produce 0x0880 or 0x087F depending on how it treats the sign.
    image.word(0x20, 0x3C040000);  // lui a0, 0        high half
    image.word(0x24, 0x3C050000);  // lui a1, 0        second high half, same low
    image.word(0x28, 0x00000000);
    image.word(0x2C, 0x24848000);  // addiu a0, -0x8000 low half
    image.word(0x30, 0x0C000010);  // jal 0x40
    image.word(0x34, 0x00001234);  // 32-bit pointer
    // Its relocation is the last in the list, so no low half can follow it.
    image.word(0x38, 0x3C060001);  // lui a2, 1        high half with no low after it
    image.word(0x3C, 0xDEADBEEF);  // gp-relative, unsupported
}

// Order matters more than address here. The 32-bit entry for 0x34 stands between the high halves
// and their low half, so pairing has to search past other types. The entry for 0x38 comes last to
// leave it without a partner.
const std::vector<Rel> kCodeRelocations = {
    {0x20, 5}, {0x24, 5}, {0x34, 2}, {0x2C, 6}, {0x30, 4}, {0x3C, 7}, {0x38, 5},
};

TEST(Relocations, EveryType) {
    const Loaded r = load(test::sample_prx(kCodeRelocations, relocated_code).build());
    ASSERT_TRUE(r.ok) << r.error;
    const LoadedModule& m = r.module;
    // V = 0 - 0x8000 + 0x08804000 = 0x087FC000: 0x087F plus the carry out of bit 15.
    EXPECT_EQ(image_word(m, 0x20), 0x3C040880u);
    // The second high half pairs with the same low half and must get the same carry.
    EXPECT_EQ(image_word(m, 0x24), 0x3C050880u);
    // 0x8000 plus the low 16 bits of the base, 0x4000, is 0xC000; the carry belongs to the high
    // half alone.
    EXPECT_EQ(image_word(m, 0x2C), 0x2484C000u);
    // The jump field counts words: 0x10 stands for 0x40, and 0x08804040 >> 2 is 0x02201010, which
    // makes the word 0x0E201010.
    EXPECT_EQ(image_word(m, 0x30), 0x0C000000u | ((0x08804000u + 0x40) >> 2));
    EXPECT_EQ(image_word(m, 0x34), 0x08804000u + 0x1234);
    // No low half follows: L = 0, V = 0x00010000 + 0x08804000.
    EXPECT_EQ(image_word(m, 0x38), 0x3C060881u);
    // An unsupported type leaves its word alone and is counted; the load still succeeds.
    EXPECT_EQ(image_word(m, 0x3C), 0xDEADBEEFu);
    EXPECT_EQ(m.relocations_unsupported, 1u);
    EXPECT_EQ(m.unsupported_texts,
              std::vector<std::string>{"unsupported relocation type 7 at 0x0880403C"});
    ASSERT_GE(m.relocations_applied.size(), 6u);
    // The table pointers' relocations come first, so the code's entries are found from the end.
    // Seven were listed and type 7 is not recorded as applied, which leaves six: last[3] is the
    // low half at 0x2C and last[5] the lone high half at 0x38.
    const auto last = m.relocations_applied.end() - 6;
    EXPECT_EQ(last[0].address, 0x08804020u);
    EXPECT_EQ(last[0].type, 5);
    EXPECT_EQ(last[3].address, 0x0880402Cu);
    EXPECT_EQ(last[3].type, 6);
    EXPECT_EQ(last[5].address, 0x08804038u);
}

// The low half that pairs with a high half is the first later one whose word lies in the image;
// one with a bad base is passed over. A positive low half of 0x7000 pushes V past bit 15, so only
// the right partner gives 0x0881.
TEST(Relocations, HighHalfSkipsUnusableLowHalves) {
    auto code = [](SegmentImage& image) {
        image.word(0x20, 0x3C040000);
        image.word(0x24, 0x24840010);
        image.word(0x28, 0x24847000);
    };
    // Offset base 9 names no segment, which makes the second entry unusable. The last entry
    // relocates the same word properly, but it comes after 0x28 and so must not be chosen as the
    // partner.
    const std::vector<Rel> relocations = {
        {0x20, 5},
        {0x24, 6, 9, 0},
        {0x28, 6},
        {0x24, 6},
    };
    const Loaded r = load(test::sample_prx(relocations, code).build());
    ASSERT_TRUE(r.ok) << r.error;
    // With 0x7000, V is 0x0880B000; bit 15 is set and rounds the high half up to 0x0881. With the
    // 0x0010 of the skipped entry, V would be 0x08804010 and the result 0x0880.
    EXPECT_EQ(image_word(r.module, 0x20), 0x3C040881u);
    EXPECT_EQ(image_word(r.module, 0x28), 0x2484B000u);
    // Relocated once, by the valid last entry: 0x0010 + 0x4000.
    EXPECT_EQ(image_word(r.module, 0x24), 0x24844010u);
    EXPECT_EQ(r.module.relocations_unsupported, 1u);  // the bad base, without a text
    EXPECT_TRUE(r.module.unsupported_texts.empty());
}

// The high half reads its partner's word as the image holds it at that moment: changed by an
// earlier entry, not yet by the partner itself.
TEST(Relocations, HighHalfReadsPartnerWordAsItStands) {
    auto code = [](SegmentImage& image) {
        image.word(0x20, 0x3C040000);
        image.word(0x28, 0x24840000);
    };
    // The order decides the result. The original low half of 0 would give V = 0x08804000, and the
    // word after its own low-half relocation would hold 0x8000, giving V = 0x087FC000. Both round
    // to 0x0880, so 0x0881 proves that the word was read between the two steps.
    const Loaded r = load(test::sample_prx({{0x28, 2}, {0x20, 5}, {0x28, 6}}, code).build());
    ASSERT_TRUE(r.ok) << r.error;
    // The 32-bit entry makes the word 0x2D084000: L = 0x4000, V = 0x08808000.
    EXPECT_EQ(image_word(r.module, 0x20), 0x3C040881u);
}

TEST(Relocations, BasesSelectSegments) {
    auto code = [](SegmentImage& image) { image.word(0x40, 0x00000010); };
    // The word lies in segment 0; the address added is segment 1's. Type 0 changes nothing.
    const Loaded r = load(test::sample_prx({{0x40, 2, 0, 1}, {0x40, 0, 0, 0}}, code).build());
    ASSERT_TRUE(r.ok) << r.error;
    // The offset base places the word and the address base supplies the value to add: 0x10 +
    // 0x1000 + 0x08804000 = 0x08805010.
    EXPECT_EQ(image_word(r.module, 0x40), 0x08804000u + 0x1000 + 0x10);
}

TEST(Relocations, TargetOutsideImageNamesTheEntry) {
    struct Case {
        Rel entry;
        const char* what;
    };
    // A word at 0x17FD ends at 0x1801, one byte too far. 0x1000 + 0x800 is 0x1800, exactly the end
    // of the image. 0x1000 + 0xFFFFFFFE would wrap to 0xFFE in 32 bits and land inside the image,
    // so the sum needs 64 bits.
    const Case cases[] = {
        {{0x17FD, 2}, "word crossing the end"},
        {{0x800, 2, 1, 0}, "offset past the bss segment"},
        {{0xFFFFFFFE, 2, 1, 0}, "segment base + offset past 4 GiB"},
    };
    for (const Case& c : cases) {
        ElfFile file = test::sample_prx();
        std::vector<uint8_t> table = file.sections[2].data;
        // An entry takes 8 bytes and entries are numbered from 0, so the old entry count is the
        // index of the one appended.
        const size_t index = table.size() / 8;
        const std::vector<uint8_t> extra = test::relocation_bytes({c.entry});
        table.insert(table.end(), extra.begin(), extra.end());
        file.sections[2].data = table;
        const Loaded r = load(file.build());
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.error, "relocation target outside image at entry " + std::to_string(index))
            << c.what;
    }
}

TEST(Relocations, UnsupportedTextsAreCappedAtEight) {
    std::vector<Rel> many;
    // Cycles through types 7, 8 and 9 at successive words, so the second text must name type 8 at
    // offset 0x44.
    for (uint32_t i = 0; i < 12; ++i) many.push_back({0x40 + 4 * i, uint8_t(7 + i % 3)});
    many.push_back({0x40, 3, 0, 200});  // invalid address base: counted, no text
    const Loaded r = load(test::sample_prx(many).build());
    ASSERT_TRUE(r.ok) << r.error;
    // All twelve unsupported types and the invalid base are counted; the cap limits the texts, not
    // the count.
    EXPECT_EQ(r.module.relocations_unsupported, 13u);
    ASSERT_EQ(r.module.unsupported_texts.size(), kMaxUnsupportedTexts);
    EXPECT_EQ(r.module.unsupported_texts[1], "unsupported relocation type 8 at 0x08804044");
}

TEST(Relocations, TrailingPartialEntryIgnored) {
    ElfFile file = test::sample_prx();
    // Five bytes are less than one 8-byte entry. The table is read in whole entries and the rest
    // is left out without an error.
    file.sections[2].data.insert(file.sections[2].data.end(), {0x40, 0, 0, 0, 2});
    EXPECT_TRUE(load(file.build()).ok);
}

// Adds a program header of `type` over the given relocation bytes, placed at the end of the file.
std::vector<uint8_t> with_relocation_segment(ElfFile file, uint32_t type,
                                             const std::vector<Rel>& entries) {
    // The file is taken by value, so the caller can use its own copy again. In the sample PRX the
    // new header follows two others and is therefore number 2.
    file.segments.push_back(
        {type, 0, 0, test::relocation_bytes(entries), std::nullopt, std::nullopt, 0});
    return file.build();
}

TEST(Relocations, SectionWinsOverProgramHeader) {
    auto code = [](SegmentImage& image) { image.word(0x40, 0x100); };
    ElfFile file = test::sample_prx({}, code);
    const Loaded r = load(with_relocation_segment(file, kPspRelocations, {{0x40, 2}}));
    ASSERT_TRUE(r.ok) << r.error;
    // The word keeps its 0x100: the entry in the program header was not applied, as the file still
    // has its relocation section.
    EXPECT_EQ(image_word(r.module, 0x40), 0x100u);

    // The unused program header is not even range-checked.
    std::vector<uint8_t> bytes = with_relocation_segment(file, kPspRelocations, {{0x40, 2}});
    // Field 4 of a program header is its file offset. Set to the file size, it would fail if the
    // loader looked at the bytes.
    put32(bytes, kFirstProgramHeader + 2 * 32 + 4, uint32_t(bytes.size()));
    EXPECT_TRUE(load(bytes).ok);
}

TEST(Relocations, ProgramHeaderUsedWithoutSection) {
    auto code = [](SegmentImage& image) { image.word(0x40, 0x100); };
    ElfFile file = test::sample_prx({}, code);
    // Move the section's entries (the table pointers) into a program header.
    std::vector<Rel> entries;
    // The table pointers still need relocating, otherwise the imports and exports could not be
    // read. Their entries are therefore copied before the section is removed.
    const auto& data = file.sections[2].data;
    for (size_t at = 0; at + 8 <= data.size(); at += 8) {
        // The second word packs the type in its low byte, then the offset base and the address
        // base in the next two bytes.
        const uint32_t info = get32(data, at + 4);
        entries.push_back(
            {get32(data, at), uint8_t(info), uint8_t(info >> 8), uint8_t(info >> 16)});
    }
    entries.push_back({0x40, 2});
    file.sections.erase(file.sections.begin() + 2);
    std::vector<uint8_t> bytes = with_relocation_segment(file, kPspRelocations, entries);
    const Loaded r = load(bytes);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(image_word(r.module, 0x40), 0x08804100u);
    // The import pointers were relocated through the program header too, or reading the tables
    // would have failed.
    EXPECT_EQ(r.module.imports.size(), 2u);

    // Just 4 bytes remain from this offset, less than one entry. Unlike in
    // SectionWinsOverProgramHeader, this header is in use and so its range is checked.
    put32(bytes, kFirstProgramHeader + 2 * 32 + 4, uint32_t(bytes.size()) - 4);
    const Loaded broken = load(bytes);
    EXPECT_FALSE(broken.ok);
    EXPECT_EQ(broken.error, "relocation segment outside file");
}

// The entry list is empty, so the header's type alone is enough for the rejection; nothing has to
// be decoded first.
TEST(Relocations, NewFormatRejectedEvenWithoutRelocationSection) {
    ElfFile file = test::sample_prx();
    file.sections.erase(file.sections.begin() + 2);
    const Loaded r = load(with_relocation_segment(file, kPspRelocationsNewFormat, {}));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "new-format (0x700000A1) relocations not supported yet");
}

// Executables are not relocated, so a relocation format that would stop a PRX does not matter
// here.
TEST(Relocations, NewFormatHeaderInExecutableIsIgnored) {
    ElfFile file = test::sample_executable();
    file.segments.push_back(
        {kPspRelocationsNewFormat, 0, 0, {1, 2, 3, 4}, std::nullopt, std::nullopt, 0});
    EXPECT_TRUE(load(file.build()).ok);
}

TEST(ModuleTables, EmptyLibrariesNeedNoTables) {
    auto code = [](SegmentImage& image) {
        // The pointer is outside the image however it is read, so the load succeeds just because
        // read_import skips the range check when the count is 0.
        image.word(test::kImportsAt + 12, 0xFFFFFFF0);  // NID table pointer, unrelocated garbage
        image.half(test::kImportsAt + 10, 0);           // no functions
        image.half(test::kExportsAt + 0x10 + 10, 0);    // no functions, no variables
        // The same for read_export, whose count is functions plus variables; the sample's named
        // library has no variables.
        image.word(test::kExportsAt + 0x10 + 12, 0xFFFFFFF0);
    };
    const Loaded r = load(test::sample_prx({}, code).build());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.module.imports[0].functions.empty());
    EXPECT_TRUE(r.module.exports[1].functions.empty());
    // The first library lost both its functions, which leaves the one stub of the second.
    EXPECT_EQ(stub_list(r.module).size(), 1u);
}

TEST(ModuleTables, LongerEntriesAreSteppedOverWhole) {
    auto code = [](SegmentImage& image) {
        // One import entry of 10 words covers both sample entries' space.
        image.byte(test::kImportsAt + 8, 10);
    };
    // Ten words are 40 bytes, the length of two sample entries of 20. The cursor lands exactly on
    // the end of the table, so the second library is skipped and not read as an entry of its own.
    const Loaded r = load(test::sample_prx({}, code).build());
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.module.imports.size(), 1u);
    // The extra words change the step alone; the first entry's fields are read from their usual
    // places.
    EXPECT_EQ(r.module.imports[0].functions.size(), 2u);
}

TEST(ModuleTables, NamesStopAtTheirLimits) {
    auto code = [](SegmentImage& image) {
        // Fills the whole 28-byte name field without a terminator. The gp word follows directly,
        // so reading on would add its bytes to the name.
        for (uint32_t i = 0; i < 28; ++i) image.byte(test::kInfoAt + 4 + i, 'M');
        image.word(test::kImportsAt, 0x600);  // the table's relocation adds the base
        // 300 characters with the terminator after them, so the 256 limit is what ends this name.
        for (uint32_t i = 0; i < 300; ++i) image.byte(0x600 + i, 'L');
        image.byte(0x600 + 300, 0);
        // A name address outside the image is not an error: ImageView::name gives an empty string
        // and the library is kept.
        image.word(test::kExportsAt + 0x10, 0x17FF0);  // beyond the image: empty name
    };
    ElfFile file = test::sample_prx({}, code);
    const Loaded r = load(file.build());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.module.name, std::string(28, 'M'));
    EXPECT_EQ(r.module.imports[0].name, std::string(256, 'L'));
    EXPECT_EQ(r.module.exports[1].name, "");
}

TEST(ModuleTables, SectionNamesReadToEndOfFile) {
    std::vector<uint8_t> bytes = test::sample_prx().build();
    // Point the last section's name at the file's final byte, made non-zero.
    const size_t names_at = get32(bytes, section_header(bytes, 4) + 16);
    // Section names are offsets into that table, so this one starts at the file's last byte. No
    // terminator can follow, and the name has to stop at the end of the file.
    put32(bytes, section_header(bytes, 1), uint32_t(bytes.size() - 1 - names_at));
    bytes.back() = 'x';
    const Loaded r = load(bytes);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.module.sections[1].name, "x");
}

TEST(ModuleTables, MalformedSectionTableMeansNoSections) {
    struct Case {
        // Offset of the header field to overwrite; wide tells a 32-bit field from a 16-bit one.
        size_t field;
        uint32_t value;
        bool wide;
    };
    // The cases are an entry size of 39, one below the 40 bytes of an ELF32 section header, a
    // table offset far past the end of the file, and a count of 0.
    for (const Case c :
         {Case{46, 39, false}, Case{test::kSectionHeaderOffsetField, 0xFFFFFF00, true},
          Case{test::kSectionHeaderCountField, 0, false}}) {
        // Without sections the sample executable still finds its module info.
        std::vector<uint8_t> bytes = test::sample_executable().build();
        if (c.wide) {
            put32(bytes, c.field, c.value);
        } else {
            put16(bytes, c.field, uint16_t(c.value));
        }
        const Loaded r = load(bytes);
        ASSERT_TRUE(r.ok) << r.error;
        // The load succeeds because an executable's first loadable segment gives the record's
        // address directly, with no section name needed.
        EXPECT_TRUE(r.module.sections.empty()) << c.field;
    }
}

// The fuzzer's seed corpus: the modules above and a few cut ones.
TEST(ModuleFuzzSeeds, Write) {
    const char* build = std::getenv("TESSARA_BUILD_DIR");
    // An ordinary run without the variable writes nothing.
    if (build == nullptr) GTEST_SKIP() << "TESSARA_BUILD_DIR is not set";
    const auto seeds = std::filesystem::path(build) / "fuzz-seeds" / "module";
    std::filesystem::create_directories(seeds);
    // Written under a temporary name and renamed, as another run of this test may be reading.
    auto put = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        const auto part = seeds / (name + ".part");
        {
            // The inner block closes the stream, and so flushes it, before the file is renamed.
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            // A fatal assertion in a lambda leaves just the lambda, so a file that failed to write
            // is not renamed, while the remaining seeds are still attempted.
            ASSERT_TRUE(out.good());
        }
        // Part file and target share a directory, so the rename puts the finished file in place
        // without copying it.
        std::filesystem::rename(part, seeds / name);
    };
    const std::vector<uint8_t> prx = test::sample_prx(kCodeRelocations, relocated_code).build();
    const std::vector<uint8_t> executable = test::sample_executable().build();
    put("prx", prx);
    put("executable", executable);
    // Without its relocation section this PRX takes its entries from the program header, a path
    // the first seed does not reach.
    ElfFile no_section = test::sample_prx();
    no_section.sections.erase(no_section.sections.begin() + 2);
    put("prx_segment_relocations",
        with_relocation_segment(no_section, kPspRelocations, {{0x40, 2}, {0x20, 5}, {0x24, 6}}));
    // The cuts leave the ELF header alone (52 bytes), 32 bytes of the first segment (0x120), half
    // the file, and all but the last byte, so that parsing stops at different depths.
    for (const size_t cut : {size_t(52), size_t(0x120), prx.size() / 2, prx.size() - 1}) {
        put("prx_cut_" + std::to_string(cut), std::vector<uint8_t>(prx.begin(), prx.begin() + cut));
    }
    put("executable_cut", std::vector<uint8_t>(executable.begin(), executable.begin() + 0x300));
}

}  // namespace
}  // namespace psp

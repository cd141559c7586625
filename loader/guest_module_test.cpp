/*
 * Loads small guest modules built for the tests through load_module and checks the result against
 * facts known from their source. The parameterised test covers one module at a time: its imports,
 * stubs, pointers, entry point and exports. A second test loads the PRX at two bases and compares
 * the images word by word, which shows both that relocations take effect and that nothing else
 * depends on the base. Both read the image through word_at, and find_marker supplies the anchor
 * from which the position of the relocated pointers follows.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "loader/module.h"
#include "loader/nid.h"

namespace psp {
namespace {

// A file that can't be opened gives an empty vector rather than an error, so the parameterised
// test checks for emptiness before it loads.
std::vector<uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators deliver raw bytes, including those that formatted input would skip
    // as white space.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a little-endian word, the guest's byte order, whatever the host's order or the alignment
// of the offset. An offset past the end throws from at(), which fails the test instead of reading
// outside the image.
uint32_t word_at(const std::vector<uint8_t>& image, size_t offset) {
    // Each byte is widened to uint32_t before its shift; as a plain int, a byte of 0x80 or more
    // shifted by 24 would reach the sign bit.
    return uint32_t(image.at(offset)) | uint32_t(image.at(offset + 1)) << 8 |
           uint32_t(image.at(offset + 2)) << 16 | uint32_t(image.at(offset + 3)) << 24;
}

// Image offset of the marker's two magic words; SIZE_MAX when absent.
size_t find_marker(const std::vector<uint8_t>& image) {
    // The 20 bytes are the whole Marker as the 32-bit guest lays it out, five words, so a match
    // guarantees that the three pointers after the magic can be read too. The sum stands on the
    // left because image.size() - 20 would wrap for a shorter image. The step of 4 finds the
    // marker only at word-aligned image offsets.
    for (size_t at = 0; at + 20 <= image.size(); at += 4) {
        if (word_at(image, at) == 0x4D524B4C && word_at(image, at + 4) == 0x21524452) return at;
    }
    return SIZE_MAX;
}

// One module file and the address to load it at; `what` becomes the last part of the test's name
// and the text printed for the parameter.
struct Case {
    const char* what;
    const char* path;
    uint32_t load_base;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// without it the parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

class GuestModule : public testing::TestWithParam<Case> {};

// Runs once for each Case. The ASSERT checks guard steps that later lines build on, while EXPECT
// lets the remaining checks still report.
TEST_P(GuestModule, LoadsWithImportsAndRelocatedWords) {
    const std::vector<uint8_t> file = read_file(GetParam().path);
    ASSERT_FALSE(file.empty()) << GetParam().path;
    LoadedModule module;
    std::string error;
    ASSERT_TRUE(load_module(file, GetParam().load_base, module, error)) << error;
    EXPECT_EQ(module.load_address, GetParam().load_base);
    EXPECT_EQ(module.relocations_unsupported, 0u);
    // Ties the two together in both directions: a PRX has to have at least one applied relocation,
    // and an executable has to have none.
    EXPECT_EQ(module.is_prx, !module.relocations_applied.empty());

    // Keyed by library and NID together, because a NID is looked up within its library. The set
    // drops repeats, which the size comparison with stub_list further down relies on.
    std::set<std::pair<std::string, uint32_t>> imports;
    for (const ImportedLibrary& library : module.imports) {
        for (const ImportedFunction& function : library.functions) {
            imports.emplace(library.name, function.nid);
            // Every stub is the untouched "jr $ra; nop" inside the image.
            const uint64_t at = uint64_t(function.stub_address) - module.load_address;
            // The offset is computed in 64 bits and has to leave room for both instructions of the
            // stub. This is an ASSERT because the next two lines read those 8 bytes.
            ASSERT_LE(at + 8, module.image.size());
            EXPECT_EQ(word_at(module.image, at), 0x03E00008u);
            EXPECT_EQ(word_at(module.image, at + 4), 0u);
        }
    }
    // guest_module.c calls the two thread functions directly; its own source does not name the
    // other two.
    for (const auto& [library, name] : {std::pair{"ThreadManForUser", "sceKernelDelayThread"},
                                        std::pair{"ThreadManForUser", "sceKernelGetThreadId"},
                                        std::pair{"IoFileMgrForUser", "sceIoWrite"},
                                        std::pair{"LoadExecForUser", "sceKernelExitGame"}}) {
        EXPECT_EQ(imports.count({library, nid_of(name)}), 1u) << library << " " << name;
    }
    // stub_list has one entry per imported function, while the set holds distinct pairs, so equal
    // sizes also mean that no library imports the same NID twice.
    EXPECT_EQ(stub_list(module).size(), imports.size());

    const size_t marker = find_marker(module.image);
    ASSERT_NE(marker, SIZE_MAX);
    // The self pointer follows the two magic words, hence offset 8. With the marker at image
    // offset 0x1000 and a base of 0x08804000, the word has to read 0x08805000.
    EXPECT_EQ(word_at(module.image, marker + 8), module.load_address + marker);
    const uint32_t function = word_at(module.image, marker + 12);
    const uint32_t variable = word_at(module.image, marker + 16);
    // Without a symbol table the exact addresses of bump and counter are unknown, so the checks
    // use layout order instead: code lies before the constant marker, and .bss lies after it. The
    // upper bound for the variable also requires the image to include the zero-filled memory of
    // .bss, not just the bytes stored in the file.
    EXPECT_GE(function, module.load_address);
    EXPECT_LT(function, module.load_address + marker);
    EXPECT_GE(variable, module.load_address + marker);
    EXPECT_LT(variable, module.load_address + module.image.size());
    EXPECT_GE(module.entry, module.load_address);
    EXPECT_LT(module.entry, module.load_address + module.image.size());

    // The flag is needed because the comparison inside the loop would pass silently if the export
    // were never found.
    bool has_module_start = false;
    for (const ExportedLibrary& library : module.exports) {
        for (const ExportedSymbol& symbol : library.functions) {
            // Only the module's own unnamed export counts; the same NID in a named library would
            // not satisfy the check.
            if (library.name.empty() && symbol.nid == nid_of("module_start")) {
                has_module_start = true;
                EXPECT_EQ(symbol.value, module.entry);
            }
        }
    }
    EXPECT_TRUE(has_module_start);
}

// Loaded at two bases, the images differ only in words that a relocation wrote, and a 32-bit
// pointer moves by exactly the distance between the bases.
TEST(GuestModulePrx, OnlyRelocatedWordsDependOnTheBase) {
    const std::vector<uint8_t> file = read_file(TESSARA_LOADER_GUEST_PRX);
    LoadedModule low;
    LoadedModule high;
    std::string error;
    ASSERT_TRUE(load_module(file, kModuleLoadBase, low, error)) << error;
    // Both halves of the distance 0x123400 are non-zero, 0x12 and 0x3400, so the high and the low
    // part of a split address both have to change. A distance such as 0x120000 would leave the low
    // halves equal and test nothing about them.
    ASSERT_TRUE(load_module(file, kModuleLoadBase + 0x123400, high, error)) << error;
    ASSERT_EQ(low.image.size(), high.image.size());
    std::map<uint32_t, uint8_t> relocated;  // image offset to type
    std::set<uint8_t> types;
    for (const AppliedRelocation& r : low.relocations_applied) {
        // Stored relative to the low base, so the same key fits the word at that offset in either
        // image.
        relocated[r.address - low.load_address] = r.type;
        types.insert(r.type);
    }
    // The exact set means that the guest module has to exercise the 32-bit, 26-bit, high and low
    // types, and that no other type is recorded as applied.
    EXPECT_EQ(types, (std::set<uint8_t>{2, 4, 5, 6}));
    size_t differing = 0;
    for (uint32_t at = 0; at + 4 <= low.image.size(); at += 4) {
        const uint32_t a = word_at(low.image, at);
        const uint32_t b = word_at(high.image, at);
        // Equal words are accepted even where a relocation is recorded; the test looks for changes
        // without a record, not for records without a change.
        if (a == b) continue;
        ++differing;
        const auto it = relocated.find(at);
        ASSERT_NE(it, relocated.end()) << "unrecorded change at offset " << at;
        // Only a 32-bit relocation moves the whole word by the distance. A jump holds its target
        // divided by 4, so its field moves by 0x48D00, and a high half moves by 0x12 or, with a
        // carry from the low half, 0x13.
        if (it->second == 2) {
            EXPECT_EQ(b - a, 0x123400u) << at;
        }
    }
    // Guards against an empty pass: if relocation did nothing, the two images would be equal and
    // the loop would check nothing.
    EXPECT_GT(differing, 0u);
}

// The executable is tried at the default base only, since load_base places just a PRX and the test
// expects load_address to equal the parameter; the file therefore has to be linked for that
// address. The lambda returns the test name suffix, which GoogleTest limits to letters, digits and
// underscores and requires to be unique.
INSTANTIATE_TEST_SUITE_P(Made, GuestModule,
                         testing::Values(Case{"Prx", TESSARA_LOADER_GUEST_PRX, kModuleLoadBase},
                                         Case{"PrxElsewhere", TESSARA_LOADER_GUEST_PRX, 0x08A00000},
                                         Case{"Executable", TESSARA_LOADER_GUEST_ELF,
                                              kModuleLoadBase}),
                         [](const auto& test_info) { return std::string(test_info.param.what); });

}  // namespace
}  // namespace psp

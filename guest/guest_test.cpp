// Checks of the built guest programs: the modules as independent tools and the project's own
// readers see them, their code against the instruction table, and the disc images.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/decoder.h"
#include "disc/disc_image.h"
#include "formats/sfo.h"
#include "guest/runtime/format.h"
#include "loader/module.h"
#include "loader/nid.h"
#include "testing/build_dir.h"
#include "tools/elf32.h"

namespace psp {
namespace {

namespace fs = std::filesystem;

// The address the _exec programs are linked at and to which the tests move the relocatable
// modules, so the two kinds can be compared.
constexpr uint32_t kLoadAddress = 0x08804000;

using test::build_dir;

fs::path guest_dir() { return build_dir() / "guest"; }

// A file that can't be opened gives an empty vector, not an error; tests that could pass on an
// empty file check for that first.
std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // Inside single quotes the shell treats everything literally except the quote itself, so
        // that one is closed, escaped and reopened: a'b becomes 'a'\''b'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Runs a command and returns its standard output; the exit status goes to `status`.
std::string run(const std::vector<std::string>& argv, int& status) {
    std::string command;
    for (const std::string& a : argv) command += quoted(a) + " ";
    // The command's error output is dropped, so a failing tool shows up through its status and not
    // in the returned text.
    command += "2>/dev/null";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        // Later on, status is what pclose returns, a wait status and not a plain exit code.
        // Comparing it with 0 is still right: it is 0 only for a normal exit with code 0.
        status = -1;
        return out;
    }
    std::array<char, 4096> chunk;
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
    // Output is read to its end before pclose waits; a child with more output than the pipe holds
    // would otherwise never finish.
    status = pclose(pipe);
    return out;
}

std::vector<std::string> module_list() {
    std::vector<std::string> out;
    // The build passes the modules as one comma-separated string. An empty string gives an empty
    // list, which the caller has to check or its loop tests nothing.
    std::stringstream list(TESSARA_GUEST_MODULE_LIST);
    for (std::string item; std::getline(list, item, ',');) out.push_back(item);
    return out;
}

ElfFile read_module(const std::vector<uint8_t>& bytes) {
    ElfFile elf;
    std::string error;
    // EXPECT and not ASSERT, because an ASSERT can be used only in a function returning void.
    // After a failure the caller goes on with whatever was read.
    EXPECT_TRUE(read_elf32(bytes, elf, error)) << error;
    return elf;
}

// The sizes of the sections of one type, as llvm-readelf -S prints them.
uint64_t readelf_section_bytes(const std::string& listing, const std::string& type) {
    // The groups are name, type, address, offset and size, the last three in hexadecimal with
    // fixed widths; the sum uses the type and the size.
    std::regex row("\\]\\s+(\\S+)\\s+(\\S+)\\s+([0-9a-f]{8})\\s+([0-9a-f]{6})\\s+([0-9a-f]{6})");
    uint64_t total = 0;
    for (std::sregex_iterator it(listing.begin(), listing.end(), row), end; it != end; ++it) {
        if ((*it)[2] == type) total += std::stoull((*it)[5], nullptr, 16);
    }
    return total;
}

TEST(GuestModules, ReadelfSeesPspModules) {
    for (const char* name : {"guest_hello", "guest_threads", "guest_arith"}) {
        SCOPED_TRACE(name);
        fs::path prx = guest_dir() / (std::string(name) + ".prx");
        int status = 0;
        std::string out = run({TESSARA_LLVM_READELF, "-h", "-S", "-r", prx.string()}, status);
        ASSERT_EQ(status, 0) << out;
        // ffa0 is the ELF file type of a relocatable PSP module, which readelf knows only as a
        // processor-specific value.
        EXPECT_NE(out.find("Processor Specific: (ffa0)"), std::string::npos) << out;
        EXPECT_NE(out.find("MIPS R3000"), std::string::npos);
        for (const char* section : {".text", ".sceStub.text", ".rodata.sceModuleInfo", ".lib.ent",
                                    ".lib.stub", ".rodata.sceNid", ".rel.text", ".rel.lib"}) {
            EXPECT_NE(out.find(std::string(" ") + section + " "), std::string::npos) << section;
        }

        // Every relocation of the linked input that the PSP needs is in the module, plus the
        // tables' own pointers: gp, four table bounds, the export's table and two values, and
        // per library its name, NID table and stub table.
        fs::path linked = guest_dir() / (std::string(name) + ".dir") / "linked.elf";
        std::string input = run({TESSARA_LLVM_READELF, "-r", linked.string()}, status);
        ASSERT_EQ(status, 0);
        size_t needed = 0;
        bool counting = false;
        std::istringstream lines(input);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Relocation section", 0) == 0) {
                // Each heading switches counting on or off until the next. The import section's
                // relocations are left out because the module's tables are counted separately
                // below.
                counting = line.find(".rel.tessara.imports") == std::string::npos;
            } else if (counting && std::regex_search(line, std::regex(
                                                               "R_MIPS_(32|26|HI16|LO16) "))) {
                ++needed;
            }
        }
        std::regex stub_row("\\] \\.lib\\.stub\\s+PROGBITS\\s+\\S+\\s+\\S+\\s+([0-9a-f]{6})");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, stub_row));
        // An import library's entry takes 20 bytes, so the section size gives the number of
        // libraries.
        uint64_t libraries = std::stoull(m[1], nullptr, 16) / 20;
        EXPECT_GE(libraries, 2u);
        uint64_t psp_bytes = readelf_section_bytes(out, "LOPROC+0xA0");
        EXPECT_EQ(psp_bytes % 8, 0u);
        // A relocation takes 8 bytes. Beyond the linked input's there are 5 for gp and the table
        // bounds, 3 for the export and 3 per library; with two libraries that is needed + 14.
        EXPECT_EQ(psp_bytes / 8, needed + 5 + 3 + 3 * libraries);
    }
    int status = 0;
    std::string exec = run({TESSARA_LLVM_READELF, "-h", "-S",
                            (guest_dir() / "guest_hello_exec.elf").string()}, status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(exec.find("EXEC (Executable file)"), std::string::npos);
    // The executable is linked for a fixed address, so it must carry no PSP relocations.
    EXPECT_EQ(exec.find("LOPROC+0xA0"), std::string::npos);
}

// The loaded image of a module: its one segment, with the PSP relocations applied for `base`
// as the loader does (high halves paired with the next low half).
std::vector<uint8_t> load_image(const std::vector<uint8_t>& file, uint32_t base) {
    ElfFile elf = read_module(file);
    EXPECT_EQ(elf.segments.size(), 1u);
    const ElfSegment& s = elf.segments.at(0);
    std::vector<uint8_t> image(file.begin() + s.offset, file.begin() + s.offset + s.file_size);
    // Memory past the file's bytes, where the zero-initialised data lives, is filled with zeros.
    image.resize(s.memory_size);
    // All relocations are gathered before the first is applied, because a high half has to look
    // ahead for its low half, possibly into a later section.
    std::vector<std::pair<uint32_t, uint8_t>> relocations;
    for (const ElfSection& section : elf.sections) {
        // The section type of PSP relocations. An executable has none, so its image comes back
        // unmoved whatever the base.
        if (section.type != 0x700000A0) continue;
        for (uint64_t at = section.offset; at < uint64_t(section.offset) + section.size; at += 8) {
            uint32_t info = read_le32(file, at + 4);
            // The bytes above the type choose the segments that the offset and the value are
            // relative to; with one segment both are 0, and the code below relies on that.
            EXPECT_EQ(info >> 8, 0u) << "one segment: both bases are 0";
            relocations.push_back({read_le32(file, at), static_cast<uint8_t>(info)});
        }
    }
    auto word = [&](uint32_t at) { return read_le32(image, at); };
    auto store = [&](uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    for (size_t i = 0; i < relocations.size(); ++i) {
        auto [at, type] = relocations[i];
        EXPECT_LE(uint64_t(at) + 4, image.size());
        uint32_t w = word(at);
        // The types are those of the MIPS ABI: 2 is a whole word, 4 a jump target, 5 a high half
        // and 6 a low half.
        if (type == 2) {
            store(at, w + base);
        } else if (type == 4) {
            // A jump holds a word address in 26 bits. Field 0x100 means byte 0x400; moved to
            // 0x08804400 it is stored as 0x2201100, with the opcode bits kept.
            store(at, (w & 0xFC000000u) | (((base + (w & 0x3FFFFFF) * 4) >> 2) & 0x3FFFFFF));
        } else if (type == 5) {
            int32_t low = 0;
            for (size_t j = i + 1; j < relocations.size(); ++j) {
                if (relocations[j].second == 6) {
                    // The low half is signed, because the instruction that uses it sign-extends
                    // it. It lies later in the list, so the image still holds its unrelocated
                    // value here.
                    low = static_cast<int16_t>(word(relocations[j].first) & 0xFFFF);
                    break;
                }
            }
            uint32_t v = (w << 16) + static_cast<uint32_t>(low) + base;
            // Bit 15 is added to make up for that sign. High 0 and low 0x5000 move to 0x08809000:
            // the low half 0x9000 will count as -0x7000, so the high half must be 0x0881 and not
            // 0x0880.
            store(at, (w & 0xFFFF0000u) | (((v >> 16) + ((v >> 15) & 1)) & 0xFFFF));
        } else if (type == 6) {
            // The carry out of the low half is dropped, as the high half has already allowed for
            // it.
            store(at, (w & 0xFFFF0000u) | ((w + base) & 0xFFFF));
        } else {
            ADD_FAILURE() << "relocation type " << int(type);
        }
    }
    return image;
}

// The module moved to the load address by its relocations is byte for byte the same program
// linked there directly: every address in code, data and tables was relocated, and nothing else.
TEST(GuestModules, RelocatedModuleEqualsTheExecutable) {
    for (const char* name : {"guest_hello", "guest_arith"}) {
        SCOPED_TRACE(name);
        auto prx = read_file(guest_dir() / (std::string(name) + ".prx"));
        auto exec = read_file(guest_dir() / (std::string(name) + "_exec.elf"));
        ASSERT_FALSE(prx.empty());
        ASSERT_FALSE(exec.empty());
        std::vector<uint8_t> moved = load_image(prx, kLoadAddress);
        ElfFile exec_elf = read_module(exec);
        ASSERT_EQ(exec_elf.segments.size(), 1u);
        EXPECT_EQ(exec_elf.segments[0].virtual_address, kLoadAddress);
        // Goes through the same function so that the zero-filled tail is present in both images
        // and their sizes can match.
        std::vector<uint8_t> fixed = load_image(exec, 0);
        ASSERT_EQ(moved.size(), fixed.size());
        // The module names (guest_hello, guest_hello_exec) are the one intended difference.
        ElfFile prx_elf = read_module(prx);
        const ElfSection* info = prx_elf.find_section(".rodata.sceModuleInfo");
        ASSERT_NE(info, nullptr);
        // The name field starts 4 bytes into the module information and takes 28. The module is
        // linked at 0, so its section address is an image offset, and it fits the executable's
        // image too because the layouts are the same.
        std::fill_n(moved.begin() + info->address + 4, 28, 0);
        std::fill_n(fixed.begin() + info->address + 4, 28, 0);
        // Finding the first differing byte keeps a failure readable; comparing the vectors
        // directly would print both images.
        size_t first_difference = moved.size();
        for (size_t i = 0; i < moved.size(); ++i) {
            if (moved[i] != fixed[i]) {
                first_difference = i;
                break;
            }
        }
        EXPECT_EQ(first_difference, moved.size()) << "first difference at image offset "
                                                   << first_difference;
    }
}

// What the loader reads: the module information found through its section, and import tables
// whose NIDs are those of the imported names and whose stubs are "jr $ra; nop".
TEST(GuestModules, TablesNameTheImportsAndTheStart) {
    auto file = read_file(guest_dir() / "guest_threads.prx");
    ElfFile elf = read_module(file);
    const ElfSection* info = elf.find_section(".rodata.sceModuleInfo");
    ASSERT_NE(info, nullptr);
    std::vector<uint8_t> image = load_image(file, kLoadAddress);
    // Pointers in the tables are absolute after relocation, so the load address comes off before
    // the image is indexed.
    auto at = [&](uint32_t address) { return read_le32(image, address - kLoadAddress); };
    uint32_t mi = info->address + kLoadAddress;
    std::string name(reinterpret_cast<const char*>(&image[info->address + 4]));
    EXPECT_EQ(name, "guest_threads");
    EXPECT_GT(at(mi + 32), kLoadAddress);  // gp, relocated

    // The unnamed export: module_start and module_info by NID.
    uint32_t exports = at(mi + 36);
    EXPECT_EQ(at(mi + 40), exports + 16);
    EXPECT_EQ(at(exports), 0u);
    uint32_t values = at(exports + 12);
    // The table lists all NIDs first and then all addresses in the same order, so the two
    // addresses start 8 bytes in: the entry point, then the module information.
    EXPECT_EQ(at(values), nid_of("module_start"));
    EXPECT_EQ(at(values + 4), nid_of("module_info"));
    EXPECT_EQ(at(values + 8), elf.entry + kLoadAddress);
    EXPECT_EQ(at(values + 12), mi);

    std::set<std::string> wanted = {"sceKernelCreateThread", "sceKernelCreateSema",
                                    "sceKernelStartThread", "sceIoWrite", "sceKernelExitGame"};
    std::map<uint32_t, std::string> by_nid;
    for (const std::string& w : wanted) by_nid[nid_of(w)] = w;
    std::set<std::string> found;
    for (uint32_t e = at(mi + 44); e < at(mi + 48); e += 20) {
        uint32_t count = read_le16(image, e - kLoadAddress + 10);
        // An entry gives its own length in words, 5 x 4 = 20 bytes, which is the step of this
        // loop.
        EXPECT_EQ(image[e - kLoadAddress + 8], 5);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t nid = at(at(e + 12) + 4 * i);
            // A stub is two instructions, 8 bytes, and the i-th stub belongs to the i-th NID.
            uint32_t stub = at(e + 16) + 8 * i;
            EXPECT_EQ(at(stub), 0x03E00008u);
            EXPECT_EQ(at(stub + 4), 0u);
            // Imports outside the wanted set are passed over, so a program may import more without
            // breaking the test; a wanted one that is absent shows up in the comparison below.
            if (by_nid.count(nid)) found.insert(by_nid[nid]);
        }
    }
    EXPECT_EQ(found, wanted);
}

// The project's loader takes the module as the boot does and finds the same image, the entry
// and every import.
TEST(GuestModules, TheLoaderLoadsThem) {
    // One relocatable module and one fixed executable, so both ways through the loader are taken
    // and both have to end at the same load address.
    for (const char* name : {"guest_threads.prx", "guest_hello_exec.elf"}) {
        SCOPED_TRACE(name);
        auto file = read_file(guest_dir() / name);
        LoadedModule module;
        std::string error;
        ASSERT_TRUE(load_module(file, kLoadAddress, module, error)) << error;
        EXPECT_EQ(module.load_address, kLoadAddress);
        EXPECT_EQ(module.relocations_unsupported, 0u);
        // An executable already contains final addresses, so its reference image is built with
        // base 0.
        EXPECT_EQ(module.image, load_image(file, module.is_prx ? kLoadAddress : 0));
        ElfFile elf = read_module(file);
        EXPECT_EQ(module.entry, elf.entry + (module.is_prx ? kLoadAddress : 0));
        // The section address is an image offset in a module but absolute in an executable, so the
        // load address is taken off only for the latter.
        EXPECT_EQ(module.gp, read_le32(module.image, elf.find_section(".rodata.sceModuleInfo")
                                                         ->address + 32 -
                                                         (module.is_prx ? 0 : kLoadAddress)));
        ASSERT_EQ(module.exports.size(), 1u);
        EXPECT_EQ(module.exports[0].name, "");
        auto stubs = stub_list(module);
        EXPECT_GE(stubs.size(), 2u);
        bool exits = false;
        for (auto [address, nid] : stubs) {
            EXPECT_EQ(read_le32(module.image, address - kLoadAddress), 0x03E00008u);
            exits |= nid == nid_of("sceKernelExitGame");
        }
        EXPECT_TRUE(exits);
    }
}

// Every word of every module's code is an instruction of the Allegrex table.
TEST(GuestModules, EveryCodeWordIsAnAllegrexInstruction) {
    auto modules = module_list();
    ASSERT_FALSE(modules.empty());
    for (const std::string& path : modules) {
        SCOPED_TRACE(path);
        auto file = read_file(path);
        ASSERT_FALSE(file.empty());
        ElfFile elf = read_module(file);
        size_t words = 0;
        for (const ElfSection& s : elf.sections) {
            // Data sections hold words that need not decode, so only the executable ones are
            // looked at; the import stubs are among them.
            if (!(s.flags & kElfFlagExec)) continue;
            auto bytes = section_bytes(file, s);
            ASSERT_EQ(bytes.size(), s.size);
            for (uint32_t i = 0; i + 4 <= bytes.size(); i += 4, ++words) {
                uint32_t w = read_le32(bytes, i);
                // decode_word gives 0 for a word that matches no instruction. EXPECT lets the loop
                // go on, so one run lists every bad word with its address.
                EXPECT_NE(decode_word(w), 0) << s.name << " at 0x" << std::hex << s.address + i
                                             << ": 0x" << w;
            }
        }
        // Guards against passing without having looked at any code, for example when no section
        // carries the executable flag.
        EXPECT_GT(words, 0u);
    }
}

// The helpers' encodings decode to the instructions they are named after.
TEST(GuestModules, AllegrexHelpersEncodeTheirInstructions) {
    auto file = read_file(guest_dir() / "guest_allegrex.prx");
    ElfFile elf = read_module(file);
    std::set<std::string> seen;
    for (const ElfSection& s : elf.sections) {
        if (!(s.flags & kElfFlagExec)) continue;
        auto bytes = section_bytes(file, s);
        for (uint32_t i = 0; i + 4 <= bytes.size(); i += 4) {
            // Mnemonics are gathered over the whole module, so each instruction has to appear
            // somewhere in it, wherever the compiler placed the helper.
            seen.insert(std::string(mnemonic_of(decode_word(read_le32(bytes, i)))));
        }
    }
    for (const char* m : {"min", "max", "clz", "clo", "rotr", "rotrv", "ext", "ins", "wsbh",
                          "wsbw", "seb", "seh", "bitrev", "madd", "maddu", "msub", "msubu"}) {
        EXPECT_TRUE(seen.count(m)) << m;
    }
}

// What one disc must contain. The image and module paths are relative to the build directory, and
// extra_files are checked for presence in addition to the two files every disc needs.
struct DiscCase {
    const char* image;
    const char* disc_id;
    const char* title;
    const char* module;
    std::vector<std::string> extra_files;
};

TEST(GuestDiscs, ImagesHoldABootableGame) {
    const DiscCase cases[] = {
        {"guest/guest_hello_disc.iso", "TPRT00001", "Tessara guest test: hello",
         "guest/guest_hello_disc.prx", {"/PSP_GAME/USRDIR/DATA/GREETING.TXT"}},
        {"tessara-demo.iso", "TPRT00100", "Tessara-Port Demo", "guest/tessara_demo.prx", {}},
    };
    for (const DiscCase& c : cases) {
        SCOPED_TRACE(c.image);
        fs::path image = build_dir() / c.image;
        int status = 0;
        // An outside tool and the project's own reader each look for the same paths, so an error
        // that the image writer and the reader share would still be noticed.
        std::string listing = run({TESSARA_XORRISO, "-indev", image.string(), "-find", "/"},
                                  status);
        ASSERT_EQ(status, 0);
        std::vector<std::string> paths = {"/PSP_GAME/PARAM.SFO", "/PSP_GAME/SYSDIR/BOOT.BIN"};
        paths.insert(paths.end(), c.extra_files.begin(), c.extra_files.end());
        for (const std::string& p : paths) {
            // The quotes that xorriso prints around a path are part of the search, so a longer
            // path that merely contains this one does not count.
            EXPECT_NE(listing.find("'" + p + "'"), std::string::npos) << p;
        }

        DiscImage disc;
        std::string error;
        ASSERT_TRUE(disc.open(image, error)) << error;
        for (const std::string& p : paths) EXPECT_NE(disc.find(p), nullptr) << p;
        std::vector<uint8_t> boot;
        ASSERT_TRUE(disc.read_file(*disc.find("/PSP_GAME/SYSDIR/BOOT.BIN"), boot));
        // The boot file must be the built module byte for byte.
        EXPECT_EQ(boot, read_file(build_dir() / c.module));

        std::vector<uint8_t> sfo_bytes;
        ASSERT_TRUE(disc.read_file(*disc.find("/PSP_GAME/PARAM.SFO"), sfo_bytes));
        SfoMap sfo;
        ASSERT_TRUE(parse_sfo(sfo_bytes, sfo, error)) << error;
        auto text = [&](const char* key) {
            auto it = sfo.find(key);
            // An absent key becomes a text that equals none of the expected values, so it fails
            // with a readable message instead of dereferencing the end iterator.
            return it == sfo.end() ? std::string("<missing>") : value_as_text(it->second);
        };
        EXPECT_EQ(text("DISC_ID"), c.disc_id);
        EXPECT_EQ(text("TITLE"), c.title);
        EXPECT_EQ(text("CATEGORY"), "UG");
        EXPECT_EQ(text("BOOTABLE"), "1");
        EXPECT_EQ(text("PARENTAL_LEVEL"), "1");
        // For these keys presence is enough; their values are not checked.
        for (const char* key : {"PSP_SYSTEM_VER", "APP_VER", "DISC_VERSION", "DISC_NUMBER",
                                "DISC_TOTAL", "REGION"}) {
            EXPECT_NE(text(key), "<missing>") << key;
        }
    }
}

// A guest program built natively prints what its .expected file holds; the interpreter's
// tests compare the guest build's output with the same text.
TEST(GuestPrograms, NativeBuildsPrintTheExpectedText) {
    for (const char* name : {"hello", "arith", "allegrex", "floats", "formatting"}) {
        SCOPED_TRACE(name);
        int status = 0;
        std::string out = run({(build_dir() / (std::string("guest_native_") + name)).string()},
                              status);
        // EXPECT is used here so that the output is compared even when the program fails, which
        // shows how far it got.
        EXPECT_EQ(status, 0);
        auto expected = read_file(fs::path(TESSARA_GUEST_SOURCE_DIR) / "tests" /
                                  (std::string(name) + ".expected"));
        EXPECT_EQ(out, std::string(expected.begin(), expected.end()));
    }
}

}  // namespace
}  // namespace psp

namespace psp {
namespace {

// The attribute sits on a separate declaration because GCC does not accept it there on a
// definition. It lets the compiler check arguments against literal formats, counting the format as
// parameter 1 and the values from 2.
std::string ours(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string ours(const char* format, ...) {
    // Large enough for the longest text below: a float's integer part has at most 39 digits, and
    // no call prints more than a few of them.
    char text[512];
    va_list args;
    va_start(args, format);
    tessara_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string libc(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string libc(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The runtime's formatter agrees with the C library on what both support; floats over the
// whole range of bit patterns, so rounding, carries into the integer part and huge integer
// parts are all met.
TEST(GuestFormatter, FloatsMatchTheCLibrary) {
    uint32_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        // A fixed start value makes the sequence the same on every run, so a failing pattern can
        // be found again. The unsigned arithmetic wraps at 2^32, which is intended.
        state = state * 1664525u + 1013904223u;
        uint32_t bits = state;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        // How a NaN's sign is printed varies between C libraries, so NaN is left out here and
        // checked against literal text below. Infinities are not skipped.
        if (std::isnan(f)) continue;
        // Fractions below 2^-36 are rounded from their top bits only; 9 digits do not reach.
        double d = f;
        // ASSERT stops at the first mismatch; otherwise one fault could print thousands of lines.
        ASSERT_EQ(ours("%f", d), libc("%f", d)) << std::hex << bits;
        ASSERT_EQ(ours("%.9f", d), libc("%.9f", d)) << std::hex << bits;
        ASSERT_EQ(ours("%+12.3f|%-9.0f|%#.0f", d, d, d), libc("%+12.3f|%-9.0f|%#.0f", d, d, d))
            << std::hex << bits;
    }
    // Ties and carries: 0.5 and 2.5 print as 0 and 2 with no decimals because ties go to the even
    // digit, and 0.9999999 carries into the integer part as 1.000000.
    for (float f : {0.5f, 1.5f, 2.5f, 0.125f, 0.0625f, 1e-10f, 9.9999999e-7f, 0.9999999f}) {
        EXPECT_EQ(ours("%.0f %.1f %.2f %.6f", double(f), double(f), double(f), double(f)),
                  libc("%.0f %.1f %.2f %.6f", double(f), double(f), double(f), double(f)));
    }
    EXPECT_EQ(ours("%f %f %5f", double(INFINITY), double(-INFINITY), double(NAN)),
              "inf -inf   nan");
}

TEST(GuestFormatter, IntegersAndTextMatchTheCLibrary) {
    const char* formats[] = {"%d", "%5d", "%-5d|", "%05d", "%+d", "% d", "%.3d", "%.0d",
                             "%x", "%#X", "%o", "%#o", "%u", "%08x", "%-#10x|", "%10.4d"};
    // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
    // Zero matters for "%.0d", which prints no digit at all for it, and negative values for the
    // placing of the sign before padding zeros.
    const int values[] = {0, 1, -1, 42, -42, 2147483647, -2147483647 - 1, 65535, 8};
    for (const char* format : formats) {
        for (int v : values) {
            EXPECT_EQ(ours(format, v), libc(format, v)) << format << " " << v;
        }
    }
    for (long long v : {0ll, -1ll, 9223372036854775807ll, -9223372036854775807ll - 1}) {
        EXPECT_EQ(ours("%lld %llu %llx %20lld", v, static_cast<unsigned long long>(v),
                       static_cast<unsigned long long>(v), v),
                  libc("%lld %llu %llx %20lld", v, static_cast<unsigned long long>(v),
                       static_cast<unsigned long long>(v), v));
    }
    // A negative width given through * means left alignment, so -4 with 5 prints the digit
    // followed by three spaces.
    EXPECT_EQ(ours("[%s] [%8s] [%-8s] [%.2s] [%c] [%3c] [%%] [%*d] [%-*d]", "a", "b", "c", "def",
                   'x', 'y', -4, 5, 3, 6),
              libc("[%s] [%8s] [%-8s] [%.2s] [%c] [%3c] [%%] [%*d] [%-*d]", "a", "b", "c", "def",
                   'x', 'y', -4, 5, 3, 6));
}

TEST(GuestFormatter, TruncatesLikeSnprintf) {
    char small[6];
    // The return value is the length of the full text, 9 for "abcdef123", although only 5
    // characters and the terminating zero fit.
    EXPECT_EQ(tessara_snprintf(small, sizeof small, "%s%d", "abcdef", 123), 9);
    EXPECT_STREQ(small, "abcde");
    char one[1] = {'x'};
    // With room for one byte, only the terminating zero is written, over the 'x'.
    EXPECT_EQ(tessara_snprintf(one, sizeof one, "%d", 77), 2);
    EXPECT_EQ(one[0], 0);
    // Size 0 just measures: nothing is written, so a null buffer is allowed, and the length of
    // "-5" comes back.
    EXPECT_EQ(tessara_snprintf(nullptr, 0, "%d", -5), 2);
}

}  // namespace
}  // namespace psp

// The file-device guest programs, run by the program itself: a copy of it in a fresh folder, so
// the memory stick beside it is the test's own and can be checked from the host side afterwards.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "disc/disc_image.h"
#include "disc/iso_test_image.h"
#include "formats/crc32.h"
#include "testing/run_program.h"

namespace psp {
namespace {

namespace fs = std::filesystem;

// Must match the guest's own print format to the letter: lower-case hex, padded to eight digits,
// with the checksum started from 0. The text takes 11 bytes with its terminator.
std::string hex_crc(const std::string& bytes) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x",
                  crc32_update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0));
    return text;
}

// Each test gets its own temporary folder holding a copy of the program, its output files and its
// memory stick, so nothing carries over from one test to the next.
class GuestPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        // The program has to sit inside the temporary folder, because its default memory stick
        // lies beside it.
        test::copy_program(TESSARA_PROGRAM, program());
    }

    fs::path program() const { return temp_.path() / "tessara"; }
    fs::path stick() const { return temp_.path() / "memstick"; }
    fs::path outside() const { return temp_.path() / "outside"; }

    // Runs `tessara --hidden disc`; standard output and error go to files beside it.
    int run(const std::string& disc) {
        // The name is given without folder or extension: "guest_io_disc" becomes guest_io_disc.iso
        // in the guest folder.
        const std::string image = std::string(TESSARA_GUEST_DIR) + "/" + disc + ".iso";
        const test::ProgramRun r = test::run_program(program(), {"--hidden", image},
                                                     temp_.path() / "out.txt",
                                                     temp_.path() / "err.txt");
        // Kept as members so that a test can both compare the output and print it when the run
        // itself fails.
        out_ = r.out;
        err_ = r.err;
        return r.exit_code;
    }

    test::TempDir temp_;
    std::string out_;
    std::string err_;
};

// The expected text is built from the host's copies of the disc files, so their contents can
// change without new checksums being typed in here.
TEST_F(GuestPrograms, DiscFilesSectorsAndListings) {
    ASSERT_EQ(run("guest_io_disc"), 0) << out_ << err_;
    const fs::path files = TESSARA_IO_DISC_FILES_DIR;
    // The size appears twice in the line, as the bytes read and as the end position: S2049.BIN
    // must give "2049 bytes" and "end 2049".
    const auto read_line = [&](const std::string& path, const std::string& file) {
        const std::string bytes = test::read_text(files / file);
        return "read " + path + ": " + std::to_string(bytes.size()) + " bytes, crc " +
               hex_crc(bytes) + ", last 0, end " + std::to_string(bytes.size()) + "\n";
    };
    std::string expected;
    // The sizes sit around the 2048-byte sector: empty, one byte, one short of a sector, exactly
    // one, and one over. 70001 is 34 whole sectors and 369 bytes.
    for (const char* size : {"0", "1", "2047", "2048", "2049", "70001"}) {
        const std::string file = std::string("S") + size + ".BIN";
        expected += read_line("disc0:/PSP_GAME/USRDIR/IO/" + file, file);
    }
    // The same file under another device name and in lower case, then a path with no device at
    // all; both must reach the disc.
    expected += read_line("umd0:/psp_game/usrdir/io/s2049.bin", "S2049.BIN");
    expected += read_line("PSP_GAME/USRDIR/IO/SUB/DEEP.BIN", "DEEP.BIN");

    const std::string s2049 = test::read_text(files / "S2049.BIN");
    DiscImage disc;
    std::string error;
    ASSERT_TRUE(disc.open(std::string(TESSARA_GUEST_DIR) + "/guest_io_disc.iso", error)) << error;
    // 0x1000 bytes from 0x8000 are sectors 16 and 17 (16 * 2048 = 32768). ISO 9660 starts its
    // volume descriptors at sector 16, which is where the guest finds the CD001 mark.
    std::string sectors(0x1000, '\0');
    ASSERT_TRUE(disc.read_at(0x8000, sectors.size(), sectors.data()));
    // The length of PARAM.SFO is taken from the image itself, as this test does not fix it.
    const DiscEntry* sfo = disc.find("/PSP_GAME/PARAM.SFO");
    ASSERT_NE(sfo, nullptr);

    // The seeks on the 2049-byte file follow one another: -5 stops at 0, 20 before the end is
    // 2029, 5000 is allowed but reads 0 bytes, and 4001 back from there is 999. In the async part
    // a result can be collected once, so the second wait gives 0x80020329; 0x123456789 needs more
    // than 32 bits; and a file closed with the async call can still be read until that close is
    // collected.
    expected +=
        "[io] open disc0:/PSP_GAME/USRDIR/IO/MISSING.BIN -> 0x80010002\n"
        "open disc0:/PSP_GAME/USRDIR/IO/MISSING.BIN: 0x80010002\n"
        "[io] open disc0:/PSP_GAME/USRDIR/IO -> 0x80010002\n"
        "open disc0:/PSP_GAME/USRDIR/IO: 0x80010002\n"
        "seek to -5: 0\n"
        "seek 20 before the end: 2029\n"
        "read 100 there: 20\n"
        "crc of those: " + hex_crc(s2049.substr(2029)) + "\n"
        "read again: 0\n"
        "seek past the end: 5000\n"
        "read there: 0\n"
        "back 4001 from the current: 999\n"
        "read 10 at 999: 10, crc " + hex_crc(s2049.substr(999, 10)) + "\n"
        "write to a disc file: 0x80020323\n"
        "close: 0, again: 0x80020323\n"
        "sectors 16-17: 4096 bytes, crc " + hex_crc(sectors) + ", id CD001\n"
        "sector past the image: handle ok, read 0\n"
        "list disc0:/PSP_GAME/USRDIR/IO:\n"
        "  . 0x11ff 0x10 0\n"
        "  .. 0x11ff 0x10 0\n"
        "  S0.BIN 0x21ff 0x20 0\n"
        "  S1.BIN 0x21ff 0x20 1\n"
        "  S2047.BIN 0x21ff 0x20 2047\n"
        "  S2048.BIN 0x21ff 0x20 2048\n"
        "  S2049.BIN 0x21ff 0x20 2049\n"
        "  S70001.BIN 0x21ff 0x20 70001\n"
        "  SUB 0x11ff 0x10 2048\n"
        "list disc0:/PSP_GAME:\n"
        "  . 0x11ff 0x10 0\n"
        "  .. 0x11ff 0x10 0\n"
        "  PARAM.SFO 0x21ff 0x20 " + std::to_string(sfo->length) + "\n"
        "  SYSDIR 0x11ff 0x10 2048\n"
        "  USRDIR 0x11ff 0x10 2048\n"
        "list disc0:/NOWHERE: failed\n"
        "open async: wait 0, result is the handle: yes\n"
        "read async: 0\n"
        "wait: 0, result 2048\n"
        "wait again: 0x80020329\n"
        "seek async: 0\n"
        "poll: 0, result 0x123456789\n"
        "close async: 0\n"
        "read still works: 8\n"
        "collect the close: 0, read after it: 0x80020323\n"
        "drive stat 0x32, medium 1\n"
        "devctl free space: 0, 65536 65536 65536 512 64\n"
        "done\n";
    // The whole text is compared, so a changed order or an extra line fails as surely as a wrong
    // number.
    EXPECT_EQ(test::guest_part(out_), expected);
    EXPECT_EQ(err_, "");
    EXPECT_FALSE(fs::exists(stick())) << "reading the disc needs no memory stick";
}

TEST_F(GuestPrograms, MemoryStickFilesAndFolders) {
    // Everything the guest is to find must be in place before the program starts: a seed file, a
    // link to a file outside the stick and a link to the folder outside.
    fs::create_directories(outside());
    fs::create_directories(stick() / "PSP/SAVEDATA/PRESET");
    std::ofstream(outside() / "secret.txt") << "secret\n";
    std::ofstream(stick() / "PSP/SAVEDATA/PRESET/SEED.TXT") << "seed from the host\n";
    fs::create_symlink(outside() / "secret.txt", stick() / "PSP/SAVEDATA/PRESET/LINK.TXT");
    fs::create_symlink(outside(), stick() / "PSP/SAVEDATA/PRESET/OUT");

    ASSERT_EQ(run("guest_io_memstick"), 0) << out_ << err_;
    std::string data(3000, '\0');
    // i * 7 alone repeats every 256 bytes; adding i / 256 shifts each block, so byte 0 is 0 and
    // byte 256 is 1. Data misplaced by a whole block therefore changes the checksum.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 256);
    // The positions can be followed by hand: five bytes patched at 100 end at 105, 5 before the
    // end of 3000 is 2995, and a read of 100 there gets 5. Four appended bytes make 3004, the size
    // the listing shows for SAVE.BIN. Links cannot be opened or passed through, and the listing of
    // PRESET leaves both of them out.
    const std::string expected =
        "mkdir: 0, again: 0\n"
        "create: ok\n"
        "write: 3000\n"
        "close: 0\n"
        "reread in another case: 3000 bytes, same: yes, crc " + hex_crc(data) + "\n"
        "write to a file opened for reading: 0x80020323\n"
        "seek to 100: 100\n"
        "patch: 5\n"
        "position: 105\n"
        "seek before the start: 0\n"
        "read 8 at 0: 8\n"
        "seek 5 before the end: 2995\n"
        "read 100 there: 5\n"
        "append: 4 at 3004\n"
        "rename: 0\n"
        "[io] open ms0:/PSP/SAVEDATA/IOTEST0/DATA.BIN -> 0x80010002\n"
        "open the old name: 0x80010002\n"
        "rename it again: 0x80010002\n"
        "list ms0:/PSP/SAVEDATA/IOTEST0:\n"
        "  . 0x11ff 0x10 0\n"
        "  .. 0x11ff 0x10 0\n"
        "  NOTES.TXT 0x21ff 0x20 6\n"
        "  SAVE.BIN 0x21ff 0x20 3004\n"
        "  SUB 0x11ff 0x10 0\n"
        "list ms0:/PSP/SAVEDATA:\n"
        "  . 0x11ff 0x10 0\n"
        "  .. 0x11ff 0x10 0\n"
        "  IOTEST0 0x11ff 0x10 0\n"
        "  PRESET 0x11ff 0x10 0\n"
        "seed: 19 bytes: seed from the host\n"
        "[io] open ms0:/PSP/SAVEDATA/PRESET/LINK.TXT -> 0x80010002\n"
        "through a link to a file: 0x80010002\n"
        "[io] open ms0:/PSP/SAVEDATA/PRESET/LINK.TXT -> 0x80010002\n"
        "writing a link: 0x80010002\n"
        "[io] open ms0:/PSP/SAVEDATA/PRESET/OUT/secret.txt -> 0x80010002\n"
        "through a link to a folder: 0x80010002\n"
        "mkdir through it: 0x80010002\n"
        "list ms0:/PSP/SAVEDATA/PRESET:\n"
        "  . 0x11ff 0x10 0\n"
        "  .. 0x11ff 0x10 0\n"
        "  SEED.TXT 0x21ff 0x20 19\n"
        "ms0:/../../ESCAPE1.TXT: opened\n"
        "ms0:\\..\\..\\ESCAPE2.TXT: opened\n"
        "ms0:/C:/ESCAPE3.TXT: opened\n"
        "fatms0:/tmp/../ESCAPE4.TXT: opened\n"
        "mkdir on the disc: 0x80010002\n"
        "[io] open host0:/x -> 0x80010002\n"
        "unsupported device: 0x80010002\n"
        "to stderr: 17\n"
        "done\n";
    EXPECT_EQ(test::guest_part(out_), expected);
    // The first line comes from the refused host0: open, the second from the guest, whose 17 bytes
    // include the newline.
    EXPECT_EQ(err_, "[io] unsupported device in 'host0:/x'\nguest error line\n");

    // From the host side: the saved file as patched and appended, under its new name.
    std::string saved = data;
    // The patch overwrites bytes 100 to 104 in place and only the append adds length, giving 3004
    // bytes.
    saved.replace(100, 5, "PATCH");
    saved += "TAIL";
    const fs::path slot = stick() / "PSP/SAVEDATA/IOTEST0";
    EXPECT_EQ(test::read_text(slot / "SAVE.BIN"), saved);
    EXPECT_FALSE(fs::exists(slot / "DATA.BIN"));
    EXPECT_EQ(test::read_text(slot / "NOTES.TXT"), "notes\n");
    EXPECT_TRUE(fs::is_directory(slot / "SUB"));
    // Each file holds the path it was opened with, which ties it to its request. The ".." parts,
    // the backslashes and the "C:" lead nowhere but into the stick.
    EXPECT_EQ(test::read_text(stick() / "ESCAPE1.TXT"), "ms0:/../../ESCAPE1.TXT");
    EXPECT_EQ(test::read_text(stick() / "ESCAPE2.TXT"), "ms0:\\..\\..\\ESCAPE2.TXT");
    EXPECT_EQ(test::read_text(stick() / "ESCAPE3.TXT"), "ms0:/C:/ESCAPE3.TXT");
    // Here ".." is dropped and does not cancel "tmp", so the file lands in tmp and not in the
    // root.
    EXPECT_EQ(test::read_text(stick() / "tmp/ESCAPE4.TXT"), "fatms0:/tmp/../ESCAPE4.TXT");
    // Nothing reached past the links or out of the folder.
    EXPECT_TRUE(fs::is_symlink(stick() / "PSP/SAVEDATA/PRESET/LINK.TXT"));
    // The guest also tried to write through the file link and to make a folder through the folder
    // link; the old text and the single name show that neither got through.
    EXPECT_EQ(test::read_text(outside() / "secret.txt"), "secret\n");
    std::vector<std::string> outside_names;
    for (const auto& entry : fs::directory_iterator(outside())) {
        outside_names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(outside_names, std::vector<std::string>{"secret.txt"});
    // Beside the program only what it keeps there itself.
    const std::set<std::string> allowed{"err.txt",      "memstick", "out.txt",     "outside",
                                        "portable.txt", "tessara",  "tessara.log", "tessara.ini"};
    // Names from the set may be absent, but any other name fails, such as an ESCAPE file that
    // landed one level above the stick.
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
        EXPECT_TRUE(allowed.count(entry.path().filename().string())) << entry.path();
    }
}

}  // namespace
}  // namespace psp

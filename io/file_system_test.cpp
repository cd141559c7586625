/*
 * Drives FileSystem from outside, through guest paths and guest memory, with a small disc image
 * and a memory-stick folder set up anew for each test. The usual path is to open a guest path,
 * move bytes or entry records into guest memory at one shared buffer address, and compare them
 * with bytes rebuilt from the disc table or read back from the host. Since calls share that
 * buffer, a result has to be checked or copied before the next call overwrites it. Handles, file
 * positions and pending results also carry over from step to step, so the order of calls within a
 * test matters.
 */
#include "io/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>

#include "cpu/guest_memory.h"
#include "disc/disc_image.h"
#include "disc/iso_test_image.h"

namespace psp::hle {
namespace {

namespace fs = std::filesystem;
using test::Record;

// The root folder takes the first sector that the image writer leaves free. The sectors picked by
// hand below must not overlap it or each other.
constexpr uint32_t kRoot = test::kFirstFreeSector;
// SetUp fills 64 KiB from this guest address with 0xAA, so a byte that a call leaves alone can be
// recognised.
constexpr uint32_t kBuffer = 0x08900000;
// Holds the write and create flags and no separate read flag. The memory-stick test also reads
// through a handle opened with it.
constexpr uint32_t kReadWrite = kOpenWrite | kOpenCreate;

// The extent is a sector number and the length a byte count. The length goes into the record as
// given, so it need not match bytes that exist in the image.
Record file(std::string name, uint32_t extent, uint32_t length) {
    return Record{std::move(name), extent, length, false, 0};
}
Record dir(std::string name, uint32_t extent, uint32_t length) {
    return Record{std::move(name), extent, length, true, 0};
}

// The disc's files and where their bytes lie.
struct DiscFile {
    // As stored on the disc, with the ISO 9660 version suffix ";1". Guest paths and listings leave
    // the suffix off.
    const char* name;
    // Also the second argument of test::pattern, which lets disc_bytes rebuild the expected
    // contents without reading the image.
    uint32_t sector;
    uint32_t size;
};
// 3000 bytes fill sector 31 and part of 32, so the next file can start at 33. A larger size here
// would run into it.
constexpr DiscFile kBoot{"BOOT.BIN;1", 31, 3000};
constexpr DiscFile kData{"DATA.BIN;1", 33, 5000};
constexpr DiscFile kSfo{"PARAM.SFO;1", 30, 100};
constexpr DiscFile kDeep{"DEEP.BIN;1", 37, 20};
// Has a folder record but no bytes, so it must open and list like other files and read as empty.
constexpr DiscFile kEmpty{"EMPTY.DAT;1", 38, 0};
// Exactly one sector long, the boundary where an off-by-one in sector arithmetic would show.
constexpr DiscFile kOneSector{"SECTOR.BIN;1", 39, 2048};
// Its bytes would lie past the end of the image.
constexpr DiscFile kBroken{"BROKEN.BIN;1", 9999, 100};

// /PSP_GAME/ { SYSDIR/ {BOOT.BIN}, USRDIR/ {DATA.BIN, SUB/ {DEEP.BIN}, EMPTY.DAT, SECTOR.BIN,
// BROKEN.BIN}, PARAM.SFO }, README.TXT
std::vector<uint8_t> game_disc() {
    test::IsoWriter w;
    // kEmpty has nothing to store, and kBroken is left out because its bytes must stay beyond the
    // end of the image.
    for (const DiscFile& f : {kBoot, kData, kSfo, kDeep, kOneSector}) {
        w.put_bytes(uint64_t{f.sector} * kSectorSize, test::pattern(f.size, f.sector));
    }
    w.put_bytes(40 * uint64_t{kSectorSize}, test::pattern(10, 40));
    const auto rec = [](const DiscFile& f) { return file(f.name, f.sector, f.size); };
    // Folders are written from the deepest up, because a parent's record needs the byte length
    // that put_directory returns for the child. The first two arguments are the folder's own
    // sector and its parent's.
    const uint32_t sub = w.put_directory(22, 21, {rec(kDeep)});
    const uint32_t usrdir = w.put_directory(
        21, 19, {rec(kData), dir("SUB", 22, sub), rec(kEmpty), rec(kOneSector), rec(kBroken)});
    const uint32_t sysdir = w.put_directory(20, 19, {rec(kBoot)});
    const uint32_t game = w.put_directory(
        19, kRoot, {dir("SYSDIR", 20, sysdir), dir("USRDIR", 21, usrdir), rec(kSfo)});
    // The root names itself as its parent, as ISO 9660 requires.
    w.set_root(kRoot, w.put_directory(kRoot, kRoot,
                                      {dir("PSP_GAME", 19, game), file("README.TXT;1", 40, 10)}));
    return w.bytes();
}

// Returns a copy, so the bytes stay comparable after a later call overwrites the same guest
// buffer.
std::vector<uint8_t> guest_bytes(uint32_t address, size_t count) {
    return std::vector<uint8_t>(guest_pointer(address), guest_pointer(address) + count);
}

// Binary mode keeps line ends unchanged. Close the guest handle first, so that what was written
// has reached the host file.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies no terminating zero. The tests pass the text's length to write themselves.
void put_guest_text(uint32_t address, std::string_view text) {
    copy_to_guest(address, text.data(), text.size());
}

// An entry record decoded to host types, with two flags for the bytes that must be zero.
struct Dirent {
    uint32_t mode = 0;
    uint32_t attributes = 0;
    uint64_t size = 0;
    // Covers bytes 16 to 87, the part of the stat block after mode, attributes and size.
    bool stat_rest_zero = false;
    std::string name;
    bool name_field_zero_padded = false;
};

Dirent dirent_at(uint32_t address) {
    Dirent d;
    d.mode = read32(address);
    d.attributes = read32(address + 4);
    // The low word comes first. A size of 5 GiB + 7 is stored as 0x40000007 followed by 1.
    d.size = read32(address + 8) | uint64_t{read32(address + 12)} << 32;
    const std::vector<uint8_t> bytes = guest_bytes(address, kDirentSize);
    d.stat_rest_zero = std::all_of(bytes.begin() + 16, bytes.begin() + kDirentNameOffset,
                                   [](uint8_t b) { return b == 0; });
    const char* name = reinterpret_cast<const char*>(bytes.data() + kDirentNameOffset);
    // The search for the end stops at the field's 256 bytes, so a name without a terminator cannot
    // run on into other memory.
    d.name = std::string(name, strnlen(name, 256));
    // Starts at the terminator and runs to the end of the record, so old bytes behind a short name
    // are noticed.
    d.name_field_zero_padded = std::all_of(bytes.begin() + kDirentNameOffset + d.name.size(),
                                           bytes.end(), [](uint8_t b) { return b == 0; });
    return d;
}

// A fresh temporary folder per test, holding the disc image and the memory stick.
class Files : public ::testing::Test {
protected:
    // The order matters: guest memory must be reserved before it is filled, and the image must be
    // on the host before disc_ opens it. The ASSERT checks end the test at once if either step
    // fails.
    void SetUp() override {
        ASSERT_TRUE(reserve_guest_memory());
        std::memset(guest_pointer(kBuffer), 0xAA, 0x10000);
        image_bytes_ = game_disc();
        test::write_file(temp_.path() / "game.iso", image_bytes_);
        std::string error;
        ASSERT_TRUE(disc_.open(temp_.path() / "game.iso", error)) << error;
        files_.set_disc(&disc_);
    }

    // SetUp does not create this folder. Tests that place host files in it directly create it
    // first.
    fs::path stick() const { return temp_.path() / "memstick"; }

    std::vector<uint8_t> disc_bytes(const DiscFile& f) const {
        return test::pattern(f.size, f.sector);
    }

    // The whole file through one read; empty when the read does not return all of it.
    std::vector<uint8_t> read_whole(int32_t handle, uint32_t size) {
        // Asks for 100 bytes more than expected, so a read that runs past the end fails the count.
        // For BOOT.BIN it asks for 3100 and must get 3000.
        const int32_t got = files_.read(handle, kBuffer, size + 100);
        if (got != static_cast<int32_t>(size)) return {};
        return guest_bytes(kBuffer, size);
    }

    // The names of a listing, read through read_directory.
    std::vector<std::string> names(std::string_view path) {
        const int32_t handle = files_.open_directory(path);
        // A name that no listing contains, so a failed open cannot pass for an empty folder.
        if (handle < 0) return {"<error>"};
        std::vector<std::string> result;
        while (files_.read_directory(handle, kBuffer) == 1) result.push_back(dirent_at(kBuffer).name);
        EXPECT_EQ(files_.close(handle), 0);
        return result;
    }

    // Declaration order matters: files_ is built from the path of temp_, and it holds a pointer to
    // disc_, which must therefore be destroyed after it.
    test::TempDir temp_;
    DiscImage disc_;
    std::vector<uint8_t> image_bytes_;
    FileSystem files_{temp_.path() / "memstick"};
};

TEST_F(Files, EveryNameOfTheDiscOpensTheSameFile) {
    // Covers the disc's device names, mixed case, a missing slash after the device, and paths with
    // no device at all, which mean the disc.
    for (const char* path : {"UMD0:/PSP_GAME/SYSDIR/BOOT.BIN", "disc0:/psp_game/sysdir/boot.bin",
                             "isofs:/PSP_GAME/SYSDIR/BOOT.BIN", "umd1:PSP_GAME/SYSDIR/Boot.Bin",
                             "umd:/PSP_GAME/SYSDIR/BOOT.BIN", "PSP_GAME/SYSDIR/BOOT.BIN",
                             "/PSP_GAME/SYSDIR/BOOT.BIN"}) {
        const int32_t handle = files_.open(path, 0);
        ASSERT_GE(handle, 3) << path;
        EXPECT_EQ(read_whole(handle, kBoot.size), disc_bytes(kBoot)) << path;
        const OpenFile* record = files_.find(handle);
        EXPECT_TRUE(record->on_disc);
        EXPECT_EQ(record->disc_offset, uint64_t{kBoot.sector} * 2048);
        // The record keeps the spelling the game used, not the name found on the disc.
        EXPECT_EQ(record->path, path);
    }
}

TEST_F(Files, DiscFilesOfSeveralSizes) {
    const std::pair<const char*, DiscFile> cases[] = {
        {"disc0:/PSP_GAME/USRDIR/DATA.BIN", kData},
        {"disc0:/PSP_GAME/PARAM.SFO", kSfo},
        {"disc0:/PSP_GAME/USRDIR/SUB/DEEP.BIN", kDeep},
        {"disc0:/PSP_GAME/USRDIR/SECTOR.BIN", kOneSector},
        {"disc0:/PSP_GAME/USRDIR/EMPTY.DAT", kEmpty},
    };
    for (const auto& [path, f] : cases) {
        const int32_t handle = files_.open(path, 0);
        ASSERT_GE(handle, 3) << path;
        EXPECT_EQ(read_whole(handle, f.size), disc_bytes(f)) << path;
        // The first read left the position at the end, where a further read gives 0 and not an
        // error.
        EXPECT_EQ(files_.read(handle, kBuffer, 1), 0) << path;
    }
}

TEST_F(Files, RawSectorsNeedNoFile) {
    const int32_t handle = files_.open("disc0:/sce_lbn0x10_size0x800", 0);
    ASSERT_GE(handle, 3);
    // The number after lbn is a sector and the one after size a byte count: 0x10 * 2048 = 0x8000.
    EXPECT_EQ(files_.find(handle)->disc_offset, 0x8000u);
    EXPECT_EQ(files_.find(handle)->size, 0x800u);
    const std::vector<uint8_t> sector(image_bytes_.begin() + 0x8000, image_bytes_.begin() + 0x8800);
    EXPECT_EQ(read_whole(handle, 0x800), sector);
    // Upper case and the other drive names work too; a sector range can cover any file.
    const int32_t boot = files_.open("UMD0:/SCE_LBN0x1F_SIZE0xBB8", 0);
    // 0x1F is sector 31 and 0xBB8 is 3000, which is where BOOT.BIN lies, so both ways of opening
    // must give the same bytes.
    EXPECT_EQ(read_whole(boot, kBoot.size), disc_bytes(kBoot));
}

TEST_F(Files, ReadsStopAtTheEndOfTheFile) {
    const int32_t handle = files_.open("disc0:/PSP_GAME/USRDIR/DATA.BIN", 0);
    // Moves to 4980 of 5000, so 20 of the 100 bytes asked for remain.
    EXPECT_EQ(files_.seek(handle, kData.size - 20, 0), kData.size - 20);
    EXPECT_EQ(files_.read(handle, kBuffer, 100), 20);
    const std::vector<uint8_t> all = disc_bytes(kData);
    EXPECT_EQ(guest_bytes(kBuffer, 20), std::vector<uint8_t>(all.end() - 20, all.end()));
    // The byte after the 20 still holds the fill value: a short read leaves the rest of the buffer
    // alone.
    EXPECT_EQ(read8(kBuffer + 20), 0xAA);
    EXPECT_EQ(files_.read(handle, kBuffer, 100), 0);
}

TEST_F(Files, DiscSeeks) {
    const int32_t handle = files_.open("disc0:/PSP_GAME/USRDIR/DATA.BIN", 0);
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Step {
        int64_t offset;
        uint32_t whence;
        int64_t position;
    };
    // Each step starts from the position the one before it left. Whence 1 adds to that position,
    // so 100 + 50 gives 150, and whence 2 counts from the size, so 5000 - 10 gives 4990. In the
    // last step the largest value plus the smallest is -1, which becomes 0.
    const Step steps[] = {
        {-5, 0, 0},          // before the start: 0
        {100, 0, 100},       {50, 1, 150},   {-1000, 1, 0},
        {-10, 2, 4990},      {100, 2, 5100},  // past the end is allowed
        {7, 9, 7},           // any other whence counts from the start
        {kMax, 0, kMax},     {1, 1, kMax},    // no wrap-around
        {std::numeric_limits<int64_t>::min(), 1, 0},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(files_.seek(handle, s.offset, s.whence), s.position) << s.offset << "/" << s.whence;
    }
    files_.seek(handle, 5100, 0);
    // Position 5100 lies past the end, so nothing is read, and the handle still works after
    // seeking back.
    EXPECT_EQ(files_.read(handle, kBuffer, 10), 0);
    files_.seek(handle, 4000, 0);
    EXPECT_EQ(files_.read(handle, kBuffer, 10), 10);
    const std::vector<uint8_t> all = disc_bytes(kData);
    EXPECT_EQ(guest_bytes(kBuffer, 10), std::vector<uint8_t>(all.begin() + 4000, all.begin() + 4010));
}

TEST_F(Files, ReadsThatWouldLeaveTheImageReturnZeroAndKeepThePosition) {
    for (const char* path : {"disc0:/PSP_GAME/USRDIR/BROKEN.BIN", "disc0:/sce_lbn0xffffffff_size0x10",
                             "disc0:/sce_lbn0x0_size0xffffffff"}) {
        const int32_t handle = files_.open(path, 0);
        ASSERT_GE(handle, 3) << path;
        // The last path starts at sector 0, where reads would succeed. Moving to 8 bytes before
        // the image's end makes the 16-byte read cross it. The other two already start outside.
        if (files_.find(handle)->disc_offset == 0) files_.seek(handle, image_bytes_.size() - 8, 0);
        const uint64_t before = files_.find(handle)->position;
        // All or nothing: even where 8 of the 16 bytes exist, the read returns 0.
        EXPECT_EQ(files_.read(handle, kBuffer, 16), 0) << path;
        EXPECT_EQ(files_.find(handle)->position, before) << path;
    }
}

TEST_F(Files, DiscFilesAreReadOnly) {
    // Write, create and truncate flags do not stop a disc file from opening. The refusal comes at
    // the write, and the contents stay whole.
    const int32_t handle = files_.open("disc0:/PSP_GAME/PARAM.SFO", kReadWrite | kOpenTruncate);
    ASSERT_GE(handle, 3);
    EXPECT_EQ(files_.write(handle, kBuffer, 4), kIoBadHandle);
    EXPECT_EQ(read_whole(handle, kSfo.size), disc_bytes(kSfo));
}

TEST_F(Files, WhatIsNotADiscFileDoesNotOpen) {
    // Folders, a file name with a trailing slash, a doubled slash and the empty path all fail to
    // open.
    for (const char* path : {"disc0:/PSP_GAME", "disc0:/PSP_GAME/", "disc0:/", "disc0:",
                             "disc0:/MISSING.BIN", "disc0:/PSP_GAME/SYSDIR/BOOT.BIN/",
                             "disc0:/PSP_GAME//SYSDIR/BOOT.BIN", ""}) {
        EXPECT_EQ(files_.open(path, 0), kIoNotFound) << path;
    }
}

TEST_F(Files, WithoutADiscNothingOnItOpens) {
    files_.set_disc(nullptr);
    EXPECT_EQ(files_.open("disc0:/PSP_GAME/PARAM.SFO", 0), kIoNotFound);
    // A raw sector path needs no file record, but it still needs a disc.
    EXPECT_EQ(files_.open("disc0:/sce_lbn0x10_size0x800", 0), kIoNotFound);
    EXPECT_EQ(files_.open_directory("disc0:/"), kIoNotFound);
}

TEST_F(Files, HandlesStartAtThreeAndAreNeverReused) {
    const int32_t first = files_.open("disc0:/PSP_GAME/PARAM.SFO", 0);
    EXPECT_EQ(first, 3);
    // A failed open uses up no handle, so the listing after it gets 4. Files and listings draw
    // from the same count.
    EXPECT_EQ(files_.open("disc0:/missing", 0), kIoNotFound);
    EXPECT_EQ(files_.open_directory("disc0:/"), 4);
    EXPECT_EQ(files_.close(first), 0);
    // Handle 3 is free by now, yet the count goes on to 5, so an old handle the game still holds
    // cannot reach a newer file.
    EXPECT_EQ(files_.open("disc0:/PSP_GAME/PARAM.SFO", 0), 5);
    EXPECT_EQ(files_.open("ms0:/new.txt", kReadWrite), 6);
    EXPECT_EQ(files_.find(first), nullptr);
}

TEST_F(Files, LogLines) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Succeeds without a log line because verbose is off, but takes handle 3. That is why the
    // verbose lines below show 4 and 5.
    files_.open("disc0:/PSP_GAME/PARAM.SFO", 0);
    files_.open("disc0:/missing", 0);
    files_.open("host0:/x", 0);
    files_.open("ms0:/nothing", 0, true);
    files_.set_verbose(true);
    files_.open("disc0:/PSP_GAME/PARAM.SFO", 0);
    files_.open("disc0:/PSP_GAME/PARAM.SFO", 0, true);
    // An unsupported device is reported on stderr as well as in the usual failure line on stdout.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[io] unsupported device in 'host0:/x'\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[io] open disc0:/missing -> 0x80010002\n"
              "[io] open host0:/x -> 0x80010002\n"
              "[io] open async ms0:/nothing -> 0x80010002\n"
              "[io] open disc0:/PSP_GAME/PARAM.SFO -> 0x00000004\n"
              "[io] open async disc0:/PSP_GAME/PARAM.SFO -> 0x00000005\n");
}

TEST_F(Files, ReadAsyncIsCollectedOnce) {
    const int32_t handle = files_.open("disc0:/PSP_GAME/PARAM.SFO", 0);
    EXPECT_EQ(files_.collect(handle).status, kIoNoAsync);
    // Returns 0 for "started", not a byte count. The data is already in guest memory before the
    // result is collected.
    EXPECT_EQ(files_.read_async(handle, kBuffer, 1000), 0);
    EXPECT_EQ(guest_bytes(kBuffer, kSfo.size), disc_bytes(kSfo));
    const AsyncCollect collected = files_.collect(handle);
    EXPECT_EQ(collected.status, 0);
    // The count is cut to the file's 100 bytes although 1000 were asked for.
    EXPECT_EQ(collected.result, kSfo.size);
    EXPECT_EQ(files_.collect(handle).status, kIoNoAsync);
    // A second call before collecting replaces the result.
    files_.seek_async(handle, 5, 0);
    files_.read_async(handle, kBuffer, 10);
    // The seek left 5 pending and the read replaced it with 10, so one result is kept per handle,
    // not a queue.
    EXPECT_EQ(files_.collect(handle).result, 10);
}

TEST_F(Files, SeekAsyncKeepsAllSixtyFourBits) {
    const int32_t handle = files_.open("disc0:/PSP_GAME/PARAM.SFO", 0);
    // The value needs 33 bits. Kept in 32, it would come back as 0x23456789. It also lies far past
    // the end of this file, which a seek allows.
    EXPECT_EQ(files_.seek_async(handle, int64_t{0x123456789}, 0), 0);
    EXPECT_EQ(files_.collect(handle).result, int64_t{0x123456789});
}

TEST_F(Files, OpenAsyncLeavesTheHandlePending) {
    const int32_t handle = files_.open("disc0:/PSP_GAME/PARAM.SFO", 0, true);
    const AsyncCollect collected = files_.collect(handle);
    EXPECT_EQ(collected.status, 0);
    // The pending result of an asynchronous open is the handle itself.
    EXPECT_EQ(collected.result, handle);
}

TEST_F(Files, CloseAsyncKeepsTheHandleUntilCollected) {
    const int32_t handle = files_.open("disc0:/PSP_GAME/PARAM.SFO", 0);
    EXPECT_EQ(files_.close_async(handle), 0);
    // A plain read works while the close is pending and does not clear it.
    EXPECT_EQ(files_.read(handle, kBuffer, 10), 10);
    // The read's result replaced the close's; collecting still closes.
    files_.read_async(handle, kBuffer, 10);
    const AsyncCollect collected = files_.collect(handle);
    EXPECT_EQ(collected.status, 0);
    EXPECT_EQ(collected.result, 10);
    // The entry goes away during collect, so the same handle is unknown from here on.
    EXPECT_EQ(files_.find(handle), nullptr);
    EXPECT_EQ(files_.collect(handle).status, kIoBadHandle);
    EXPECT_EQ(files_.read(handle, kBuffer, 10), kIoBadHandle);
}

TEST_F(Files, DiscListingsHoldOnlyTheFolderItself) {
    using Names = std::vector<std::string>;
    // Entries follow the dots in the order of the disc's records, not sorted, and the contents of
    // subfolders stay out.
    EXPECT_EQ(names("disc0:/PSP_GAME"), (Names{".", "..", "SYSDIR", "USRDIR", "PARAM.SFO"}));
    EXPECT_EQ(names("umd0:/psp_game/"), names("disc0:/PSP_GAME"));
    EXPECT_EQ(names("disc0:/"), (Names{".", "..", "PSP_GAME", "README.TXT"}));
    // The bare device name lists the root, although open refuses it as a file.
    EXPECT_EQ(names("disc0:"), names("disc0:/"));
    EXPECT_EQ(names("disc0:/PSP_GAME/USRDIR/SUB"), (Names{".", "..", "DEEP.BIN"}));
    EXPECT_EQ(names("PSP_GAME/SYSDIR"), (Names{".", "..", "BOOT.BIN"}));
    for (const char* path : {"disc0:/MISSING", "disc0:/PSP_GAME/PARAM.SFO", "host0:/", "flash0:/"}) {
        EXPECT_EQ(files_.open_directory(path), kIoNotFound) << path;
    }
}

TEST_F(Files, EntryRecords) {
    const int32_t handle = files_.open_directory("disc0:/PSP_GAME/USRDIR");
    struct Expected {
        const char* name;
        uint32_t mode;
        uint32_t attributes;
        uint64_t size;
    };
    // The dots report size 0, while SUB reports the 2048 bytes of its own folder data. BROKEN.BIN
    // is listed with its recorded size, because a listing does not touch the file's bytes.
    const Expected expected[] = {
        {".", 0x11FF, 0x10, 0},          {"..", 0x11FF, 0x10, 0},
        {"DATA.BIN", 0x21FF, 0x20, 5000}, {"SUB", 0x11FF, 0x10, 2048},
        {"EMPTY.DAT", 0x21FF, 0x20, 0},  {"SECTOR.BIN", 0x21FF, 0x20, 2048},
        {"BROKEN.BIN", 0x21FF, 0x20, 100},
    };
    for (const Expected& e : expected) {
        // Refilled before each entry, so that zeros left by the previous record cannot hide a
        // missing write. The 4 extra bytes guard the space behind the record.
        std::memset(guest_pointer(kBuffer), 0xAA, kDirentSize + 4);
        ASSERT_EQ(files_.read_directory(handle, kBuffer), 1) << e.name;
        const Dirent d = dirent_at(kBuffer);
        EXPECT_EQ(d.name, e.name);
        EXPECT_EQ(d.mode, e.mode) << e.name;
        EXPECT_EQ(d.attributes, e.attributes) << e.name;
        EXPECT_EQ(d.size, e.size) << e.name;
        EXPECT_TRUE(d.stat_rest_zero) << e.name;
        EXPECT_TRUE(d.name_field_zero_padded) << e.name;
        EXPECT_EQ(read8(kBuffer + kDirentSize), 0xAA) << "wrote past the record";
    }
    EXPECT_EQ(files_.read_directory(handle, kBuffer), 0);
    // The end is lasting: asking again gives 0 once more.
    EXPECT_EQ(files_.read_directory(handle, kBuffer), 0);
}

TEST_F(Files, MemstickWriteRereadSeekAndRename) {
    // The folders of this path do not exist in the stick yet, so opening with the create flag has
    // to make them too.
    const int32_t handle = files_.open("ms0:/PSP/SAVEDATA/TEST0/DATA.BIN", kReadWrite);
    ASSERT_GE(handle, 3);
    put_guest_text(kBuffer, "hello, stick");
    EXPECT_EQ(files_.write(handle, kBuffer, 12), 12);
    EXPECT_EQ(files_.seek(handle, 0, 1), 12);
    EXPECT_EQ(files_.seek(handle, 7, 0), 7);
    // Five bytes remain from position 7 of 12. They go to kBuffer + 100 so that the original text
    // stays in place for the comparison.
    EXPECT_EQ(files_.read(handle, kBuffer + 100, 100), 5);
    EXPECT_EQ(guest_bytes(kBuffer + 100, 5), guest_bytes(kBuffer + 7, 5));
    EXPECT_EQ(files_.seek(handle, -5, 2), 7);
    put_guest_text(kBuffer, "STICK!");
    // Overwrites the five letters from position 7 and adds one, so the file grows from 12 to 13
    // bytes. The seek 100 past the end therefore gives 113.
    EXPECT_EQ(files_.write(handle, kBuffer, 6), 6);
    // Before the start becomes the start, as on the disc; past the end reads nothing.
    EXPECT_EQ(files_.seek(handle, -100, 1), 0);
    EXPECT_EQ(files_.seek(handle, 100, 2), 113);
    EXPECT_EQ(files_.read(handle, kBuffer, 10), 0);
    EXPECT_EQ(files_.close(handle), 0);
    EXPECT_EQ(file_text(stick() / "PSP/SAVEDATA/TEST0/DATA.BIN"), "hello, STICK!");

    EXPECT_EQ(files_.rename("ms0:/PSP/SAVEDATA/TEST0/DATA.BIN", "ms0:/PSP/SAVEDATA/TEST0/OLD.BIN"), 0);
    EXPECT_EQ(file_text(stick() / "PSP/SAVEDATA/TEST0/OLD.BIN"), "hello, STICK!");
    EXPECT_FALSE(fs::exists(stick() / "PSP/SAVEDATA/TEST0/DATA.BIN"));
    // The old name is gone after the first rename, so a second one finds nothing to move.
    EXPECT_EQ(files_.rename("ms0:/PSP/SAVEDATA/TEST0/DATA.BIN", "ms0:/x"), kIoNotFound);
    // The devices of a rename are not looked at.
    EXPECT_EQ(files_.rename("disc0:/PSP/SAVEDATA/TEST0/OLD.BIN", "/renamed.bin"), 0);
    EXPECT_TRUE(fs::is_regular_file(stick() / "renamed.bin"));

    // The second device name and different case reach the same host file. Without the write flag,
    // the write below is refused.
    const int32_t reader = files_.open("fatms0:/RENAMED.BIN", 0);
    const std::string expected = "hello, STICK!";
    EXPECT_EQ(read_whole(reader, 13), std::vector<uint8_t>(expected.begin(), expected.end()));
    EXPECT_EQ(files_.write(reader, kBuffer, 1), kIoBadHandle);
}

TEST_F(Files, MemstickOpenFlags) {
    EXPECT_EQ(files_.open("ms0:/missing.txt", 0), kIoNotFound);
    // The write flag alone does not create a missing file.
    EXPECT_EQ(files_.open("ms0:/missing.txt", kOpenWrite), kIoNotFound);
    const int32_t handle = files_.open("ms0:/log.txt", kOpenCreate | kOpenWrite);
    put_guest_text(kBuffer, "one");
    files_.write(handle, kBuffer, 3);
    files_.close(handle);
    const int32_t appender = files_.open("ms0:/LOG.TXT", kOpenWrite | kOpenAppend);
    put_guest_text(kBuffer, "two");
    // No seek comes first: the append flag places the bytes after "one".
    files_.write(appender, kBuffer, 3);
    files_.close(appender);
    EXPECT_EQ(file_text(stick() / "log.txt"), "onetwo");
    // Opening with truncate empties the file by itself, with no write needed.
    files_.close(files_.open("ms0:/log.txt", kOpenWrite | kOpenTruncate));
    EXPECT_EQ(file_text(stick() / "log.txt"), "");
    EXPECT_EQ(files_.open("ms0:/", kReadWrite), kIoNotFound);
}

TEST_F(Files, MemstickListingsAreSortedAfterTheDots) {
    fs::create_directories(stick() / "PSP/SAVEDATA/B");
    fs::create_directories(stick() / "PSP/SAVEDATA/a");
    test::write_file(stick() / "PSP/SAVEDATA/C.BIN", test::pattern(77, 1));
    using Names = std::vector<std::string>;
    // Sorted by byte value with folders and files mixed, so upper-case "C.BIN" comes before
    // lower-case "a".
    EXPECT_EQ(names("ms0:/PSP/SAVEDATA"), (Names{".", "..", "B", "C.BIN", "a"}));
    EXPECT_EQ(names("fatms0:/psp/savedata/"), names("ms0:/PSP/SAVEDATA"));
    EXPECT_EQ(files_.open_directory("ms0:/PSP/SAVEDATA/C.BIN"), kIoNotFound);
    EXPECT_EQ(files_.open_directory("ms0:/nowhere"), kIoNotFound);
    const int32_t handle = files_.open_directory("ms0:/PSP/SAVEDATA");
    // The fourth entry, after the two dots and B, is the record left in the buffer.
    for (int i = 0; i < 4; ++i) files_.read_directory(handle, kBuffer);
    EXPECT_EQ(dirent_at(kBuffer).name, "C.BIN");
    EXPECT_EQ(dirent_at(kBuffer).size, 77u);
    EXPECT_EQ(dirent_at(kBuffer).mode, 0x21FFu);
}

TEST_F(Files, EntrySizeKeepsAllSixtyFourBits) {
    fs::create_directories(stick());
    // If the high word were lost, the size would read as 1 GiB + 7.
    constexpr uint64_t kSize = (uint64_t{5} << 30) + 7;  // sparse, so it takes no room
    std::ofstream(stick() / "big.bin").close();
    fs::resize_file(stick() / "big.bin", kSize);
    const int32_t handle = files_.open_directory("ms0:/");
    for (int i = 0; i < 3; ++i) files_.read_directory(handle, kBuffer);
    EXPECT_EQ(dirent_at(kBuffer).name, "big.bin");
    EXPECT_EQ(dirent_at(kBuffer).size, kSize);
}

TEST_F(Files, LongestHostNameIsKeptWhole) {
    // With 255 characters the name fills its 256-byte field up to the last byte, which must remain
    // the terminating zero.
    const std::string name(255, 'x');
    fs::create_directories(stick());
    test::write_file(stick() / name, {});
    const int32_t handle = files_.open_directory("ms0:/");
    for (int i = 0; i < 3; ++i) files_.read_directory(handle, kBuffer);
    EXPECT_EQ(dirent_at(kBuffer).name, name);
    EXPECT_EQ(read8(kBuffer + kDirentSize - 1), 0);
}

TEST_F(Files, MakeDirectoryOnlyOnTheMemoryStick) {
    // The missing parent folders are created along with the last one.
    EXPECT_EQ(files_.make_directory("ms0:/PSP/SAVEDATA/NEW"), 0);
    EXPECT_TRUE(fs::is_directory(stick() / "PSP/SAVEDATA/NEW"));
    // A folder that already exists, here found under other case, counts as success.
    EXPECT_EQ(files_.make_directory("fatms0:/psp/savedata/new"), 0);
    EXPECT_EQ(files_.make_directory("disc0:/NEW"), kIoNotFound);
    EXPECT_EQ(files_.make_directory("host0:/NEW"), kIoNotFound);
    // A path without a device means the disc, where no folder can be made.
    EXPECT_EQ(files_.make_directory("/NEW"), kIoNotFound);
    fs::create_directories(stick());
    test::write_file(stick() / "file", {});
    // A plain file already has the name, so no folder can take it.
    EXPECT_EQ(files_.make_directory("ms0:/file"), kIoNotFound);
}

TEST_F(Files, StandardStreams) {
    put_guest_text(kBuffer, "out\n");
    // The embedded zero shows that a stream write goes by the given length and does not stop at a
    // terminator.
    put_guest_text(kBuffer + 16, std::string_view("er\0r", 4));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(files_.write(1, kBuffer, 4), 4);
    EXPECT_EQ(files_.write(2, kBuffer + 16, 4), 4);
    // With zero bytes to write, address 0 is not looked at, so it causes no guest fault.
    EXPECT_EQ(files_.write(1, 0, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("er\0r", 4));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "out\n");
    // Not files of the table.
    EXPECT_EQ(files_.read(1, kBuffer, 4), kIoBadHandle);
    EXPECT_EQ(files_.close(2), kIoBadHandle);
}

// Every error code of the file functions, each for every reason it stands for.
TEST_F(Files, ErrorCodes) {
    const int32_t disc_file = files_.open("disc0:/PSP_GAME/PARAM.SFO", 0);
    const int32_t listing = files_.open_directory("disc0:/");
    // Closed by collecting, so this handle stands for one that was valid and no longer is.
    const int32_t collected = files_.open("disc0:/PSP_GAME/PARAM.SFO", 0);
    files_.close_async(collected);
    files_.collect(collected);
    struct Case {
        const char* what;
        // Widened to 64 bits so that seek fits in the same table. The 32-bit codes are negative
        // and keep their value by sign extension.
        std::function<int64_t()> call;
        int64_t code;
    };
    const Case cases[] = {
        {"open missing", [&] { return files_.open("disc0:/nope", 0); }, kIoNotFound},
        {"open folder", [&] { return files_.open("disc0:/PSP_GAME/", 0); }, kIoNotFound},
        {"open unsupported", [&] { return files_.open("flash0:/x", 0); }, kIoNotFound},
        {"open stick missing", [&] { return files_.open("ms0:/nope", kOpenWrite); }, kIoNotFound},
        {"open dir missing", [&] { return files_.open_directory("ms0:/nope"); }, kIoNotFound},
        {"mkdir other device", [&] { return files_.make_directory("disc0:/x"); }, kIoNotFound},
        {"rename missing", [&] { return files_.rename("ms0:/nope", "ms0:/x"); }, kIoNotFound},
        {"close unknown", [&] { return files_.close(999); }, kIoBadHandle},
        {"close collected", [&] { return files_.close(collected); }, kIoBadHandle},
        {"close async unknown", [&] { return files_.close_async(0); }, kIoBadHandle},
        {"read unknown", [&] { return files_.read(-1, kBuffer, 1); }, kIoBadHandle},
        {"read listing", [&] { return files_.read(listing, kBuffer, 1); }, kIoBadHandle},
        {"read async unknown", [&] { return files_.read_async(999, kBuffer, 1); }, kIoBadHandle},
        {"write disc", [&] { return files_.write(disc_file, kBuffer, 1); }, kIoBadHandle},
        {"write listing", [&] { return files_.write(listing, kBuffer, 1); }, kIoBadHandle},
        {"write unknown", [&] { return files_.write(0, kBuffer, 1); }, kIoBadHandle},
        {"seek unknown", [&] { return files_.seek(999, 0, 0); }, int64_t{kIoBadHandle}},
        {"seek listing", [&] { return files_.seek(listing, 0, 0); }, int64_t{kIoBadHandle}},
        {"seek async unknown", [&] { return files_.seek_async(999, 0, 0); }, kIoBadHandle},
        {"dread unknown", [&] { return files_.read_directory(999, kBuffer); }, kIoBadHandle},
        {"dread file", [&] { return files_.read_directory(disc_file, kBuffer); }, kIoBadHandle},
        {"collect unknown", [&] { return files_.collect(999).status; }, kIoBadHandle},
        {"collect nothing", [&] { return files_.collect(disc_file).status; }, kIoNoAsync},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.code) << c.what;
    // The table compares against the constants themselves, so these checks pin the numbers the
    // game sees.
    EXPECT_EQ(kIoNotFound, static_cast<int32_t>(0x80010002u));
    EXPECT_EQ(kIoBadHandle, static_cast<int32_t>(0x80020323u));
    EXPECT_EQ(kIoNoAsync, static_cast<int32_t>(0x80020329u));
}

// Guest buffers outside guest memory are the fatal guest fault, checked before any byte moves.
TEST_F(Files, BadBuffersAreTheFatalGuestFault) {
    // In this style each death check starts the test program again and reruns this test up to that
    // check, so the opens above also happen in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int32_t disc_file = files_.open("disc0:/PSP_GAME/PARAM.SFO", 0);
    const int32_t stick_file = files_.open("ms0:/f.bin", kReadWrite);
    const int32_t listing = files_.open_directory("disc0:/");
    EXPECT_DEATH(files_.read(disc_file, 0, 10), "invalid guest address 0x00000000");
    // The first 16 bytes would fit, and the message names the first address that does not:
    // 0x0BFFFFF0 + 16 = 0x0C000000.
    EXPECT_DEATH(files_.read(disc_file, 0x0BFFFFF0, 100), "invalid guest address 0x0C000000");
    EXPECT_DEATH(files_.write(stick_file, 0x0A000000 + 0x2000000, 1), "invalid guest address");
    EXPECT_DEATH(files_.write(1, 0x04200000, 1), "invalid guest address 0x04200000");
    // From here 256 bytes are left, fewer than the 344 of an entry record.
    EXPECT_DEATH(files_.read_directory(listing, 0x0BFFFF00), "invalid guest address 0x0C000000");
    // Nothing to move touches nothing: a read at the end, or of zero bytes.
    EXPECT_EQ(files_.read(disc_file, 0, 0), 0);
    files_.seek(disc_file, 0, 2);
    EXPECT_EQ(files_.read(disc_file, 0, 10), 0);
    // The file was just created and is still empty, so its start is also its end.
    EXPECT_EQ(files_.read(stick_file, 0, 10), 0);
}

}  // namespace
}  // namespace psp::hle

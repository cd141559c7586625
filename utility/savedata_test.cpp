// The save-data requests through the gate, each on a fresh memory stick, checked from the host
// side and by loading again.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "utility/savedata_test_support.h"

namespace psp::hle {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

constexpr uint32_t kLoad = 0, kSave = 1, kListLoad = 4, kListSave = 5, kListDelete = 6,
                   kDelete = 10, kSizes = 8, kList = 11, kFiles = 12, kDeleteData = 19;

std::string pattern(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * seed + i / 251);
    return bytes;
}

void set_times(const fs::path& path, int64_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

using Savedata = SavedataTest;

TEST_F(Savedata, SaveWritesTheFolderAndLoadReadsItBack) {
    make_block("ULUS01234", "SLOT1");
    put_text(kBlock + save_block::kFileName, "GAME.BIN");
    const std::string data = pattern(3000, 7);
    set_data(data);
    set_sfo_fields("Tessara", "Chapter 2", "Level 5\nTime 1:23", 3);
    const std::string icon = "icon bytes";
    put_bytes(kData + 0x8000, icon);
    set_field(kMediaFiles[0].offset, kData + 0x8000);
    set_field(kMediaFiles[0].offset + 4, 64);
    set_field(kMediaFiles[0].offset + 8, static_cast<uint32_t>(icon.size()));

    ASSERT_EQ(run_mode(kSave), 0u);
    EXPECT_EQ(last_output(),
              "[savedata] mode 1 (ULUS01234 / SLOT1 / GAME.BIN, 3000 bytes) -> 0x00000000\n");

    const fs::path folder = saves() / "ULUS01234SLOT1";
    EXPECT_EQ(file_text(folder / "GAME.BIN"), data);
    EXPECT_EQ(file_text(folder / "ICON0.PNG"), icon);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"GAME.BIN", "ICON0.PNG", "PARAM.SFO"}));

    const SfoMap sfo = read_sfo_file(folder / "PARAM.SFO");
    EXPECT_EQ(sfo_string(sfo, "CATEGORY"), "MS");
    EXPECT_EQ(sfo_string(sfo, "TITLE"), "Tessara");
    EXPECT_EQ(sfo_string(sfo, "SAVEDATA_TITLE"), "Chapter 2");
    EXPECT_EQ(sfo_string(sfo, "SAVEDATA_DETAIL"), "Level 5\nTime 1:23");
    EXPECT_EQ(sfo_string(sfo, "SAVEDATA_DIRECTORY"), "ULUS01234SLOT1");
    EXPECT_EQ(sfo_string(sfo, "SAVEDATA_FILE_LIST"), "GAME.BIN");
    EXPECT_EQ(sfo_string(sfo, "SAVEDATA_PARAMS"), "");
    EXPECT_EQ(std::get<uint32_t>(sfo.at("PARENTAL_LEVEL")), 3u);

    // A fresh block loads it all again.
    make_block("ULUS01234", "SLOT1");
    put_text(kBlock + save_block::kFileName, "GAME.BIN");
    set_field(save_block::kDataBuffer, kData + 0x10000);
    set_field(save_block::kDataBufferSize, 4096);
    set_field(kMediaFiles[0].offset, kData + 0x9000);
    set_field(kMediaFiles[0].offset + 4, 64);
    set_field(kMediaFiles[2].offset, kData + 0x9100);
    set_field(kMediaFiles[2].offset + 4, 64);
    set_field(kMediaFiles[2].offset + 8, 99);
    ASSERT_EQ(run_mode(kLoad), 0u);
    EXPECT_EQ(guest_bytes(kData + 0x10000, 3000), data);
    EXPECT_EQ(field(save_block::kDataSize), 3000u);
    EXPECT_EQ(guest_text(kBlock + save_block::kTitle), "Tessara");
    EXPECT_EQ(guest_text(kBlock + save_block::kSaveTitle), "Chapter 2");
    EXPECT_EQ(guest_text(kBlock + save_block::kDetail), "Level 5\nTime 1:23");
    EXPECT_EQ(read8(kBlock + save_block::kParentalLevel), 3u);
    EXPECT_EQ(guest_bytes(kData + 0x9000, icon.size()), icon);
    EXPECT_EQ(field(kMediaFiles[0].offset + 8), icon.size());
    EXPECT_EQ(field(kMediaFiles[2].offset + 8), 0u) << "no PIC1.PNG";
}

TEST_F(Savedata, NamesAreCleanedAndStayInsideTheSaveRoot) {
    struct Case {
        const char* game;
        const char* save;
        const char* file;
        const char* folder;
        const char* stored;
    };
    const Case cases[] = {
        {"GAME", "../X", "F.BIN", "GAME..X", "F.BIN"},
        {"GAME", "..\\..\\Y", "F.BIN", "GAME....Y", "F.BIN"},
        {"GA/ME", "C:Z", "../../F.BIN", "GAMECZ", "....F.BIN"},
        {"GAME",
         "S\x01\x1f"
         "1",
         "..", "GAMES1", "DATA.BIN"},
        {"GAME", "S2", "", "GAMES2", "DATA.BIN"},
        {"GAME", "S3", "/", "GAMES3", "DATA.BIN"},
    };
    for (const Case& c : cases) {
        make_block(c.game, c.save, 1000);
        put_text(kBlock + save_block::kFileName, c.file);
        set_data("x");
        EXPECT_EQ(run_mode(kSave), 0u) << c.save;
        EXPECT_EQ(file_text(saves() / c.folder / c.stored), "x") << c.save;
        set_field(save_block::kDataBuffer, kData + 16);
        EXPECT_EQ(run_mode(kLoad), 0u) << c.save;
        EXPECT_EQ(read8(kData + 16), 'x');
    }
    // Nothing but the save folders: no name reached above the root.
    size_t count = 0;
    const fs::path stick = temp_.path() / "memstick";
    for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) {
        const bool parent = entry.path() == stick || entry.path() == stick / "PSP";
        EXPECT_TRUE(parent || entry.path().string().rfind(saves().string(), 0) == 0)
            << entry.path();
        ++count;
    }
    EXPECT_EQ(count, 3 + 2 * std::size(cases));  // memstick, PSP, SAVEDATA, folders and files
}

TEST_F(Savedata, EmptyListAndNameSaveIntoDATA00) {
    make_block("GAME00001", "", 1000);
    set_data("abc");
    EXPECT_EQ(run_mode(kSave), 0u);
    EXPECT_EQ(last_output(),
              "[savedata] mode 1 (GAME00001 / DATA00 / DATA.BIN, 3 bytes) -> 0x00000000\n");
    EXPECT_EQ(file_text(saves() / "GAME00001DATA00/DATA.BIN"), "abc");
    EXPECT_FALSE(fs::exists(saves() / "GAME00001DATA00/PARAM.SFO")) << "the block has no SFO part";
}

TEST_F(Savedata, LoadIntoASmallerBufferReportsTheWholeSize) {
    const std::string data = pattern(3000, 3);
    write_host_file(saves() / "GAMESLOT/DATA.BIN", data);
    make_block("GAME", "SLOT", 1000);
    mark_guest(kData, 1100);
    set_field(save_block::kDataBuffer, kData);
    set_field(save_block::kDataBufferSize, 1000);
    EXPECT_EQ(run_mode(kLoad), 0u);
    EXPECT_EQ(guest_bytes(kData, 1000), data.substr(0, 1000));
    EXPECT_EQ(guest_bytes(kData + 1000, 4), "\xEE\xEE\xEE\xEE");
    EXPECT_EQ(field(save_block::kDataSize), 3000u);
}

TEST_F(Savedata, LoadRefusals) {
    std::vector<SfoEntry> encrypted_entries = {sfo_text("TITLE", "T", 128)};
    encrypted_entries.push_back(sfo_bytes("SAVEDATA_PARAMS", std::vector<uint8_t>{1, 2, 3}, 128));
    const std::vector<uint8_t> encrypted = build_sfo(encrypted_entries);
    write_host_file(saves() / "GAMECRYPT/DATA.BIN", "secret");
    write_host_file(saves() / "GAMECRYPT/PARAM.SFO",
                    std::string(encrypted.begin(), encrypted.end()));
    write_host_file(saves() / "GAMEBROKEN/DATA.BIN", "data");
    write_host_file(saves() / "GAMEBROKEN/PARAM.SFO", std::string("\0PSF\1\1\0\0", 8));
    write_host_file(saves() / "GAMENODATA/PARAM.SFO", "");
    fs::create_directories(saves() / "GAMEDIR/DATA.BIN");
    fs::create_directories(saves() / "outside");
    write_host_file(saves() / "outside/DATA.BIN", "outside");
    fs::create_symlink(saves() / "outside/DATA.BIN", saves() / "GAMENODATA/DATA.BIN");
    fs::create_symlink(saves() / "outside", saves() / "GAMELINK");

    struct Case {
        const char* save;
        uint32_t result;
        const char* line;
    };
    const Case cases[] = {
        {"CRYPT", kErrorLoadFailed,
         "[savedata] GAMECRYPT is encrypted (made by a PSP, or by an emulator with save encryption "
         "on) and cannot be read\n"},
        {"BROKEN", kErrorLoadFailed, "[savedata] GAMEBROKEN: PARAM.SFO is damaged ("},
        {"NODATA", kErrorNoData, ""},
        {"DIR", kErrorNoData, ""},
        {"LINK", kErrorNoData, ""},
        {"MISSING", kErrorNoData, ""},
        {"", kErrorNoData, ""},
    };
    for (const Case& c : cases) {
        make_block("GAME", c.save);
        mark_guest(kData, 16);
        set_field(save_block::kDataBuffer, kData);
        set_field(save_block::kDataBufferSize, 16);
        set_field(save_block::kSaveNameList, 0);
        EXPECT_EQ(run_mode(kLoad), c.result) << c.save;
        const std::string out = last_output();
        EXPECT_EQ(out.rfind(c.line, 0), 0u) << c.save << ": " << out;
        EXPECT_EQ(guest_bytes(kData, 4), "\xEE\xEE\xEE\xEE") << c.save;
    }
}

TEST_F(Savedata, SfoParamBinBecomesAParamSfoOnLoad) {
    std::string raw(save_block::kSfoBlockSize, '\0');
    raw.replace(0, 5, "Title");
    raw.replace(128, 9, "Save name");
    raw.replace(256, 6, "Detail");
    raw[1280] = 2;
    write_host_file(saves() / "GAMEOLD/DATA.BIN", "old data");
    write_host_file(saves() / "GAMEOLD/.sfo_param.bin", raw);
    make_block("GAME", "OLD");
    set_field(save_block::kDataBuffer, kData);
    set_field(save_block::kDataBufferSize, 64);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(run_mode(kLoad), 0u);
        const std::string out = last_output();
        EXPECT_EQ(out.find("[savedata] GAMEOLD: converted to a PARAM.SFO\n") != std::string::npos,
                  round == 0)
            << out;
    }
    EXPECT_FALSE(fs::exists(saves() / "GAMEOLD/.sfo_param.bin"));
    const SfoMap sfo = read_sfo_file(saves() / "GAMEOLD/PARAM.SFO");
    EXPECT_EQ(sfo_string(sfo, "TITLE"), "Title");
    EXPECT_EQ(sfo_string(sfo, "SAVEDATA_TITLE"), "Save name");
    EXPECT_EQ(sfo_string(sfo, "SAVEDATA_DETAIL"), "Detail");
    EXPECT_EQ(std::get<uint32_t>(sfo.at("PARENTAL_LEVEL")), 2u);
    EXPECT_EQ(guest_text(kBlock + save_block::kSaveTitle), "Save name");
}

TEST_F(Savedata, SavingReplacesTheOldParamSfoAndItsPredecessor) {
    write_host_file(saves() / "GAMEOLD/.sfo_param.bin", std::string(1284, 'x'));
    make_block("GAME", "OLD");
    set_data("new");
    set_sfo_fields("New title", "", "", 0);
    EXPECT_EQ(run_mode(kSave), 0u);
    EXPECT_FALSE(fs::exists(saves() / "GAMEOLD/.sfo_param.bin"));
    EXPECT_EQ(sfo_string(read_sfo_file(saves() / "GAMEOLD/PARAM.SFO"), "TITLE"), "New title");
}

class SavedataSlots : public SavedataTest {
  protected:
    void existing(const std::string& slot, int64_t time, const std::string& title = "") {
        make_block("GAME", slot);
        set_data("data of " + slot);
        set_sfo_fields("T", title, "detail of " + slot, 0);
        EXPECT_EQ(run_mode(kSave), 0u);
        set_times(saves() / ("GAME" + slot) / "DATA.BIN", time);
        forget_save_folder();
    }
    // A request on the listed slots with an empty save name; the result.
    uint32_t list_request(uint32_t mode, const std::vector<std::string>& names) {
        make_block("GAME", "");
        set_data("new data");
        set_save_list(names);
        set_field(save_block::kDataBufferSize, 64);
        return run_mode(mode);
    }
};

TEST_F(SavedataSlots, ListSaveTakesTheFirstFreeSlotWithoutAsking) {
    existing("A", 1000);
    bool asked = false;
    set_save_slot_chooser([&](const std::vector<SaveSlot>&, SaveSlotAction) {
        asked = true;
        return 0;
    });
    EXPECT_EQ(list_request(kSave, {"A", "B", "C"}), 0u);
    EXPECT_FALSE(asked);
    EXPECT_EQ(file_text(saves() / "GAMEB/DATA.BIN"), "new data");
    EXPECT_EQ(file_text(saves() / "GAMEA/DATA.BIN"), "data of A");
    EXPECT_EQ(guest_text(kBlock + save_block::kSaveName), "B");

    // The folder just saved is preferred by the next save.
    EXPECT_EQ(list_request(kListSave, {"A", "B", "C"}), 0u);
    EXPECT_FALSE(asked);
    EXPECT_FALSE(fs::exists(saves() / "GAMEC"));
}

TEST_F(SavedataSlots, WithoutAChooserLoadTakesTheNewestAndTheOthersCancel) {
    existing("A", 2000);
    existing("B", 5000);
    existing("C", 3000);
    EXPECT_EQ(list_request(kListLoad, {"A", "B", "C"}), 0u);
    EXPECT_EQ(guest_text(kBlock + save_block::kSaveName), "B");
    EXPECT_EQ(guest_bytes(kData, 9), "data of B");
    forget_save_folder();
    EXPECT_EQ(list_request(kListSave, {"A", "B", "C"}), kSaveCancelled);
    EXPECT_EQ(list_request(kListDelete, {"A", "B", "C"}), kSaveCancelled);
    EXPECT_TRUE(fs::exists(saves() / "GAMEA/DATA.BIN"));
}

TEST_F(SavedataSlots, TheChooserSeesTheSlotsAndPicks) {
    setenv("TZ", "UTC", 1);
    tzset();
    existing("A", 86400 * 365, "First");
    existing("C", 86400 * 366 + 3600 + 60, "Third");
    std::vector<SaveSlot> seen;
    std::vector<SaveSlotAction> actions;
    int answer = 2;
    set_save_slot_chooser([&](const std::vector<SaveSlot>& slots, SaveSlotAction action) {
        seen = slots;
        actions.push_back(action);
        return answer;
    });
    EXPECT_EQ(list_request(kListLoad, {"A", "B", "C"}), 0u);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "A");
    EXPECT_TRUE(seen[0].exists);
    EXPECT_EQ(seen[0].title, "First");
    EXPECT_EQ(seen[0].detail, "detail of A");
    EXPECT_EQ(seen[0].date, "1971-01-01 00:00");
    EXPECT_FALSE(seen[1].exists);
    EXPECT_EQ(seen[1].title + seen[1].detail + seen[1].date, "");
    EXPECT_EQ(seen[2].date, "1971-01-02 01:01");
    EXPECT_EQ(guest_bytes(kData, 9), "data of C");

    for (const int bad : {-1, 3, 100}) {
        answer = bad;
        EXPECT_EQ(list_request(kListLoad, {"A", "B", "C"}), kSaveCancelled) << bad;
    }
    answer = 0;
    EXPECT_EQ(list_request(kListDelete, {"A", "B", "C"}), 0u);
    EXPECT_FALSE(fs::exists(saves() / "GAMEA"));
    // All taken, none remembered: a save asks.
    existing("A", 1000);
    existing("B", 1000);
    answer = 1;
    EXPECT_EQ(list_request(kListSave, {"A", "B", "C"}), 0u);
    EXPECT_EQ(file_text(saves() / "GAMEB/DATA.BIN"), "new data");
    EXPECT_EQ(actions, (std::vector<SaveSlotAction>{SaveSlotAction::Load, SaveSlotAction::Load,
                                                    SaveSlotAction::Load, SaveSlotAction::Load,
                                                    SaveSlotAction::Delete, SaveSlotAction::Save}));
    unsetenv("TZ");
    tzset();
}

TEST_F(SavedataSlots, ASaveUnderAnUnlistedNameMovesToTheFirstFreeSlot) {
    existing("A", 1000);
    existing("OLD", 2000);
    make_block("GAME", "OLD");
    set_save_list({"A", "B", "C"});
    set_field(save_block::kDataBuffer, kData);
    set_field(save_block::kDataBufferSize, 64);
    EXPECT_EQ(run_mode(kListLoad), 0u);
    const std::string out = last_output();
    EXPECT_EQ(out.rfind("[savedata] GAMEOLD moved to slot B\n", 0), 0u) << out;
    EXPECT_FALSE(fs::exists(saves() / "GAMEOLD"));
    EXPECT_EQ(file_text(saves() / "GAMEB/DATA.BIN"), "data of OLD");
    EXPECT_EQ(guest_text(kBlock + save_block::kSaveName), "B") << "the newest of A and B";
}

TEST_F(Savedata, DeleteTheFolderOrOnlyTheData) {
    write_host_file(saves() / "GAMEONE/DATA.BIN", "1");
    write_host_file(saves() / "GAMEONE/SUB/DEEP.BIN", "2");
    write_host_file(saves() / "keep.txt", "keep");
    fs::create_symlink(saves() / "keep.txt", saves() / "GAMEONE/LINK");
    write_host_file(saves() / "GAMETWO/DATA.BIN", "1");
    write_host_file(saves() / "GAMETWO/PARAM.SFO", "2");
    struct Case {
        uint32_t mode;
        const char* save;
        uint32_t result;
    };
    const Case cases[] = {
        {kDelete, "ONE", 0},
        {kDelete, "ONE", kErrorDeleteFailed},
        {kDeleteData, "TWO", 0},
        {kDeleteData, "TWO", kErrorDeleteFailed},
        {7, "MISSING", kErrorDeleteFailed},
        {kDelete, "", kErrorDeleteFailed},
    };
    for (const Case& c : cases) {
        make_block("GAME", c.save);
        EXPECT_EQ(run_mode(c.mode), c.result) << c.mode << " " << c.save;
    }
    EXPECT_FALSE(fs::exists(saves() / "GAMEONE"));
    EXPECT_EQ(file_text(saves() / "keep.txt"), "keep") << "the link went, not its target";
    EXPECT_FALSE(fs::exists(saves() / "GAMETWO/DATA.BIN"));
    EXPECT_TRUE(fs::exists(saves() / "GAMETWO/PARAM.SFO"));
}

TEST_F(Savedata, ListAndFilesAreSortedAndCounted) {
    setenv("TZ", "UTC", 1);
    tzset();
    for (const char* folder : {"GAMEZ", "GAMEA", "GAMEM", "OTHERX", "GAME"}) {
        fs::create_directories(saves() / folder);
        set_times(saves() / folder, 86400 * 31 + 7);
    }
    write_host_file(saves() / "GAMEFILE", "not a folder");
    make_block("GAME", "A");
    write32(kRecord, 2);
    write32(kRecord + 8, kEntries);
    set_field(save_block::kIdList, kRecord);
    EXPECT_EQ(run_mode(kList), 0u);
    EXPECT_EQ(read32(kRecord + 4), 2u);
    EXPECT_EQ(read32(kEntries), 0x11FFu);
    EXPECT_EQ(guest_bytes(kEntries + 4, 14), std::string("\xB2\x07\2\0\1\0\0\0\0\0\7\0\0\0", 14));
    EXPECT_EQ(guest_text(kEntries + 52), "A");
    EXPECT_EQ(guest_text(kEntries + 72 + 52), "M");
    write32(kRecord, 100);
    write32(kRecord + 8, 0);
    EXPECT_EQ(run_mode(kList), 0u);
    EXPECT_EQ(read32(kRecord + 4), 3u) << "counted without entries";
    make_block("", "A");
    set_field(save_block::kIdList, kRecord);
    EXPECT_EQ(run_mode(kList), 0u);
    EXPECT_EQ(read32(kRecord + 4), 0u) << "no game name lists nothing";
    make_block("GAME", "A");

    write_host_file(saves() / "GAMEA/B.BIN", "bb");
    write_host_file(saves() / "GAMEA/A.BIN", std::string(5000, 'a'));
    write_host_file(saves() / "GAMEA/PARAM.SFO", "sfo");
    write_host_file(saves() / "GAMEA/.sfo_param.bin", "raw");
    fs::create_directories(saves() / "GAMEA/SUB");
    mark_guest(kRecord, 40);
    write32(kRecord + 4, 10);
    write32(kRecord + 32, kEntries);
    set_field(save_block::kFileList, kRecord);
    EXPECT_EQ(run_mode(kFiles), 0u);
    EXPECT_EQ(read32(kRecord + 12), 0u);
    EXPECT_EQ(read32(kRecord + 16), 2u);
    EXPECT_EQ(read32(kRecord + 20), 0u);
    EXPECT_EQ(read32(kEntries), 0x21FFu);
    EXPECT_EQ(read32(kEntries + 8), 5000u);
    EXPECT_EQ(guest_text(kEntries + 64), "A.BIN");
    EXPECT_EQ(guest_text(kEntries + 80 + 64), "B.BIN");
    make_block("GAME", "M");
    set_field(save_block::kFileList, kRecord);
    EXPECT_EQ(run_mode(kFiles), kErrorNoData) << "an empty folder";
    unsetenv("TZ");
    tzset();
}

TEST_F(Savedata, Sizes) {
    write_host_file(saves() / "GAMEA/DATA.BIN", std::string(40000, 'd'));
    write_host_file(saves() / "GAMEA/PARAM.SFO", std::string(1500, 's'));
    make_block("GAME", "A");
    set_field(save_block::kDataSize, 2000000);
    set_field(kMediaFiles[0].offset + 8, 1024);
    set_field(kMediaFiles[2].offset + 8, 1);
    set_field(save_block::kFreeSpace, kRecord);
    set_field(save_block::kExistingSave, kRecord + 0x100);
    set_field(save_block::kNewSave, kRecord + 0x200);
    set_field(save_block::kSizeInfo, kRecord + 0x300);
    const uint32_t sizes[] = {100, 0, 5000, 0};  // u64 each, at the start of the entries
    for (uint32_t i = 0; i < 4; ++i) write32(kEntries + (i / 2) * 48 + (i % 2) * 4, sizes[i]);
    write32(kRecord + 0x300, 1);
    write32(kRecord + 0x304, 1);
    write32(kRecord + 0x308, kEntries);
    write32(kRecord + 0x30C, kEntries + 48);
    write32(kRecord + 0x100, 0);
    write32(kRecord + 0x110, 0);
    mark_guest(kRecord + 0x100 + 36, 28);
    EXPECT_EQ(run_mode(kSizes), 0u);
    EXPECT_EQ(guest_bytes(kRecord, 20), std::string("\0\x80\0\0\0\x40\0\0\0\0\x08\0"
                                                    "512 MB\0\0",
                                                    20));
    // Existing: 41500 bytes = 41 KiB rounded up.
    EXPECT_EQ(read32(kRecord + 0x100 + 36), 2u);
    EXPECT_EQ(read32(kRecord + 0x100 + 40), 41u);
    EXPECT_EQ(guest_bytes(kRecord + 0x100 + 44, 8), std::string("41 KB\0\0\0", 8));
    EXPECT_EQ(read32(kRecord + 0x100 + 52), 41u);
    // New: (2000000 + 1024 + 1 + 5119) / 1024 = 1959 KiB.
    EXPECT_EQ(read32(kRecord + 0x200), 62u);
    EXPECT_EQ(read32(kRecord + 0x204), 1959u);
    EXPECT_EQ(guest_bytes(kRecord + 0x208, 8), std::string("1 MB\0\0\0\0", 8));
    EXPECT_EQ(read32(kRecord + 0x210), 1959u);
    // Size info: 4096 + 100 + 5000 bytes = 9 KiB, at least 32.
    EXPECT_EQ(read32(kRecord + 0x310), 512u);
    EXPECT_EQ(read32(kRecord + 0x324), 32u);
    EXPECT_EQ(guest_bytes(kRecord + 0x328, 8), std::string("32 KB\0\0\0", 8));

    // A save that does not exist, and a block too short for the later records.
    put_text(kBlock + save_block::kSaveName, "NONE");
    EXPECT_EQ(run_mode(kSizes), kErrorNoSuchSave);
    EXPECT_EQ(guest_bytes(kRecord + 0x100 + 36, 28), std::string(28, '\0'));
    set_field(save_block::kSize, 1495);
    mark_guest(kRecord + 0x200, 4);
    EXPECT_EQ(run_mode(kSizes), 0u);
    EXPECT_EQ(read32(kRecord + 0x200), 0xEEEEEEEEu);
}

TEST_F(Savedata, StatusMachineAndRequestsWithoutABlock) {
    make_block("GAME", "A");
    set_field(save_block::kMode, 99);
    EXPECT_EQ(call_v0("sceUtilitySavedataInitStart", {0}), kErrorSaveNoBlock);
    EXPECT_EQ(call_v0("sceUtilitySavedataGetStatus", {}), 0u);
    ::testing::internal::CaptureStdout();
    const uint32_t started = call_v0("sceUtilitySavedataInitStart", {kBlock});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[savedata] mode 99 (GAME / A / DATA.BIN, 0 bytes) -> 0x00000000\n");
    EXPECT_EQ(started, 0u);
    EXPECT_EQ(call_v0("sceUtilitySavedataGetStatus", {}), 1u);
    EXPECT_EQ(call_v0("sceUtilitySavedataUpdate", {}), 0u);
    EXPECT_EQ(call_v0("sceUtilitySavedataInitStart", {kBlock}), kErrorUtilityBusy);
    EXPECT_EQ(call_v0("sceUtilitySavedataInitStart", {0}), kErrorUtilityBusy);
    EXPECT_EQ(call_v0("sceUtilitySavedataShutdownStart", {}), 0u);
    EXPECT_EQ(call_v0("sceUtilitySavedataInitStart", {kBlock}), kErrorUtilityBusy);
    EXPECT_EQ(call_v0("sceUtilitySavedataGetStatus", {}), 4u);
    EXPECT_EQ(call_v0("sceUtilitySavedataGetStatus", {}), 0u);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(call_v0("sceUtilitySavedataInitStart", {kBlock}), 0u);
    ::testing::internal::GetCapturedStdout();
}

TEST_F(Savedata, TheRememberedFolderGoesWithTheMemoryStick) {
    make_block("GAME", "A", 1000);
    EXPECT_EQ(run_mode(kSave), 0u);
    EXPECT_EQ(remembered_save_folder(), "GAMEA");
    set_memstick_root(temp_.path() / "other");
    EXPECT_EQ(remembered_save_folder(), "");
}

}  // namespace
}  // namespace psp::hle

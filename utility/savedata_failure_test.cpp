// A save that cannot be written completely changes nothing: the previous save stays byte for
// byte, no temporary file is left, and the game gets the save error.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <string>

#include "utility/savedata_test_support.h"

namespace psp::hle {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

constexpr uint32_t kSave = 1;
constexpr uint32_t kLoad = 0;

class SaveFailures : public SavedataTest {
  protected:
    void SetUp() override {
        SavedataTest::SetUp();
        prepare_request(std::string(1000, 'o'));
        ASSERT_EQ(run_mode(kSave), 0u);
        before_ = folder_contents();
        ASSERT_EQ(before_.size(), 2u);
    }

    // GAMESLOT with the data, a full SFO block and an icon.
    void prepare_request(const std::string& data) {
        make_block("GAME", "SLOT");
        set_data(data);
        set_sfo_fields("Title", "Save", "Detail", 1);
    }

    void set_icon(uint32_t buffer_size, uint32_t size) {
        set_field(kMediaFiles[0].offset, kData + 0x30000);
        set_field(kMediaFiles[0].offset + 4, buffer_size);
        set_field(kMediaFiles[0].offset + 8, size);
    }

    std::map<std::string, std::string> folder_contents() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(saves() / "GAMESLOT")) {
            files[entry.path().filename()] =
                entry.is_regular_file() ? file_text(entry.path()) : "<folder>";
        }
        return files;
    }

    std::map<std::string, std::string> before_;
};

TEST_F(SaveFailures, RefusedBuffersTouchNothing) {
    struct Case {
        const char* what;
        uint32_t data_buffer;
        uint32_t buffer_size;
        uint32_t data_size;
        uint32_t icon_buffer_size;
    };
    const Case cases[] = {
        {"data larger than its buffer", kData, 100, 101, 0},
        {"data without a buffer", 0, 0, 1000, 0},
        {"data in a buffer at address 0", 0, 4096, 1000, 0},
        {"data past the end of main memory", 0x0BFFFF00, 0x1000, 0x1000, 0},
        {"data in no region", 0x02000000, 16, 16, 0},
        {"icon larger than its buffer", kData, 10, 10, 4},
    };
    for (const Case& c : cases) {
        prepare_request("new");
        set_field(save_block::kDataBuffer, c.data_buffer);
        set_field(save_block::kDataBufferSize, c.buffer_size);
        set_field(save_block::kDataSize, c.data_size);
        if (c.icon_buffer_size) set_icon(c.icon_buffer_size, c.icon_buffer_size + 1);
        EXPECT_EQ(run_mode(kSave), kErrorSaveFailed) << c.what;
        EXPECT_EQ(folder_contents(), before_) << c.what;
    }
}

TEST_F(SaveFailures, AFolderInTheWayOfOneFileKeepsAllOfThePreviousSave) {
    fs::create_directories(saves() / "GAMESLOT/ICON0.PNG");
    before_ = folder_contents();
    prepare_request(std::string(5000, 'n'));
    set_icon(16, 16);
    EXPECT_EQ(run_mode(kSave), kErrorSaveFailed);
    EXPECT_EQ(folder_contents(), before_);
}

TEST_F(SaveFailures, AReadOnlyFolderKeepsThePreviousSave) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    fs::permissions(saves() / "GAMESLOT", fs::perms::owner_read | fs::perms::owner_exec);
    prepare_request("new");
    EXPECT_EQ(run_mode(kSave), kErrorSaveFailed);
    fs::permissions(saves() / "GAMESLOT", fs::perms::owner_all);
    EXPECT_EQ(folder_contents(), before_);
}

TEST_F(SaveFailures, AFileInTheWayOfTheFolder) {
    write_host_file(saves() / "GAMEOTHER", "a file");
    make_block("GAME", "OTHER");
    set_data("x");
    EXPECT_EQ(run_mode(kSave), kErrorSaveFailed);
    EXPECT_EQ(file_text(saves() / "GAMEOTHER"), "a file");
}

// The file-size limit makes every write past it fail as a full disk would.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit old_{};
    sighandler_t old_handler_;
};

TEST_F(SaveFailures, AFullDiskKeepsThePreviousSave) {
    prepare_request(std::string(200000, 'n'));
    {
        const FileSizeLimit limit(64 * 1024);
        EXPECT_EQ(run_mode(kSave), kErrorSaveFailed);
        // A new slot is not left behind as an empty folder that lists as a save.
        make_block("GAME", "NEW");
        set_data(std::string(200000, 'n'));
        EXPECT_EQ(run_mode(kSave), kErrorSaveFailed);
    }
    EXPECT_EQ(folder_contents(), before_);
    EXPECT_FALSE(fs::exists(saves() / "GAMENEW"));

    // And it still loads as it was.
    make_block("GAME", "SLOT");
    set_field(save_block::kDataBuffer, kData);
    set_field(save_block::kDataBufferSize, 2000);
    EXPECT_EQ(run_mode(kLoad), 0u);
    EXPECT_EQ(field(save_block::kDataSize), 1000u);
    EXPECT_EQ(guest_text(kBlock + save_block::kTitle), "Title");
}

// A crash between writing and renaming leaves a temporary file; the next save clears it away.
TEST_F(SaveFailures, TheNextSaveRemovesWhatACrashLeftBehind) {
    write_host_file(saves() / "GAMESLOT/DATA.BIN.tmp-99-0-0", "half");
    write_host_file(saves() / "GAMESLOT/PARAM.SFO.tmp-99-1-0", "half");
    write_host_file(saves() / "GAMESLOT/NOTES.TXT.tmp-99-2-0", "not ours to replace");
    prepare_request("new");
    EXPECT_EQ(run_mode(kSave), 0u);
    const std::map<std::string, std::string> after = folder_contents();
    EXPECT_EQ(after.size(), 3u);
    EXPECT_EQ(after.at("DATA.BIN"), "new");
    EXPECT_EQ(after.count("NOTES.TXT.tmp-99-2-0"), 1u);
}

using SaveFailuresDeathTest = SaveFailures;

TEST_F(SaveFailuresDeathTest, ALoadIntoNoGuestMemoryIsTheGuestFault) {
    make_block("GAME", "SLOT");
    set_field(save_block::kDataBuffer, 0x0BFFFF00);
    set_field(save_block::kDataBufferSize, 0x1000);
    set_field(save_block::kMode, kLoad);
    EXPECT_DEATH(call_v0("sceUtilitySavedataInitStart", {kBlock}), "invalid guest address");
    EXPECT_DEATH(call_v0("sceUtilitySavedataInitStart", {0x0BFFFFF0}), "invalid guest address");
    make_block("GAME", "");
    put_bytes(0x0BFFFFF8, "AAAAAAAA");  // the first listed name runs past main memory
    set_field(save_block::kSaveNameList, 0x0BFFFFF8);
    set_field(save_block::kMode, kLoad);
    EXPECT_DEATH(call_v0("sceUtilitySavedataInitStart", {kBlock}), "invalid guest address");
}

}  // namespace
}  // namespace psp::hle

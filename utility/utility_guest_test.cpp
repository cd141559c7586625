// A guest program saves, lists, queries, loads and deletes through the utility, and opens the
// dialogs, with every function registered as the program registers them. The memory stick is a
// fresh folder, checked from the host side afterwards.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "disc/hle_registry.h"
#include "kernel/kernel.h"
#include "kernel/test_boot.h"
#include "utility/savedata_test_support.h"

namespace psp::hle {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

std::string expected_output() {
    std::ifstream file(std::string(TESSARA_UTILITY_GUEST_SOURCES) + "/savedata.expected");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

using UtilityProgram = SavedataTest;

TEST_F(UtilityProgram, SavesAndDialogsAsAGameDrivesThem) {
    Kernel kernel;
    register_all();
    std::string error;
    ASSERT_TRUE(boot_test_module(kernel, guest_module_path("guest_savedata.prx"), {}, error))
        << error;
    set_memstick_root(temp_.path() / "memstick");
    ::testing::internal::CaptureStdout();
    const TestRun run = run_test_module(kernel);
    const std::string log = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(run.output, expected_output());
    EXPECT_EQ(run.last, SliceResult::Stopped);
    EXPECT_NE(log.find("[savedata] mode 5 (TPRT00003 / SLOT1 / PROGRESS.BIN, 6 bytes) -> "
                       "0x00000000\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[utility] message: Your progress has been saved.\n"), std::string::npos);

    // The first slot as the host finds it; the second was deleted.
    const fs::path slot = saves() / "TPRT00003SLOT0";
    std::string data(3000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 256);
    EXPECT_EQ(file_text(slot / "PROGRESS.BIN"), data);
    EXPECT_EQ(file_text(slot / "ICON0.PNG").size(), 100u);
    const SfoMap sfo = read_sfo_file(slot / "PARAM.SFO");
    EXPECT_EQ(sfo_string(sfo, "TITLE"), "Tessara guest test");
    EXPECT_EQ(sfo_string(sfo, "SAVEDATA_TITLE"), "First slot");
    EXPECT_EQ(sfo_string(sfo, "SAVEDATA_DETAIL"), "Chapter 1\nThe beginning");
    EXPECT_EQ(sfo_string(sfo, "SAVEDATA_DIRECTORY"), "TPRT00003SLOT0");
    EXPECT_EQ(sfo_string(sfo, "SAVEDATA_FILE_LIST"), "PROGRESS.BIN");
    EXPECT_FALSE(fs::exists(saves() / "TPRT00003SLOT1"));
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(saves())) entries += entry.exists();
    EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace psp::hle

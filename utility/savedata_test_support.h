#pragma once
// Test support for the save-data utility: a parameter block in guest memory, requests driven
// through the gate as a game drives them, and a fresh memory stick for every test.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "cpu/guest_memory.h"
#include "formats/sfo.h"
#include "formats/test_temp_dir.h"
#include "io/io_hle.h"
#include "kernel/hle_call_test_support.h"
#include "testing/run_program.h"
#include "utility/host_dialogs.h"
#include "utility/save_params.h"
#include "utility/savedata.h"
#include "utility/utility_hle.h"
#include "utility/utility_status.h"

namespace psp::hle::test_support {

inline constexpr uint32_t kBlock = 0x08A00000;
inline constexpr uint32_t kBlockBytes = 1536;
inline constexpr uint32_t kData = 0x08A10000;
inline constexpr uint32_t kList = 0x08A40000;
inline constexpr uint32_t kRecord = 0x08A50000;
inline constexpr uint32_t kEntries = 0x08A60000;

inline void put_text(uint32_t address, const std::string& text) {
    copy_to_guest(address, text.c_str(), text.size() + 1);
}

inline void put_bytes(uint32_t address, const std::string& bytes) {
    copy_to_guest(address, bytes.data(), bytes.size());
}

inline std::string guest_text(uint32_t address) {
    return read_guest_string(address, 4096);
}

// A block of `size` bytes naming game, save and data; everything else zero.
inline void make_block(const std::string& game, const std::string& save,
                       uint32_t size = kBlockBytes) {
    std::vector<uint8_t> zeros(kBlockBytes, 0);
    copy_to_guest(kBlock, zeros.data(), zeros.size());
    write32(kBlock + save_block::kSize, size);
    put_text(kBlock + save_block::kGameName, game);
    put_text(kBlock + save_block::kSaveName, save);
}

inline void set_field(uint32_t offset, uint32_t value) {
    write32(kBlock + offset, value);
}
inline uint32_t field(uint32_t offset) {
    return read32(kBlock + offset);
}

// The data to save: `bytes` in the data buffer, which is `buffer_size` long (default: exactly).
inline void set_data(const std::string& bytes, uint32_t buffer_size = 0) {
    put_bytes(kData, bytes);
    set_field(save_block::kDataBuffer, kData);
    set_field(save_block::kDataBufferSize,
              buffer_size ? buffer_size : static_cast<uint32_t>(bytes.size()));
    set_field(save_block::kDataSize, static_cast<uint32_t>(bytes.size()));
}

inline void set_sfo_fields(const std::string& title, const std::string& save_title,
                           const std::string& detail, uint8_t parental) {
    put_text(kBlock + save_block::kTitle, title);
    put_text(kBlock + save_block::kSaveTitle, save_title);
    put_text(kBlock + save_block::kDetail, detail);
    write8(kBlock + save_block::kParentalLevel, parental);
}

inline void set_save_list(const std::vector<std::string>& names) {
    std::vector<uint8_t> zeros((names.size() + 1) * 20, 0);
    copy_to_guest(kList, zeros.data(), zeros.size());
    for (size_t i = 0; i < names.size(); ++i)
        put_text(kList + static_cast<uint32_t>(i) * 20, names[i]);
    set_field(save_block::kSaveNameList, kList);
}

// What the last run_mode printed.
inline std::string& last_output() {
    static std::string text;
    return text;
}

// One request as a game makes it: InitStart, then the status read until the utility is idle
// again. The result written to the block.
inline uint32_t run_mode(uint32_t mode) {
    set_field(save_block::kMode, mode);
    ::testing::internal::CaptureStdout();
    const uint32_t started = call_v0("sceUtilitySavedataInitStart", {kBlock});
    last_output() = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(started, 0u);
    EXPECT_EQ(call_v0("sceUtilitySavedataGetStatus", {}), 1u);
    call_v0("sceUtilitySavedataUpdate", {});
    EXPECT_EQ(call_v0("sceUtilitySavedataGetStatus", {}), 3u);
    call_v0("sceUtilitySavedataShutdownStart", {});
    EXPECT_EQ(call_v0("sceUtilitySavedataGetStatus", {}), 4u);
    EXPECT_EQ(call_v0("sceUtilitySavedataGetStatus", {}), 0u);
    return field(save_block::kResult);
}

inline std::string file_text(const std::filesystem::path& path) {
    return test::read_text(path);
}

inline SfoMap read_sfo_file(const std::filesystem::path& path) {
    const std::string text = file_text(path);
    SfoMap sfo;
    std::string error;
    EXPECT_TRUE(parse_sfo(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                          sfo, error))
        << path << ": " << error;
    return sfo;
}

inline void write_host_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh memory stick, no remembered folder and no host dialogs.
class SavedataTest : public HleCallTest {
  protected:
    void SetUp() override {
        HleCallTest::SetUp();
        register_utility();
        set_memstick_root(temp_.path() / "memstick");
        forget_save_folder();
        set_save_slot_chooser(nullptr);
        set_text_input(nullptr);
    }
    void TearDown() override {
        set_save_slot_chooser(nullptr);
        set_text_input(nullptr);
    }

    std::filesystem::path saves() const { return temp_.path() / "memstick/PSP/SAVEDATA"; }

    psp::testing::TempDir temp_;
};

}  // namespace psp::hle::test_support

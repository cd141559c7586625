#pragma once
// The program as a user runs it: a copy of the built program in a fresh folder, started as a
// child process. The copy is portable unless a test says otherwise, so the settings and the log
// it keeps are the test's own.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "input/bindings.h"
#include "settings/settings.h"
#include "testing/run_program.h"

namespace psp::test {

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class ProgramFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tessara-app-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        dir_ = root_ / "program";
        std::filesystem::create_directories(dir_);
        copy_program(TESSARA_PROGRAM, program(), portable_);
    }

    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::filesystem::path program() const { return dir_ / "tessara"; }
    std::filesystem::path ini() const { return dir_ / kSettingsFileName; }
    std::filesystem::path log() const { return dir_ / "tessara.log"; }

    ProgramRun run(const std::vector<std::string>& args, Output how = Output::File,
                   const Environment& environment = {}) {
        return run_program(program(), args, root_ / "out.txt", root_ / "err.txt", how, environment);
    }

    Settings settings_in(const std::filesystem::path& file) const {
        BindingTable bindings = default_bindings();
        return load_settings(file, bindings);
    }
    Settings stored_settings() const { return settings_in(ini()); }

    bool portable_ = true;  // set before SetUp for a copy without "portable.txt"
    std::filesystem::path root_;
    std::filesystem::path dir_;
};

// The image of `src` made by xorriso; false with its output when that failed.
inline bool make_image(const std::filesystem::path& src, const std::filesystem::path& image) {
    const ProgramRun made = run_program(
        TESSARA_XORRISO, {"-as", "mkisofs", "-quiet", "-o", image.string(), src.string()},
        image.string() + ".out", image.string() + ".err");
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return made.exit_code == 0;
}

// Discs of the build's guest programs (guest/CMakeLists.txt).
inline std::string guest_disc(const std::string& name) {
    return (std::filesystem::path(TESSARA_GUEST_DIR) / (name + ".iso")).string();
}

}  // namespace psp::test

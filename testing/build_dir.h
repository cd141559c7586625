#pragma once
// The build folder, where the build writes the files that tests read (guest programs, disc
// images): TESSARA_BUILD_DIR when it is set (CTest sets it), otherwise the folder the test was
// built in, so a test program finds them wherever it is started.

#include <cstdlib>
#include <filesystem>

#ifndef TESSARA_TEST_BUILD_DIR
#error "test programs are built with TESSARA_TEST_BUILD_DIR (cmake/Testing.cmake)"
#endif

namespace psp::test {

inline std::filesystem::path build_dir() {
    const char* dir = std::getenv("TESSARA_BUILD_DIR");
    if (dir != nullptr && *dir != '\0') return dir;
    return TESSARA_TEST_BUILD_DIR;
}

}  // namespace psp::test

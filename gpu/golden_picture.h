#pragma once
// Test support for golden pictures: comparing a picture with its reviewed baseline PNG, byte
// for byte. With TESSARA_UPDATE_GOLDEN=1 in the environment the baseline is rewritten instead
// (a changed baseline is then reviewed like code). On a mismatch the actual picture and a diff
// (differing pixels red over a dimmed actual) go to the build's golden output folder and the
// failure names both.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace psp::test {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // rows top to bottom
};

std::optional<Picture> read_png(const std::filesystem::path& path);
// Compressed, so that the baselines stay small in the repository.
bool write_png(const std::filesystem::path& path, const Picture& picture);

// Empty when `actual` matches `baseline` (or the baseline was rewritten on purpose); otherwise
// what differs and where the actual picture and the diff were written (under `output`, named
// after the baseline).
std::string compare_with_baseline(const Picture& actual, const std::filesystem::path& baseline,
                                  const std::filesystem::path& output);

}  // namespace psp::test

#pragma once
// Texture packs: PNG pictures that replace game textures, found by a name computed from the
// decoded texels, and the dumping of the game's textures under those names so packs can be made.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace psp {

struct TexturePicture {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // red in the low byte, rows top to bottom
};

// "%016llx_%ux%u": a hash of the texels in which fully transparent texels count as 0, so their
// colour does not change the name.
std::string texture_name(const uint32_t* pixels, uint32_t width, uint32_t height);

// A PNG file as RGBA, or none when it cannot be read.
std::optional<TexturePicture> read_png_picture(const std::filesystem::path& path);

class TexturePack {
  public:
    static constexpr uint32_t kMaxSide = 8192;

    // Scans `folder` and its subfolders (except those named "dump") for .png files, in any
    // letter case; the count of names found. A folder that cannot be read gives none.
    size_t load(const std::filesystem::path& folder);
    void unload() { files_.clear(); }
    // Dumps go to `folder`/dump, made when missing.
    void enable_dump(const std::filesystem::path& folder);

    bool empty() const { return files_.empty(); }
    bool dumping() const { return !dump_folder_.empty(); }
    // The replacement of that name; a file that cannot be read is reported and dropped.
    std::optional<TexturePicture> find(const std::string& name);
    // Writes the picture once per name and run, and never over a file already there.
    void dump(const std::string& name, const uint32_t* pixels, uint32_t width, uint32_t height);

  private:
    std::map<std::string, std::filesystem::path> files_;
    std::filesystem::path dump_folder_;
    std::set<std::string> dumped_;
};

}  // namespace psp

/*
 * Names textures by hashing their texels, and uses such names both to look up replacement PNGs and
 * to dump textures. load fills a map from file name to path without opening the pictures; find
 * decodes the picture from disk on each call. enable_dump has to come before dump, which otherwise
 * returns at once. Pixels pass between pictures and 32-bit texels as raw bytes, four to a texel.
 */
#include "gpu/gl/texture_pack.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "formats/png_reader.h"
#include "formats/png_writer.h"

namespace psp {
namespace {

bool is_png(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".png";
}

}  // namespace

std::string texture_name(const uint32_t* pixels, uint32_t width, uint32_t height) {
    uint64_t hash = 0xCBF29CE484222325;
    const uint64_t count = uint64_t{width} * height;
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t texel = pixels[i];
        // Alpha is the top byte, so a value below 0x1000000 is fully transparent. The
        // multiplication carries changes only upwards; the shift after it folds the high half back
        // into the low bits.
        hash = (hash ^ (texel < 0x1000000 ? 0 : texel)) * 0x100000001B3;
        hash ^= hash >> 32;
    }
    char name[48];
    std::snprintf(name, sizeof name, "%016" PRIx64 "_%ux%u", hash, width, height);
    return name;
}

std::optional<TexturePicture> read_png_picture(const std::filesystem::path& path) {
    const std::optional<RgbaImage> image = read_png_file(path, TexturePack::kMaxSide);
    if (!image) return std::nullopt;
    TexturePicture picture;
    picture.width = image->width;
    picture.height = image->height;
    picture.pixels.resize(size_t{image->width} * image->height);
    std::memcpy(picture.pixels.data(), image->rgba.data(), image->rgba.size());
    return picture;
}

size_t TexturePack::load(const std::filesystem::path& folder) {
    files_.clear();
    std::error_code ec;
    auto it = std::filesystem::recursive_directory_iterator(folder, ec);
    for (const auto end = std::filesystem::recursive_directory_iterator(); !ec && it != end;
         it.increment(ec)) {
        const std::filesystem::directory_entry& entry = *it;
        if (entry.is_directory(ec)) {
            // Must happen before the loop's increment, which is what would descend into the
            // folder.
            if (entry.path().filename() == "dump") it.disable_recursion_pending();
            continue;
        }
        if (entry.is_regular_file(ec) && is_png(entry.path())) {
            // The key is the file name without its extension, case kept. Files with the same stem
            // in different folders share one entry, and the one visited last wins.
            files_[entry.path().stem().string()] = entry.path();
        }
    }
    return files_.size();
}

void TexturePack::enable_dump(const std::filesystem::path& folder) {
    dump_folder_ = folder / "dump";
    std::error_code ec;
    std::filesystem::create_directories(dump_folder_, ec);
}

std::optional<TexturePicture> TexturePack::find(const std::string& name) {
    const auto found = files_.find(name);
    if (found == files_.end()) return std::nullopt;
    std::optional<TexturePicture> picture = read_png_picture(found->second);
    if (!picture) {
        std::fprintf(stderr, "[textures] cannot read %s\n", found->second.c_str());
        // Erased only after the message, which still reads the path from this entry.
        files_.erase(found);
    }
    return picture;
}

void TexturePack::dump(const std::string& name, const uint32_t* pixels, uint32_t width,
                       uint32_t height) {
    // The name is recorded before any writing, so a failed write is not tried again.
    if (!dumping() || !dumped_.insert(name).second) return;
    const std::filesystem::path path = dump_folder_ / (name + ".png");
    std::error_code ec;
    if (std::filesystem::exists(path, ec) || ec) return;
    if (!write_png_file(path, static_cast<int>(width), static_cast<int>(height),
                        reinterpret_cast<const uint8_t*>(pixels))) {
        std::fprintf(stderr, "[textures] cannot write %s\n", path.c_str());
    }
}

}  // namespace psp

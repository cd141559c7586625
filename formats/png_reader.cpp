/*
 * Decodes PNGs with libpng's simplified interface: each entry point reads the header from its own
 * source, then finish does the rest for both.
 */
#include "formats/png_reader.h"

#include <png.h>

namespace psp {
namespace {

std::optional<RgbaImage> finish(png_image& image, uint32_t max_side) {
    if (image.width == 0 || image.height == 0 || image.width > max_side ||
        image.height > max_side) {
        // Releases what the begin call allocated, as the read that would finish the image never
        // runs.
        png_image_free(&image);
        return std::nullopt;
    }
    // Must precede PNG_IMAGE_SIZE, which depends on the format: 3x2 pixels as RGBA take 24 bytes.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage picture{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

}  // namespace

std::optional<RgbaImage> decode_png(std::span<const uint8_t> bytes, uint32_t max_side) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (bytes.empty() || !png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    return finish(image, max_side);
}

std::optional<RgbaImage> read_png_file(const std::filesystem::path& path, uint32_t max_side) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    return finish(image, max_side);
}

}  // namespace psp

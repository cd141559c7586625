/*
 * Compares a picture with a stored PNG byte for byte and explains a mismatch in text and pictures.
 * compare_with_baseline returns an empty string for a match; otherwise it returns the reason and
 * writes the actual picture, plus a diff when the sizes agree. In update mode it overwrites the
 * baseline instead and compares nothing. Pixels are four bytes each in rows without padding, which
 * the reader, the writer and the diff rely on.
 */
#include "gpu/golden_picture.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace psp::test {

namespace fs = std::filesystem;

std::optional<Picture> read_png(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    // Set before PNG_IMAGE_SIZE, which works out the buffer size from it at four bytes a pixel.
    // libpng converts greyscale or palette files to this layout.
    image.format = PNG_FORMAT_RGBA;
    Picture picture;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

// Compressed rows without per-row filters, which every PNG reader handles.
bool write_png(const fs::path& path, const Picture& picture) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = info != nullptr;
    // A libpng error in the calls below jumps back here with a non-zero value, which leads to the
    // else branch, so the structs and the file are still released.
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
                     static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_write_info(png, info);
        for (int y = 0; y < picture.height; ++y) {
            png_write_row(png, picture.rgba.data() + static_cast<size_t>(y) * picture.width * 4);
        }
        png_write_end(png, info);
    } else {
        ok = false;
    }
    png_destroy_write_struct(&png, &info);
    // fclose comes first so that the file is closed even when ok is false; its result also catches
    // buffered data that could not be written.
    return std::fclose(file) == 0 && ok;
}

namespace {

bool updating() {
    const char* value = std::getenv("TESSARA_UPDATE_GOLDEN");
    return value && std::string_view(value) == "1";
}

// Differing pixels red, the others the actual picture at a third of its brightness.
Picture diff_of(const Picture& actual, const Picture& baseline) {
    Picture diff = actual;
    for (size_t i = 0; i < diff.rgba.size(); i += 4) {
        // Needs pictures of equal size, since both are read at the same offset;
        // compare_with_baseline checks that first.
        const bool same = std::memcmp(&actual.rgba[i], &baseline.rgba[i], 4) == 0;
        for (size_t c = 0; c < 3; ++c) {
            diff.rgba[i + c] = same ? static_cast<uint8_t>(actual.rgba[i + c] / 3)
                                    : static_cast<uint8_t>(c == 0 ? 255 : 0);
        }
        diff.rgba[i + 3] = 255;
    }
    return diff;
}

}  // namespace

std::string compare_with_baseline(const Picture& actual, const fs::path& baseline,
                                  const fs::path& output) {
    if (updating()) {
        if (write_png(baseline, actual)) return {};
        return "cannot write the baseline " + baseline.string();
    }
    const std::string name = baseline.stem().string();
    std::error_code ec;
    fs::create_directories(output, ec);
    const fs::path actual_path = output / (name + ".actual.png");
    const std::optional<Picture> expected = read_png(baseline);
    std::string why;
    if (!expected) {
        why = "no baseline " + baseline.string() + " (TESSARA_UPDATE_GOLDEN=1 writes it)";
    } else if (expected->width != actual.width || expected->height != actual.height) {
        why = "the picture is " + std::to_string(actual.width) + "x" +
              std::to_string(actual.height) + ", its baseline " + std::to_string(expected->width) +
              "x" + std::to_string(expected->height);
    } else if (expected->rgba != actual.rgba) {
        size_t differing = 0, first = 0;
        // Walks backwards so that the last assignment to first is the earliest differing pixel. i
        // is one past a pixel's four bytes: 4 stands for pixel 0, and the loop ends before i - 4
        // could wrap.
        for (size_t i = actual.rgba.size(); i >= 4; i -= 4) {
            if (std::memcmp(&actual.rgba[i - 4], &expected->rgba[i - 4], 4) != 0) {
                ++differing;
                first = i / 4 - 1;
            }
        }
        const fs::path diff_path = output / (name + ".diff.png");
        write_png(diff_path, diff_of(actual, *expected));
        // With a width of 480, pixel 1000 is reported as (40, 2).
        why = std::to_string(differing) + " pixels differ from " + baseline.string() +
              ", the first at (" + std::to_string(first % static_cast<size_t>(actual.width)) +
              ", " + std::to_string(first / static_cast<size_t>(actual.width)) + "); diff " +
              diff_path.string();
    } else {
        return {};
    }
    write_png(actual_path, actual);
    return why + "; actual picture " + actual_path.string();
}

}  // namespace psp::test

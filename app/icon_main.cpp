// tessara-icon FILE: writes the program's built-in icon as a PNG file, for the desktop entry
// that the install puts beside the program.
#include <cstdio>

#include "app/icon.h"
#include "formats/png_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: tessara-icon FILE.png\n", stderr);
        return 1;
    }
    const psp::IconPicture icon = psp::builtin_icon();
    std::error_code error;
    if (!psp::write_png_file(argv[1], icon.width, icon.height, icon.rgba.data(), &error)) {
        std::fprintf(stderr, "cannot write %s (%s)\n", argv[1], error.message().c_str());
        return 1;
    }
    return 0;
}

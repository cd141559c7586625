// tessara-mkmodule: turns a linked guest ELF into a PSP module (PRX) or fixed-address executable.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/file_write.h"
#include "tools/module_maker.h"

namespace {

// Returns the exit code so that main can print the text and leave in one statement.
int usage() {
    std::fprintf(stderr,
                 "usage: tessara-mkmodule [--exec] [--name NAME] INPUT.elf OUTPUT\n"
                 "  --exec       write a fixed-address executable (ELF type 2) instead of a PRX\n"
                 "  --name NAME  module name (1 to 27 characters; default: the output's stem)\n");
    return 2;
}

// An empty file counts as read and leaves `out` empty; judging the contents is left to
// make_module.
bool read_all(const char* path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    psp::ModuleOptions options;
    std::vector<const char*> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--exec") == 0) {
            options.executable = true;
        } else if (std::strcmp(argv[i], "--name") == 0 && i + 1 < argc) {
            options.name = argv[++i];
        } else if (argv[i][0] == '-') {
            return usage();
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.size() != 2) return usage();
    // The name is the output's file name up to its first dot, so "out/demo.v2.prx" gives "demo".
    // Only this derived name is cut to the limit here; one given with --name is passed on as it
    // is.
    if (options.name.empty()) {
        std::string stem = paths[1];
        size_t slash = stem.find_last_of('/');
        if (slash != std::string::npos) stem.erase(0, slash + 1);
        stem = stem.substr(0, stem.find('.'));
        options.name = stem.substr(0, psp::kModuleNameLimit);
    }

    std::vector<uint8_t> input;
    if (!read_all(paths[0], input)) {
        std::fprintf(stderr, "tessara-mkmodule: cannot read %s\n", paths[0]);
        return 1;
    }
    std::vector<uint8_t> output;
    psp::ModuleSummary summary;
    std::string error;
    // The output is written only after the module has been made, so a refused input leaves an
    // existing output file untouched.
    if (!psp::make_module(input, options, output, summary, error)) {
        std::fprintf(stderr, "tessara-mkmodule: %s: %s\n", paths[0], error.c_str());
        return 1;
    }
    if (!psp::write_file_replacing(paths[1], output)) {
        std::fprintf(stderr, "tessara-mkmodule: cannot write %s\n", paths[1]);
        return 1;
    }
    return 0;
}

// tessara-mksfo: writes the PARAM.SFO of a guest test disc.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/file_write.h"
#include "formats/sfo.h"
#include "tools/disc_sfo.h"

namespace {

// Returning 2 lets callers write "return usage()" and keeps a bad command line apart from a failed
// run, which exits with 1.
int usage() {
    std::fprintf(stderr,
                 "usage: tessara-mksfo --disc-id ID --title TEXT [--category C] "
                 "[--parental-level N]\n"
                 "                     [--system-version V] [--app-version V] "
                 "[--disc-version V] [--region N] OUTPUT\n");
    return 2;
}

// Base 0 lets strtoul take decimal, 0x hexadecimal and leading-zero octal, so "16", "0x10" and
// "020" all give 16. On failure out keeps its old value.
bool parse_number(const char* text, uint32_t& out) {
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 0);
    // The empty text needs its own test: strtoul stops at once on its terminator, which would
    // otherwise look like a complete parse.
    if (!*text || *end || value > 0xFFFFFFFFul) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    psp::DiscSfoOptions options;
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        // An option given last has no value, so it matches none of the branches below and, as it
        // begins with a dash, ends in usage().
        const bool has_value = i + 1 < argc;
        if (option == "--disc-id" && has_value) options.disc_id = argv[++i];
        else if (option == "--title" && has_value) options.title = argv[++i];
        else if (option == "--category" && has_value) options.category = argv[++i];
        else if (option == "--system-version" && has_value) options.system_version = argv[++i];
        else if (option == "--app-version" && has_value) options.app_version = argv[++i];
        else if (option == "--disc-version" && has_value) options.disc_version = argv[++i];
        else if (option == "--parental-level" && has_value) {
            if (!parse_number(argv[++i], options.parental_level)) return usage();
        } else if (option == "--region" && has_value) {
            // The increment inside argv[++i] consumes the value, so a value that begins with a
            // dash is not taken for an option.
            if (!parse_number(argv[++i], options.region)) return usage();
        } else if (option[0] != '-' && !output) {
            // Only the first bare argument becomes the output path; a second one falls through to
            // usage().
            output = argv[i];
        } else {
            return usage();
        }
    }
    if (!output) return usage();
    std::vector<psp::SfoEntry> entries;
    std::string error;
    if (!psp::disc_sfo_entries(options, entries, error)) {
        std::fprintf(stderr, "tessara-mksfo: %s\n", error.c_str());
        return 1;
    }
    if (!psp::write_file_replacing(output, psp::build_sfo(std::move(entries)))) {
        std::fprintf(stderr, "tessara-mksfo: cannot write %s\n", output);
        return 1;
    }
    return 0;
}

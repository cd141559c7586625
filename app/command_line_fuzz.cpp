// Command lines from arbitrary bytes, one argument per line; the parsed values must stay in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    while (!text.empty()) {
        size_t end = text.find('\n');
        // Without a newline end is npos and substr takes the rest. An empty line becomes an empty
        // argument.
        args.emplace_back(text.substr(0, end));
        // The npos case is kept apart because npos + 1 wraps to 0, which would remove nothing and
        // loop forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    // Default settings, so the arguments are the only varying input.
    psp::CommandLineOptions options = psp::parse_command_line(args, psp::Settings{});
    bool in_range = options.scale >= 1 && options.scale <= 8 && options.res_scale >= 1 &&
                    options.res_scale <= 4 && options.lang >= 0 && options.lang <= 5 &&
                    options.volume >= 0 && options.volume <= 100 && options.filter >= 0 &&
                    options.filter <= 3;
    for (const psp::ScheduledPress& press : options.presses) {
        // add_press must have refused names without bits.
        in_range = in_range && press.buttons != 0;
    }
    for (const psp::ScheduledShot& shot : options.shots) in_range = in_range && !shot.file.empty();
    // Aborting is how the fuzzer learns of a failed check.
    if (!in_range) std::abort();
    return 0;
}

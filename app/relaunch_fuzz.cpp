// Re-launch argument lists from arbitrary bytes, one line each: the module path, the disc image,
// the argument bytes, then the parent's own arguments. Whatever they are, the child must parse
// from its list exactly the parent's options plus what it was told to continue from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/relaunch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    while (lines.size() < 3) lines.emplace_back();
    psp::hle::ExecRequest request{lines[0], std::vector<uint8_t>(lines[2].begin(), lines[2].end())};
    const std::string& disc_image = lines[1];
    const std::vector<std::string> own(lines.begin() + 3, lines.end());
    const int32_t edge = static_cast<int32_t>(size * 977 % 80000) - 40000;
    const psp::RelaunchState state{
        size * 0x9E3779B97F4A7C15ull, {edge, -edge, edge + 480, -edge + 272}, size % 2 == 1};

    const std::vector<std::string> child = psp::relaunch_arguments(own, disc_image, request, state);
    psp::CommandLineOptions expected = psp::parse_command_line(own, psp::Settings{});
    expected.disc_image = disc_image.starts_with("--") ? "./" + disc_image : disc_image;
    expected.module_path = request.path;
    expected.is_exec_child = true;
    expected.start_vblank = state.vblank_count;
    expected.module_args = request.arguments;
    expected.window_rect = state.window;
    expected.start_fullscreen = state.fullscreen;
    // The lines about refused values are the user's, not options the child must agree on.
    expected.notes.clear();
    if (child.empty() || child[0] != "tessara") std::abort();
    psp::CommandLineOptions parsed =
        psp::parse_command_line(std::span<const std::string>(child).subspan(1), psp::Settings{});
    parsed.notes.clear();
    if (parsed != expected) std::abort();
    return 0;
}

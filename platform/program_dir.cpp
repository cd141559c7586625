#include "platform/program_dir.h"

#include <system_error>

namespace psp {

const std::filesystem::path& program_dir() {
    static const std::filesystem::path dir = [] {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::filesystem::current_path(ec);
        return exe.parent_path();
    }();
    return dir;
}

}  // namespace psp

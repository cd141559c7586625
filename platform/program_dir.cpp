/*
 * Finds the folder of the running program, chooses where the user's files go and looks up the
 * program's own files. data_dir() gathers the environment and the portable flag and passes them to
 * choose_data_dir(), which reads neither environment nor disk itself and so can be tested with
 * plain values. The folders and the flag are kept in function-local statics, so a change to HOME
 * or the marker file after the first call has no effect.
 */
#include "platform/program_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace psp {

namespace fs = std::filesystem;

namespace {

// The home folder of the passwd entry, for a session that has no HOME.
const char* passwd_home() {
    const passwd* entry = getpwuid(getuid());
    return entry ? entry->pw_dir : nullptr;
}

bool is_file(const fs::path& path) {
    // With an error_code a failed lookup gives false instead of an exception.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

const fs::path& program_dir() {
    static const fs::path dir = [] {
        std::error_code ec;
        auto exe = fs::read_symlink("/proc/self/exe", ec);
        // If the working folder cannot be read either, the result is an empty path.
        if (ec) return fs::current_path(ec);
        return exe.parent_path();
    }();
    return dir;
}

fs::path choose_data_dir(const fs::path& program_folder, bool portable, const char* xdg_data_home,
                         const char* home) {
    if (portable) return program_folder;
    // A relative XDG_DATA_HOME is invalid and ignored, as the XDG base directory rules say.
    if (xdg_data_home && fs::path(xdg_data_home).is_absolute()) {
        return fs::path(xdg_data_home) / "tessara";
    }
    if (!home || *home == '\0') return {};
    return fs::path(home) / ".local" / "share" / "tessara";
}

bool is_portable() {
    static const bool portable = is_file(program_dir() / kPortableMarker);
    return portable;
}

const fs::path& data_dir() {
    static const fs::path dir = [] {
        const char* home = std::getenv("HOME");
        if (!home || *home == '\0') home = passwd_home();
        return choose_data_dir(program_dir(), is_portable(), std::getenv("XDG_DATA_HOME"), home);
    }();
    return dir;
}

bool create_data_dir(std::string& error) {
    const fs::path& dir = data_dir();
    if (dir.empty()) {
        error = "no home folder is known for the Tessara folder (HOME is not set)";
        return false;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) {
        error = "cannot create the Tessara folder " + dir.string() + " (" +
                (ec ? ec.message() : std::string("not a folder")) + ")";
        return false;
    }
    return true;
}

fs::path own_file(std::string_view name) {
    const fs::path beside = program_dir() / name;
    if (is_file(beside)) return beside;
    // For /usr/bin this gives /usr/share/tessara/ and the name.
    const fs::path installed = program_dir().parent_path() / "share" / "tessara" / name;
    if (is_file(installed)) return installed;
    // Found in neither place, so the returned path may name a missing file.
    return beside;
}

}  // namespace psp

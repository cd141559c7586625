#pragma once
// The disc check and the boot: which disc this is, and turning it into a running guest thread.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disc/disc_image.h"
#include "disc/session.h"

namespace psp {

inline constexpr const char* kTestedDiscId = "UCXS07310";
inline constexpr const char* kBootModuleFile = "PSP_GAME/SYSDIR/BOOT.BIN";
inline constexpr const char* kTrialModuleFile = "PSP_GAME/USRDIR/X9/BONUS.PRX";
inline constexpr uint32_t kStartThreadPriority = 0x20;
inline constexpr uint32_t kStartThreadStackSize = 0x40000;
// The argument block of the first thread is never smaller than this.
inline constexpr uint32_t kModuleArgsMinimum = 256;

struct DiscIdentity {
    bool has_boot_bin = false;
    bool is_the_game = false;
    std::string disc_id;  // DISC_ID of PSP_GAME/PARAM.SFO; empty when absent
    std::string title;    // TITLE of PSP_GAME/PARAM.SFO; empty when absent
    // Empty when PARAM.SFO was read and names a game; otherwise what is wrong with it.
    std::string param_sfo_problem;
    bool damaged = false;  // a file the image lists lies (partly) past the image's end
    std::string error;     // the image's open error (identify_image only)
};

inline constexpr const char* kDamagedImage = "the disc image is truncated or damaged";

// A missing or broken PARAM.SFO leaves id and title empty and is no error; it is named in
// param_sfo_problem.
DiscIdentity identify_disc(DiscImage& disc);
// Opens its own image; on failure only `error` is filled.
DiscIdentity identify_image(const std::filesystem::path& path);
bool is_tested_release(std::string_view disc_id);

// The disc file that a requested module path loads (compared in lower case); null for a path
// this build does not know.
const char* module_file_for(std::string_view requested_path);

// The bytes the first thread is started with: the given ones, or the requested path and a zero.
std::vector<uint8_t> module_arguments(std::string_view requested_path,
                                      std::span<const uint8_t> given);

// Boots `session` from the image. Returns false with the user's text in `error`. Runs once per
// process: from the reservation of guest memory on, the process's guest memory, system-call table
// and decoded code belong to this session.
bool boot(Session& session, const std::filesystem::path& image_path, bool trace, std::string& error,
          std::string_view module_path, std::span<const uint8_t> module_args);

}  // namespace psp

#pragma once
// The launcher's check of a disc image: the message that says what the image is, and whether
// the game can start from it.

#include <string>

namespace psp {

struct DiscCheck {
    std::string message;
    bool disc_ok = false;         // this game: Play is enabled
    bool tested_release = false;  // the release that has been tested: the message is green
};

DiscCheck check_disc(const std::string& path, bool turkish);

}  // namespace psp

#pragma once
// The PARAM.SFO of a bootable disc, as tessara-mksfo writes it for guest test discs.

#include <cstdint>
#include <string>
#include <vector>

#include "formats/sfo.h"

namespace psp {

struct DiscSfoOptions {
    std::string disc_id;  // four capital letters and five digits, e.g. TPRT00001
    std::string title;
    std::string category = "UG";  // a UMD game
    std::string disc_version = "1.00";
    std::string system_version = "6.60";
    std::string app_version = "01.00";
    uint32_t parental_level = 1;
    uint32_t region = 0x8000;
};

// The keys of a game disc's PARAM.SFO; false with a reason when an option is not one a disc can
// hold (the texts must fit their fields, which the PSP does not cut silently).
bool disc_sfo_entries(const DiscSfoOptions& options, std::vector<SfoEntry>& out,
                      std::string& error);

}  // namespace psp

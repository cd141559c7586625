/*
 * Hashes a function name into its NID and finds a name for a NID in a table made by hashing the
 * listed names, since the hash cannot be run backwards.
 */
#include "loader/nid.h"

#include <unordered_map>

#include "formats/byte_order.h"
#include "loader/known_names.h"
#include "loader/sha1.h"

namespace psp {

uint32_t nid_of(std::string_view name) {
    const auto digest = sha1({reinterpret_cast<const uint8_t*>(name.data()), name.size()});
    return load_le32(digest, 0);
}

std::optional<std::string_view> known_name(uint32_t nid) {
    // Built on first use; a function-local static is initialised once even across threads.
    static const std::unordered_map<uint32_t, std::string_view> by_nid = [] {
        std::unordered_map<uint32_t, std::string_view> map;
        // emplace keeps the entry already present, so of two listed names with the same NID the
        // earlier one is returned.
        for (std::string_view name : known_names()) map.emplace(nid_of(name), name);
        return map;
    }();
    const auto it = by_nid.find(nid);
    if (it == by_nid.end()) return std::nullopt;
    return it->second;
}

}  // namespace psp

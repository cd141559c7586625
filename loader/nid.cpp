#include "loader/nid.h"

#include "loader/sha1.h"

namespace psp {

uint32_t nid_of(std::string_view name) {
  const auto digest =
      sha1({reinterpret_cast<const uint8_t*>(name.data()), name.size()});
  return uint32_t(digest[0]) | uint32_t(digest[1]) << 8 | uint32_t(digest[2]) << 16 |
         uint32_t(digest[3]) << 24;
}

}  // namespace psp

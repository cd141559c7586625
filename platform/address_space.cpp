/*
 * Splits reserving from committing: `mmap` claims inaccessible addresses without reserving swap,
 * and `mprotect` later opens ranges, which must start page-aligned.
 */
#include "platform/address_space.h"

#include <sys/mman.h>

namespace psp {

uint8_t* reserve_address_space(size_t size) {
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

bool commit_read_write(uint8_t* start, size_t size) {
    return mprotect(start, size, PROT_READ | PROT_WRITE) == 0;
}

}  // namespace psp

/*
 * Finds the guest memory that a draw of count vertices reads, then moves the Ge past it. locate()
 * scans the indices, if there are any, for the range of vertices in use, checks that range and
 * reports the reads. fetch_vertices() then advances one address, even when locate() returned
 * nothing.
 */
#include "gpu/vertex_fetch.h"

#include <algorithm>

#include "cpu/guest_memory.h"
#include "gpu/ge.h"

namespace psp {
namespace {

// The smallest and largest vertex number of an index array.
void index_bounds(const VertexSource& s, uint32_t count, uint32_t& lowest, uint32_t& highest) {
    lowest = UINT32_MAX;
    highest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t n = s.number(i);
        lowest = std::min(lowest, n);
        highest = std::max(highest, n);
    }
}

std::optional<VertexSource> locate(const Ge& ge, const VertexLayout& layout, uint32_t count) {
    VertexSource s;
    s.stride = layout.stride;
    s.index_size = layout.index_size;
    uint32_t lowest = 0;
    uint32_t highest = count - 1;
    if (layout.index_size != 0) {
        const uint64_t index_bytes = uint64_t{count} * layout.index_size;
        if (!guest_range_valid(ge.index_address, index_bytes)) return std::nullopt;
        s.indices = guest_pointer(ge.index_address);
        index_bounds(s, count, lowest, highest);
        ge.note_read(ge.index_address, static_cast<uint32_t>(index_bytes));
    }
    // Computed in 64 bits so that a start beyond the 32-bit range is caught, not wrapped. Indices
    // 5 to 9 with stride 16 start 80 bytes in and cover 80 bytes.
    const uint64_t start = ge.vertex_address + uint64_t{lowest} * layout.stride;
    const uint64_t bytes = (uint64_t{highest} - lowest + 1) * layout.stride;
    if (start > UINT32_MAX || !guest_range_valid(static_cast<uint32_t>(start), bytes)) {
        return std::nullopt;
    }
    s.vertices = guest_pointer(static_cast<uint32_t>(start));
    s.lowest = lowest;
    s.span = highest - lowest + 1;
    ge.note_read(static_cast<uint32_t>(start), static_cast<uint32_t>(bytes));
    return s;
}

}  // namespace

std::optional<VertexSource> fetch_vertices(Ge& ge, const VertexLayout& layout, uint32_t count) {
    std::optional<VertexSource> source = locate(ge, layout, count);
    // Must follow locate(), which reads the addresses before they move.
    if (layout.index_size != 0) {
        ge.index_address += count * layout.index_size;
    } else {
        ge.vertex_address += count * layout.stride;
    }
    return source;
}

}  // namespace psp

/*
 * Works on the ring record where it lies in guest memory: each operation loads it into a host
 * struct, changes that and stores it back, so nothing is remembered here between calls. ring_put
 * raises written and held once the fill callback has delivered packets; feed_packet raises read
 * and lowers held as it passes one packet on. Both read and written run on without wrapping and
 * are reduced modulo capacity just to find a slot, while held alone tells a full ring from an
 * empty one.
 */
#include "movie/mpeg_ring.h"

#include <algorithm>
#include <array>
#include <span>

#include "cpu/guest_memory.h"

namespace psp::hle {
namespace {

constexpr size_t kFields = kRingRecordBytes / 4;

// The order is the layout of the guest record: entry i lies at byte 4 * i, so held is at 12 and
// mpeg at 40.
std::array<uint32_t*, kFields> fields(RingBuffer& r) {
    return {&r.capacity,    &r.read,     &r.written,  &r.held,
            &r.packet_size, &r.data,     &r.callback, &r.callback_argument,
            &r.data_end,    &r.reserved, &r.mpeg};
}

}  // namespace

RingBuffer load_ring(uint32_t address) {
    check_guest_range(address, kRingRecordBytes);
    RingBuffer ring;
    uint32_t offset = 0;
    for (uint32_t* field : fields(ring)) {
        *field = read32(address + offset);
        offset += 4;
    }
    return ring;
}

void store_ring(uint32_t address, const RingBuffer& ring) {
    check_guest_range(address, kRingRecordBytes);
    RingBuffer copy = ring;
    uint32_t offset = 0;
    for (uint32_t* field : fields(copy)) {
        write32(address + offset, *field);
        offset += 4;
    }
}

RingBuffer make_ring(uint32_t capacity, uint32_t data, uint32_t callback, uint32_t argument) {
    RingBuffer ring;
    ring.capacity = capacity;
    ring.data = data;
    ring.callback = callback;
    ring.callback_argument = argument;
    ring.data_end = static_cast<uint32_t>(data + uint64_t{capacity} * kMpegPacketBytes);
    return ring;
}

uint32_t ring_put(uint32_t address, int32_t wanted, const RingFill& fill,
                  const std::function<void()>& at_end) {
    uint32_t total = 0;
    while (wanted > 0) {
        RingBuffer ring = load_ring(address);
        if (ring.capacity == 0) break;
        const uint32_t slot = ring.written % ring.capacity;
        const uint32_t free = ring.held >= ring.capacity ? 0 : ring.capacity - ring.held;
        // With capacity 16, written 30 and held 4, slot is 14 and free 12, but two slots remain
        // before the end. A wanted 5 is therefore asked for as 2, and the next round asks for 3
        // from slot 0.
        const uint32_t n = std::min({static_cast<uint32_t>(wanted), free, ring.capacity - slot});
        if (n == 0) break;
        const uint32_t packet =
            static_cast<uint32_t>(ring.data + uint64_t{slot} * kMpegPacketBytes);
        // The callback may move the record's counts itself, so they are read again after it.
        const int32_t r =
            std::min(fill(packet, n, ring.callback_argument), static_cast<int32_t>(n));
        if (r == 0) at_end();
        // A negative answer stops without at_end. Either way this round stores nothing, and
        // packets from earlier rounds still count.
        if (r <= 0) break;
        ring = load_ring(address);
        ring.written += static_cast<uint32_t>(r);
        ring.held += static_cast<uint32_t>(r);
        store_ring(address, ring);
        total += static_cast<uint32_t>(r);
        if (static_cast<uint32_t>(r) < n) break;
        wanted -= r;
    }
    return total;
}

bool feed_packet(uint32_t address, PsDemuxer& demux) {
    RingBuffer ring = load_ring(address);
    if (ring.held == 0 || ring.capacity == 0) return false;
    const uint32_t packet =
        static_cast<uint32_t>(ring.data + uint64_t{ring.read % ring.capacity} * kMpegPacketBytes);
    check_guest_range(packet, kMpegPacketBytes);
    demux.push(std::span<const uint8_t>(guest_pointer(packet), kMpegPacketBytes));
    // push has copied the bytes into the demultiplexer, so the slot may be refilled from here on.
    ring.read += 1;
    ring.held -= 1;
    store_ring(address, ring);
    return true;
}

}  // namespace psp::hle

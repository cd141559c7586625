#pragma once
// The game's ring buffer of 2048-byte movie packets: its 44-byte record in guest memory, the
// refill through the game's callback and the hand-over of packets to the demultiplexer.

#include <cstdint>
#include <functional>

#include "movie/ps_demuxer.h"

namespace psp::hle {

inline constexpr uint32_t kRingRecordBytes = 44;
inline constexpr uint32_t kRingBytesPerPacket = 2152;  // packet plus the library's own share

struct RingBuffer {
    uint32_t capacity = 0;
    uint32_t read = 0;
    uint32_t written = 0;
    uint32_t held = 0;
    uint32_t packet_size = kMpegPacketBytes;
    uint32_t data = 0;
    uint32_t callback = 0;
    uint32_t callback_argument = 0;
    uint32_t data_end = 0;
    uint32_t reserved = 0;
    uint32_t mpeg = 0;  // address of the bound handle variable, 0 until sceMpegCreate
};

// Whole-record access; a record outside guest memory is the fatal guest fault.
RingBuffer load_ring(uint32_t address);
void store_ring(uint32_t address, const RingBuffer& ring);

RingBuffer make_ring(uint32_t capacity, uint32_t data, uint32_t callback, uint32_t argument);

// The game's fill callback: (packet address, packets wanted, argument) -> packets written.
using RingFill = std::function<int32_t(uint32_t address, uint32_t count, uint32_t argument)>;

// Asks `fill` for up to `wanted` packets in free slots, never past the end of the data. A fill
// that gives 0 calls `at_end`. Returns the packets added.
uint32_t ring_put(uint32_t address, int32_t wanted, const RingFill& fill,
                  const std::function<void()>& at_end);

// Hands the oldest held packet to `demux`; false when none is held.
bool feed_packet(uint32_t address, PsDemuxer& demux);

}  // namespace psp::hle

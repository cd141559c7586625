/*
 * Answers the guest's movie calls by driving one MpegStream per handle, kept in a process-wide
 * table. Packets go from the ring buffer into the stream's demultiplexer; the Get calls cut access
 * units from it, report their times and sizes to the guest and queue the bytes on the host. The
 * Decode calls take the queues from the front and write pictures or samples to guest memory. The
 * ring record lives in guest memory, where the game can change it, so handlers load it afresh.
 */
#include "movie/mpeg_hle.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "gpu/ge.h"
#include "gpu/ge_backend.h"
#include "kernel/call_guest.h"
#include "kernel/guest_access.h"
#include "kernel/hle_table.h"
#include "movie/mpeg_ring.h"
#include "movie/mpeg_stream.h"
#include "movie/psmf.h"

namespace psp::hle {
namespace {

constexpr uint32_t kHandleOffset = 48;
constexpr uint32_t kMpegMemSize = 0x10000;
constexpr uint32_t kAtracEsSize = 2112;
// Six 32-bit words: time stamp high and low, decoding time high and low, the word sceMpegInitAu
// sets, and the size.
constexpr uint32_t kAuRecordBytes = 24;
constexpr int kDebugEvery = 300;

struct VideoSize {
    int width = kDefaultVideoWidth;
    int height = kDefaultVideoHeight;
};

// Both maps are keyed by guest values. Erasing a stream's entry also destroys its decoders and
// queued units.
struct MpegState {
    std::map<uint32_t, std::unique_ptr<MpegStream>> streams;  // by handle value
    std::map<uint32_t, VideoSize> psmf_sizes;                 // by PSMF record address
};

MpegState& state() {
    static MpegState s;
    return s;
}

// The stream whose handle the variable at `mpeg` holds.
MpegStream* stream_of(uint32_t mpeg) {
    // The argument is the address of the guest's variable, not the handle itself. A value that is
    // no key gives null, which the handlers turn into kMpegErrorBadHandle.
    auto found = state().streams.find(checked_read32(mpeg));
    return found == state().streams.end() ? nullptr : found->second.get();
}

// For results the guest may decline by passing address 0.
void write_if(uint32_t address, uint32_t value) {
    if (address != 0) checked_write32(address, value);
}

// Each 64-bit time is stored with its high word first: 90000 becomes 0 and 0x15F90, and -1 becomes
// 0xFFFFFFFF twice. The word at 16 is left alone, so the value from sceMpegInitAu survives later
// units.
void write_au(uint32_t record, int64_t pts, int64_t dts, uint32_t size) {
    if (record == 0) return;
    check_guest_range(record, kAuRecordBytes);
    write32(record + 0, static_cast<uint32_t>(static_cast<uint64_t>(pts) >> 32));
    write32(record + 4, static_cast<uint32_t>(pts));
    write32(record + 8, static_cast<uint32_t>(static_cast<uint64_t>(dts) >> 32));
    write32(record + 12, static_cast<uint32_t>(dts));
    write32(record + 20, size);
}

// The PSMF header bytes at `data` that guest memory holds, up to the stream entries' end; the
// fixed fields must be there.
std::vector<uint8_t> psmf_bytes(uint32_t data) {
    check_guest_range(data, kPsmfFixedBytes);
    // A header near the end of guest memory yields a shorter vector instead of an error, so the
    // parser has to go by the vector's size.
    const uint64_t size = std::min<uint64_t>(guest_bytes_available(data), kPsmfHeaderReadBytes);
    const uint8_t* from = guest_pointer(data);
    return std::vector<uint8_t>(from, from + size);
}

// The picture reaches guest memory without passing through the GE, so the backend is told which
// bytes changed. Without a GE or a backend there is nobody to tell.
void tell_backend(const WrittenRange& range) {
    if (range.size == 0) return;
    if (Ge* ge = ge_or_null(); ge && ge->backend())
        ge->backend()->memory_written(range.address, range.size);
}

void show_picture(MpegStream& s, uint32_t dest, uint32_t stride) {
    tell_backend(copy_picture_to_guest(s.picture, dest, stride));
    ++s.picture_count;
}

// Cuts units with `cut`, feeding packets from the ring buffer while it needs more data. A ring
// holds at most its capacity, so no call feeds more than that even when the game's record
// claims otherwise.
template <class Cut>
std::optional<AccessUnit> next_unit(MpegStream& s, Cut cut) {
    const uint32_t limit = s.ring_buffer == 0 ? 0 : load_ring(s.ring_buffer).capacity;
    for (uint32_t fed = 0;; ++fed) {
        // Cutting comes before feeding, so data already in the demultiplexer is used up first.
        // With a capacity of 4 this makes at most five attempts and feeds four packets; without a
        // ring it makes one attempt and feeds none.
        if (std::optional<AccessUnit> unit = cut(s.demux)) return unit;
        if (fed == limit || !feed_packet(s.ring_buffer, s.demux)) return std::nullopt;
    }
}

void sceMpegRingbufferQueryMemSize(CpuContext& c) {
    // The product is formed in 64 bits and capped, so a huge packet count gives UINT32_MAX and not
    // a small wrapped size. 16 packets need 34432 bytes.
    result(c, static_cast<uint32_t>(
                  std::min<uint64_t>(uint64_t{arg(c, 0)} * kRingBytesPerPacket, UINT32_MAX)));
}

void sceMpegRingbufferConstruct(CpuContext& c) {
    store_ring(arg(c, 0), make_ring(arg(c, 1), arg(c, 2), arg(c, 4), arg(c, 5)));
    result(c, 0);
}

void sceMpegRingbufferAvailableSize(CpuContext& c) {
    const RingBuffer ring = load_ring(arg(c, 0));
    // The record may claim more packets than fit: 5 held of 4 would wrap to 0xFFFFFFFF without
    // this test.
    result(c, ring.held >= ring.capacity ? 0 : ring.capacity - ring.held);
}

void sceMpegRingbufferPut(CpuContext& c) {
    const uint32_t address = arg(c, 0);
    const uint32_t callback = load_ring(address).callback;
    // The fill runs guest code, and its return value is made signed so that a negative answer
    // stays negative.
    const RingFill fill = [callback](uint32_t packet, uint32_t count, uint32_t argument) {
        return static_cast<int32_t>(call_guest(callback, packet, count, argument));
    };
    // The record is loaded again because guest code may have run since the call began. A ring with
    // no stream bound, or whose stream is deleted, is passed over. Otherwise the flag lets the
    // demultiplexer give out a last video unit that no delimiter follows.
    const auto at_end = [address] {
        const uint32_t mpeg = load_ring(address).mpeg;
        if (mpeg == 0) return;
        if (MpegStream* s = stream_of(mpeg)) s->demux.end_of_stream = true;
    };
    result(c, ring_put(address, static_cast<int32_t>(arg(c, 1)), fill, at_end));
}

void sceMpegCreate(CpuContext& c) {
    const uint32_t mpeg = arg(c, 0);
    const uint32_t data = arg(c, 1);
    const uint32_t ring_address = arg(c, 3);
    if (mpeg == 0 || data == 0) return result(c, kMpegErrorBadHandle);
    // The handle is an address inside the game's work area and also the key of the stream: data at
    // 0x08910000 gives 0x08910030.
    const uint32_t handle = data + kHandleOffset;
    check_guest_range(handle, 12);
    checked_write32(mpeg, handle);
    // The literal is in two pieces because "\0" directly followed by "001" would be read as the
    // octal escape \000 and a "1", which is two bytes short.
    std::memcpy(guest_pointer(handle),
                "LIBMPEG\0"
                "001\0",
                12);
    if (ring_address != 0) {
        RingBuffer ring = load_ring(ring_address);
        // The ring remembers the variable's address, not the handle, since stream_of reads the
        // handle through it.
        ring.mpeg = mpeg;
        store_ring(ring_address, ring);
    }
    auto stream = std::make_unique<MpegStream>();
    stream->ring_buffer = ring_address;
    // Creating again with the same work area replaces the earlier stream and destroys it.
    state().streams[handle] = std::move(stream);
    result(c, 0);
}

void sceMpegDelete(CpuContext& c) {
    // The guest's variable keeps its value; later calls fail because the table no longer has the
    // key. An unknown handle erases nothing and still gives 0.
    state().streams.erase(checked_read32(arg(c, 0)));
    result(c, 0);
}

void sceMpegRegistStream(CpuContext& c) {
    // The number is computed from the two arguments alone and nothing is recorded: 1 and 2 give
    // 0x10102.
    result(c, 0x10000 + arg(c, 1) * 256 + arg(c, 2));
}

void sceMpegInitAu(CpuContext& c) {
    const uint32_t record = arg(c, 2);
    check_guest_range(record, kAuRecordBytes);
    write_au(record, -1, -1, 0);
    write32(record + 16, arg(c, 1));
    result(c, 0);
}

void sceMpegQueryStreamOffset(CpuContext& c) {
    const std::optional<PsmfHeader> header = parse_psmf_header(psmf_bytes(arg(c, 1)));
    // The same parse failure gives kPsmfErrorBadMagic in scePsmfSetPsmf.
    if (!header) return result(c, kMpegErrorBadHandle);
    checked_write32(arg(c, 2), header->stream_offset);
    result(c, 0);
}

void sceMpegQueryStreamSize(CpuContext& c) {
    check_guest_range(arg(c, 0), kPsmfFixedBytes);
    // The size is a big-endian word at offset 12, read byte by byte and without parsing the
    // header, so the magic plays no part here.
    const uint8_t* p = guest_pointer(arg(c, 0)) + 12;
    checked_write32(arg(c, 1),
                    uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
    result(c, 0);
}

void sceMpegQueryAtracEsSize(CpuContext& c) {
    write_if(arg(c, 1), kAtracEsSize);
    write_if(arg(c, 2), kAtracBlockBytes);
    result(c, 0);
}

void sceMpegGetAvcAu(CpuContext& c) {
    MpegStream* s = stream_of(arg(c, 0));
    if (!s) return result(c, kMpegErrorBadHandle);
    std::optional<AccessUnit> unit = next_unit(*s, [](PsDemuxer& d) { return d.cut_video(); });
    if (!unit) return result(c, kMpegErrorNoData);
    // The size must be taken before the bytes are moved into the queue. When no unit is ready, the
    // guest's record stays as it was.
    write_au(arg(c, 2), unit->pts, unit->dts, static_cast<uint32_t>(unit->bytes.size()));
    write_if(arg(c, 3), 1);
    s->video_aus.push_back(std::move(unit->bytes));
    ++s->video_au_count;
    result(c, 0);
}

void sceMpegGetAtracAu(CpuContext& c) {
    MpegStream* s = stream_of(arg(c, 0));
    if (!s) return result(c, kMpegErrorBadHandle);
    std::optional<AccessUnit> unit = next_unit(*s, [](PsDemuxer& d) { return d.cut_audio(); });
    if (!unit) return result(c, kMpegErrorNoData);
    write_au(arg(c, 2), unit->pts, -1, static_cast<uint32_t>(unit->bytes.size()));
    write_if(arg(c, 3), 0);
    s->audio_aus.push_back(std::move(unit->bytes));
    // A game may fetch audio without decoding it, so beyond the limit the oldest unit is dropped.
    if (s->audio_aus.size() > kMaxQueuedAudioUnits) s->audio_aus.pop_front();
    ++s->audio_au_count;
    result(c, 0);
}

// The guest's unit record is not read: the unit decoded is the oldest one queued. An empty queue
// or a unit without a picture still returns 0, and only the flag tells the guest that the frame
// buffer is unchanged.
void sceMpegAvcDecode(CpuContext& c) {
    MpegStream* s = stream_of(arg(c, 0));
    if (!s) return result(c, kMpegErrorBadHandle);
    const uint32_t stride = arg(c, 2);
    const uint32_t dest = checked_read32(arg(c, 3));
    bool shown = false;
    if (!s->video_aus.empty()) {
        // The bytes are moved out first, because pop_front destroys the queue's element.
        const std::vector<uint8_t> unit = std::move(s->video_aus.front());
        s->video_aus.pop_front();
        if (s->h264.decode(unit, -1, s->picture)) {
            show_picture(*s, dest, stride);
            shown = true;
        }
    }
    write_if(arg(c, 4), shown ? 1 : 0);
    // The count grows in sceMpegGetAvcAu, so the message comes while it stands at 1, 301, 601 and
    // so on.
    if (mpeg_debug() && s->video_au_count % kDebugEvery == 1) {
        std::fprintf(stderr, "[mpeg] AvcDecode stride %u buffer 0x%08X picture %dx%d\n", stride,
                     dest, s->picture.width, s->picture.height);
    }
    result(c, 0);
}

void sceMpegAvcDecodeStop(CpuContext& c) {
    MpegStream* s = stream_of(arg(c, 0));
    if (!s) return result(c, kMpegErrorBadHandle);
    const bool shown = s->h264.drain(s->picture);
    // There is no unit record among these arguments, so stride, destination and flag sit one place
    // earlier than in sceMpegAvcDecode. The destination variable is read only if a picture came
    // out.
    if (shown) show_picture(*s, checked_read32(arg(c, 2)), arg(c, 1));
    write_if(arg(c, 3), shown ? 1 : 0);
    result(c, 0);
}

void sceMpegAvcDecodeFlush(CpuContext& c) {
    MpegStream* s = stream_of(arg(c, 0));
    if (!s) return result(c, kMpegErrorBadHandle);
    // Only the decoder is emptied; units already queued and data in the demultiplexer stay, unlike
    // in sceMpegFlushAllStream.
    s->h264.flush();
    result(c, 0);
}

void sceMpegAtracDecode(CpuContext& c) {
    MpegStream* s = stream_of(arg(c, 0));
    if (!s) return result(c, kMpegErrorBadHandle);
    const uint32_t out = arg(c, 2);
    if (out == 0) return result(c, kMpegErrorBadHandle);
    check_guest_range(out, kAtracBlockBytes);
    if (s->audio_aus.empty()) {
        // With nothing queued the guest gets a full block of silence and success, so its sound
        // output can go on.
        std::memset(guest_pointer(out), 0, kAtracBlockBytes);
    } else {
        const std::vector<uint8_t> unit = std::move(s->audio_aus.front());
        s->audio_aus.pop_front();
        decode_atrac_unit(s->atrac, unit, out);
    }
    result(c, 0);
}

void sceMpegFlushAllStream(CpuContext& c) {
    MpegStream* s = stream_of(arg(c, 0));
    if (!s) return result(c, kMpegErrorBadHandle);
    std::fprintf(stderr,
                 "[mpeg] movie done: %" PRIu64 " video access units, %" PRIu64 " pictures, %" PRIu64
                 " audio frames\n",
                 s->video_au_count, s->picture_count, s->audio_au_count);
    s->demux.reset();
    s->video_aus.clear();
    s->audio_aus.clear();
    s->h264.flush();
    if (s->ring_buffer != 0) {
        RingBuffer ring = load_ring(s->ring_buffer);
        // Only the positions are cleared. Capacity, callback and the bound stream stay, so the
        // ring can be filled again without being constructed anew.
        ring.read = ring.written = ring.held = 0;
        store_ring(s->ring_buffer, ring);
    }
    result(c, 0);
}

void scePsmfSetPsmf(CpuContext& c) {
    const std::optional<PsmfHeader> header = parse_psmf_header(psmf_bytes(arg(c, 1)));
    if (!header) return result(c, kPsmfErrorBadMagic);
    checked_write32(arg(c, 0), arg(c, 1));
    // The size is kept on the host under the record's address; setting the same record again
    // replaces it.
    state().psmf_sizes[arg(c, 0)] = {header->width, header->height};
    result(c, 0);
}

void scePsmfGetVideoInfo(CpuContext& c) {
    auto found = state().psmf_sizes.find(arg(c, 0));
    // A record that was never set gets the default size, not an error.
    const VideoSize size = found == state().psmf_sizes.end() ? VideoSize{} : found->second;
    checked_write32(arg(c, 1), static_cast<uint32_t>(size.width));
    checked_write32(arg(c, 1) + 4, static_cast<uint32_t>(size.height));
    result(c, 0);
}

void sceMpegQueryMemSize(CpuContext& c) {
    result(c, kMpegMemSize);
}
void sceMpegMallocAvcEsBuf(CpuContext& c) {
    result(c, 1);
}

constexpr HleFunction kMpegFunctions[] = {
    {"sceMpegInit", do_nothing},
    {"sceMpegFinish", do_nothing},
    {"sceMpegRingbufferDestruct", do_nothing},
    {"sceMpegUnRegistStream", do_nothing},
    {"sceMpegFreeAvcEsBuf", do_nothing},
    {"sceMpegQueryMemSize", sceMpegQueryMemSize},
    {"sceMpegRingbufferQueryMemSize", sceMpegRingbufferQueryMemSize},
    {"sceMpegRingbufferConstruct", sceMpegRingbufferConstruct},
    {"sceMpegRingbufferAvailableSize", sceMpegRingbufferAvailableSize},
    {"sceMpegRingbufferPut", sceMpegRingbufferPut},
    {"sceMpegCreate", sceMpegCreate},
    {"sceMpegDelete", sceMpegDelete},
    {"sceMpegRegistStream", sceMpegRegistStream},
    {"sceMpegMallocAvcEsBuf", sceMpegMallocAvcEsBuf},
    {"sceMpegInitAu", sceMpegInitAu},
    {"sceMpegQueryStreamOffset", sceMpegQueryStreamOffset},
    {"sceMpegQueryStreamSize", sceMpegQueryStreamSize},
    {"sceMpegQueryAtracEsSize", sceMpegQueryAtracEsSize},
    {"sceMpegGetAvcAu", sceMpegGetAvcAu},
    {"sceMpegGetAtracAu", sceMpegGetAtracAu},
    {"sceMpegAvcDecode", sceMpegAvcDecode},
    {"sceMpegAvcDecodeStop", sceMpegAvcDecodeStop},
    {"sceMpegAvcDecodeFlush", sceMpegAvcDecodeFlush},
    {"sceMpegAtracDecode", sceMpegAtracDecode},
    {"sceMpegFlushAllStream", sceMpegFlushAllStream},
    {"scePsmfSetPsmf", scePsmfSetPsmf},
    {"scePsmfGetVideoInfo", scePsmfGetVideoInfo},
};
// Catches an entry lost or added by accident; the number has to change together with the table.
static_assert(std::size(kMpegFunctions) == 27);

}  // namespace

void reset_mpeg_state() {
    state().streams.clear();
    state().psmf_sizes.clear();
}

void register_mpeg() {
    register_table(kMpegFunctions);
}

}  // namespace psp::hle

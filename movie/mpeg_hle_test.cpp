// The sceMpeg and scePsmf functions through the gate: their records and constants, the errors,
// and the generated movie played unit by unit into a frame buffer.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "cpu/guest_memory.h"
#include "gpu/ge.h"
#include "gpu/ge_backend.h"
#include "guest/tests/movie_pattern.h"
#include "kernel/hle_call_test_support.h"
#include "movie/atrac_decoder.h"
#include "movie/mpeg_hle.h"
#include "movie/mpeg_ring.h"
#include "movie/psmf_writer.h"

namespace psp::hle {
namespace {

using test_support::call_v0;

// The addresses keep the records apart: the 24 bytes at kAu end before kFrameBufferVar, and kOut
// has room for a whole 8192-byte audio block before kPsmf begins.
constexpr uint32_t kMpegVar = 0x08900000;
constexpr uint32_t kMpegData = 0x08910000;
constexpr uint32_t kRing = 0x08920000;
constexpr uint32_t kAu = 0x08920100;
constexpr uint32_t kOut = 0x08920200;
constexpr uint32_t kPsmf = 0x08930000;
constexpr uint32_t kPackets = 0x08A00000;
constexpr uint32_t kFrameBuffer = 0x04000000;
constexpr uint32_t kFrameBufferVar = 0x08920180;

// A file that cannot be opened gives no bytes, so the caller has to check the size.
Bytes read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// Ignores all drawing and keeps, in call order, the ranges reported as written, so a test can
// count and measure the pictures that reached the backend.
class RecordingBackend : public GeBackend {
  public:
    void begin_list() override {}
    void flush() override {}
    void sync_vram() override {}
    void draw_triangles(const DrawState&, const ScreenVertex*, uint32_t) override {}
    void draw_lines(const DrawState&, const ScreenVertex*, uint32_t) override {}
    void draw_points(const DrawState&, const ScreenVertex*, uint32_t) override {}
    void block_transfer(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                        uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void memory_written(uint32_t address, uint32_t size) override {
        written.push_back({address, size});
    }
    std::vector<std::pair<uint32_t, uint32_t>> written;
};

class MpegHle : public test_support::HleCallTest {
  protected:
    void SetUp() override {
        HleCallTest::SetUp();
        // The stream table belongs to the process, so whatever an earlier test left has to go
        // before this one starts.
        reset_mpeg_state();
        register_mpeg();
    }
    void TearDown() override { reset_mpeg_state(); }

    // The handler reads arguments 0, 1 and 3; passing 0 as the ring makes a stream that can never
    // be fed.
    uint32_t create(uint32_t ring = kRing) {
        return call_v0("sceMpegCreate", {kMpegVar, kMpegData, 0x10000, ring, 512, 0, 0});
    }
};

TEST_F(MpegHle, Constants) {
    struct Case {
        const char* name;
        std::vector<uint32_t> args;
        uint32_t result;
    };
    // None of these calls looks up a stream, so no handle has to exist. The second ring size
    // overflows 32 bits and shows the cap.
    const Case cases[] = {
        {"sceMpegInit", {}, 0},
        {"sceMpegFinish", {}, 0},
        {"sceMpegRingbufferDestruct", {kRing}, 0},
        {"sceMpegUnRegistStream", {kMpegVar, 0x10000}, 0},
        {"sceMpegFreeAvcEsBuf", {kMpegVar, 1}, 0},
        {"sceMpegQueryMemSize", {0}, 0x10000},
        {"sceMpegRingbufferQueryMemSize", {16}, 34432},
        {"sceMpegRingbufferQueryMemSize", {0x7FFFFFFF}, 0xFFFFFFFF},
        {"sceMpegRegistStream", {kMpegVar, 0, 0}, 0x10000},
        {"sceMpegRegistStream", {kMpegVar, 1, 2}, 0x10102},
        {"sceMpegMallocAvcEsBuf", {kMpegVar}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(call_v0(c.name, c.args), c.result) << c.name;
}

TEST_F(MpegHle, CreateWritesTheHandleAndBindsTheRing) {
    // The ring has to be constructed before the stream, because sceMpegCreate loads its record and
    // stores it back with the binding added.
    EXPECT_EQ(call_v0("sceMpegRingbufferConstruct", {kRing, 4, kPackets, 0, 0x08804000, 9}), 0u);
    EXPECT_EQ(call_v0("sceMpegRingbufferAvailableSize", {kRing}), 4u);
    ASSERT_EQ(create(), 0u);
    EXPECT_EQ(read32(kMpegVar), kMpegData + 48);
    EXPECT_EQ(test_support::guest_bytes(kMpegData + 48, 12), std::string("LIBMPEG\0"
                                                                         "001\0",
                                                                         12));
    // The binding is the address of the handle variable, not the handle.
    EXPECT_EQ(load_ring(kRing).mpeg, kMpegVar);
    EXPECT_EQ(call_v0("sceMpegCreate", {0, kMpegData, 0, kRing}), kMpegErrorBadHandle);
    EXPECT_EQ(call_v0("sceMpegCreate", {kMpegVar, 0, 0, kRing}), kMpegErrorBadHandle);
}

TEST_F(MpegHle, UnknownHandles) {
    // Any value that is not a key of the stream table will do.
    write32(kMpegVar, 0x12345678);
    for (const char* name :
         {"sceMpegGetAvcAu", "sceMpegGetAtracAu", "sceMpegAvcDecode", "sceMpegAvcDecodeStop",
          "sceMpegAvcDecodeFlush", "sceMpegAtracDecode", "sceMpegFlushAllStream"}) {
        // One argument list serves all seven functions because the handle is checked before the
        // other arguments are used.
        EXPECT_EQ(call_v0(name, {kMpegVar, 0, kAu, 0, 0}), kMpegErrorBadHandle) << name;
    }
    // This overwrites the bogus value with a real handle. After the deletion the variable still
    // holds it, yet the lookup fails.
    ASSERT_EQ(create(0), 0u);
    EXPECT_EQ(call_v0("sceMpegDelete", {kMpegVar}), 0u);
    EXPECT_EQ(call_v0("sceMpegAvcDecodeFlush", {kMpegVar}), kMpegErrorBadHandle);
}

TEST_F(MpegHle, AccessUnitRecords) {
    test_support::mark_guest(kAu, 24);
    EXPECT_EQ(call_v0("sceMpegInitAu", {kMpegVar, 0x09000000, kAu}), 0u);
    // Both times are -1, each spread over two words; then come the argument given to sceMpegInitAu
    // and a size of zero.
    const uint32_t expected[6] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x09000000, 0};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(read32(kAu + 4 * i), expected[i]) << i;

    // Neither expected size is 1, so both words must really be written.
    write32(kOut, 1);
    write32(kOut + 4, 1);
    EXPECT_EQ(call_v0("sceMpegQueryAtracEsSize", {kMpegVar, kOut, kOut + 4}), 0u);
    EXPECT_EQ(read32(kOut), 2112u);
    EXPECT_EQ(read32(kOut + 4), 8192u);
    EXPECT_EQ(call_v0("sceMpegQueryAtracEsSize", {kMpegVar, 0, 0}), 0u);
}

TEST_F(MpegHle, PsmfHeaders) {
    MovieContent movie;
    // A size different from the 480x272 default, so a value read from the header cannot be
    // mistaken for the fallback.
    movie.width = 320;
    movie.height = 176;
    const Bytes file = write_psmf(movie);
    copy_to_guest(kPsmf, file.data(), file.size());
    // Nothing has been set at this record yet, so the default size comes back.
    EXPECT_EQ(call_v0("scePsmfGetVideoInfo", {0x08940000, kOut}), 0u);
    EXPECT_EQ(read32(kOut), 480u);
    EXPECT_EQ(read32(kOut + 4), 272u);

    EXPECT_EQ(call_v0("scePsmfSetPsmf", {0x08940000, kPsmf}), 0u);
    EXPECT_EQ(read32(0x08940000), kPsmf);
    EXPECT_EQ(call_v0("scePsmfGetVideoInfo", {0x08940000, kOut}), 0u);
    EXPECT_EQ(read32(kOut), 320u);
    EXPECT_EQ(read32(kOut + 4), 176u);
    EXPECT_EQ(call_v0("sceMpegQueryStreamOffset", {kMpegVar, kPsmf, kOut}), 0u);
    EXPECT_EQ(read32(kOut), 0x800u);
    EXPECT_EQ(call_v0("sceMpegQueryStreamSize", {kPsmf, kOut}), 0u);
    // The header takes 0x800 bytes and the stream is the rest of the file.
    EXPECT_EQ(read32(kOut), file.size() - 0x800);

    // One wrong magic byte is enough, and the two functions report it with different errors.
    write8(kPsmf, 'X');
    EXPECT_EQ(call_v0("scePsmfSetPsmf", {0x08940000, kPsmf}), kPsmfErrorBadMagic);
    EXPECT_EQ(call_v0("sceMpegQueryStreamOffset", {kMpegVar, kPsmf, kOut}), kMpegErrorBadHandle);
    // A header at the very end of main memory: its stream entries are not there.
    const uint32_t last = 0x0C000000 - 16;
    copy_to_guest(last, file.data(), 16);
    // The 16 bytes cover the fixed fields, so the header is accepted. Its size fields are out of
    // reach, so the default 480 replaces the 320 stored for this record before.
    EXPECT_EQ(call_v0("scePsmfSetPsmf", {0x08940000, last}), 0u);
    EXPECT_EQ(call_v0("scePsmfGetVideoInfo", {0x08940000, kOut}), 0u);
    EXPECT_EQ(read32(kOut), 480u);
}

TEST_F(MpegHle, AtracDecodeWithoutUnitsIsSilent) {
    ASSERT_EQ(create(0), 0u);
    test_support::mark_guest(kOut, kAtracBlockBytes);
    EXPECT_EQ(call_v0("sceMpegAtracDecode", {kMpegVar, kAu, kOut, 1}), 0u);
    EXPECT_EQ(test_support::guest_bytes(kOut, kAtracBlockBytes),
              std::string(kAtracBlockBytes, '\0'));
    EXPECT_EQ(call_v0("sceMpegAtracDecode", {kMpegVar, kAu, 0, 1}), kMpegErrorBadHandle);
    // Without a ring the demultiplexer gets one attempt on no data, which ends in the no-data
    // error.
    EXPECT_EQ(call_v0("sceMpegGetAtracAu", {kMpegVar, 0, kAu, kOut}), kMpegErrorNoData);
}

// The whole movie, already in the ring buffer, played as a game does.
TEST_F(MpegHle, PlaysTheTestMovieIntoTheFrameBuffer) {
    const Bytes file = read_file(TESSARA_TEST_MOVIE);
    ASSERT_GT(file.size(), 0x800u);
    // The header is left out, as the ring takes only the packets of the program stream.
    const uint32_t packets = static_cast<uint32_t>((file.size() - 0x800) / kMpegPacketBytes);
    copy_to_guest(kPackets, file.data() + 0x800, file.size() - 0x800);
    ASSERT_EQ(call_v0("sceMpegRingbufferConstruct", {kRing, packets, kPackets, 0, 0, 0}), 0u);
    RingBuffer ring = load_ring(kRing);
    // The record is filled in by hand as a full ring. sceMpegRingbufferPut is never called, so no
    // guest callback is needed and the end of the stream is never signalled.
    ring.written = ring.held = packets;
    store_ring(kRing, ring);
    // Creation comes after store_ring: the local copy has no stream bound, and storing it later
    // would wipe out the binding.
    ASSERT_EQ(create(), 0u);

    Ge ge;
    RecordingBackend backend;
    ge.attach_backend(&backend);
    write32(kFrameBufferVar, kFrameBuffer);
    int pictures = 0;
    for (;;) {
        const uint32_t got = call_v0("sceMpegGetAvcAu", {kMpegVar, 0x10000, kAu, kOut});
        if (got == kMpegErrorNoData) break;
        ASSERT_EQ(got, 0u);
        EXPECT_EQ(read32(kOut), 1u);
        // The high word comes first in the record. Units lie 3003 ticks of 90 kHz apart, so the
        // third is 6006 after the first.
        const int64_t pts = int64_t{read32(kAu)} << 32 | read32(kAu + 4);
        EXPECT_EQ(pts, kTestMovieFirstPts + 3003 * pictures);
        // 7 is neither answer the decoder call can give, so the 1 read below must come from that
        // call.
        write32(kOut, 7);
        ASSERT_EQ(call_v0("sceMpegAvcDecode", {kMpegVar, kAu, 512, kFrameBufferVar, kOut}), 0u);
        ASSERT_EQ(read32(kOut), 1u);
        // The rows are 512 pixels apart in the frame buffer although the picture is only 480 wide,
        // so the frame number is read with the stride.
        EXPECT_EQ(
            movie_frame_of(reinterpret_cast<const uint32_t*>(guest_pointer(kFrameBuffer)), 512),
            pictures);
        ++pictures;

        // The movie has fewer audio units than pictures, so running out of them is no failure.
        // Both kinds are cut from one demultiplexer, and this also checks that fetching audio
        // loses no video.
        if (call_v0("sceMpegGetAtracAu", {kMpegVar, 0x10100, kAu, kOut}) == 0) {
            EXPECT_EQ(read32(kAu + 20), 752u);
            test_support::mark_guest(kOut, kAtracBlockBytes);
            EXPECT_EQ(call_v0("sceMpegAtracDecode", {kMpegVar, kAu, kOut, 1}), 0u);
            // The last four bytes of the block show that the decoded silence reaches its end.
            EXPECT_EQ(read32(kOut + kAtracBlockBytes - 4), 0u);
        }
    }
    // The last picture has no delimiter after it: it waits for the end of the data.
    EXPECT_EQ(pictures, kMovieFrames - 1);
    ASSERT_EQ(backend.written.size(), static_cast<size_t>(pictures));
    EXPECT_EQ(backend.written[0].first, kFrameBuffer);
    // 271 full rows of 512 pixels and then only the 480 visible pixels of the last row, at 4 bytes
    // each: 556928 bytes.
    EXPECT_EQ(backend.written[0].second, 512u * 4 * 271 + 480 * 4);
    EXPECT_EQ(call_v0("sceMpegAvcDecodeStop", {kMpegVar, 512, kFrameBufferVar, kOut}), 0u);
    // The missing last unit is still in the demultiplexer and never reached the decoder, so
    // stopping has no picture to give.
    EXPECT_EQ(read32(kOut), 0u);

    // The summary goes to standard error, so the capture surrounds just this call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(call_v0("sceMpegFlushAllStream", {kMpegVar}), 0u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[mpeg] movie done: 59 video access units, 59 pictures, "),
              std::string::npos)
        << log;
    // The flush changed the record in guest memory, so the local copy from the start is out of
    // date.
    ring = load_ring(kRing);
    EXPECT_EQ(ring.read, 0u);
    EXPECT_EQ(ring.written, 0u);
    EXPECT_EQ(ring.held, 0u);
}

}  // namespace
}  // namespace psp::hle

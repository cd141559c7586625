// The program-stream demultiplexer on hand-made packets, and the cutting of access units with
// their time stamps.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "movie/ps_demuxer.h"
#include "movie/psmf_writer.h"

namespace psp::hle {
namespace {

void append(Bytes& to, const Bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Packs the 33-bit stamp into five bytes: the prefix with bits 32-30, then bits 29-22, 21-15, 14-7
// and 6-0, with a marker bit of 1 ending the first, third and fifth byte. Prefix 2 and t = 1000
// give 21 00 01 07 D1.
Bytes stamp_bytes(int prefix, int64_t t) {
    return {static_cast<uint8_t>(prefix << 4 | ((t >> 30) & 7) << 1 | 1),
            static_cast<uint8_t>(t >> 22), static_cast<uint8_t>(((t >> 15) & 0x7F) << 1 | 1),
            static_cast<uint8_t>(t >> 7), static_cast<uint8_t>((t & 0x7F) << 1 | 1)};
}

// A PES packet of stream `id` with optional time stamps; audio packets get the 4-byte
// sub-stream header with `substream` first.
Bytes pes(uint8_t id, const Bytes& payload, std::optional<int64_t> pts = std::nullopt,
          std::optional<int64_t> dts = std::nullopt, uint8_t substream = 0) {
    Bytes header;
    uint8_t flags = 0;
    // A `dts` given without a `pts` is dropped, since the flags have no form here for a decoding
    // stamp alone.
    if (pts) {
        flags = dts ? 0xC0 : 0x80;
        append(header, stamp_bytes(dts ? 3 : 2, *pts));
        if (dts) append(header, stamp_bytes(1, *dts));
    }
    // The ninth byte counts the stamp bytes alone. The audio sub-stream header comes after them
    // and belongs to the packet's data, so it is left out of that count.
    Bytes p = {0, 0, 1, id, 0, 0, 0x81, flags, static_cast<uint8_t>(header.size())};
    append(p, header);
    if (id == 0xBD) append(p, {substream, 0xFF, 0xFF, 0xFF});
    append(p, payload);
    // The length field counts what follows its own two bytes, hence the 6. Four payload bytes with
    // both stamps make 9 + 10 + 4 = 23 bytes and a length of 17.
    const size_t length = p.size() - 6;
    p[4] = static_cast<uint8_t>(length >> 8);
    p[5] = static_cast<uint8_t>(length);
    return p;
}

// The low three bits of the last fixed byte hold the stuffing count, so `stuffing` must stay
// within 0 to 7; 3 gives 0xFB and three 0xFF bytes after it.
Bytes pack_header(uint8_t stuffing) {
    Bytes p = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, static_cast<uint8_t>(0xF8 | stuffing)};
    p.insert(p.end(), stuffing, 0xFF);
    return p;
}

// An access unit: delimiter (4-byte start code) and a slice of `size` filler bytes.
Bytes video_unit(uint8_t fill, size_t size = 20) {
    // The second start code has type byte 0x65, not 0x09, so it must not end the unit. With the
    // default size a unit is 30 bytes.
    Bytes u = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x65};
    u.insert(u.end(), size, fill);
    return u;
}

Bytes atrac_unit(uint8_t fill) {
    Bytes u = {0x0F, 0xD0, 0x08, 0x01, 0, 0, 0, 0};  // payload (1 * 8) + 8 = 16 bytes
    u.insert(u.end(), 16, fill);
    return u;
}

// Each case states what one push leaves in both elementary streams and in the input buffer.
// Packets of streams that are not wanted, and one whose header claims more bytes than its length
// allows, must be consumed without output.
TEST(PsDemuxer, TakesEachKindOfPacket) {
    struct Case {
        const char* what;
        Bytes stream;
        Bytes video;
        Bytes audio;
        size_t pending;
    };
    const Bytes v = {1, 2, 3, 4};
    const Bytes a = {5, 6, 7};
    // This packet is 9 + 4 = 13 bytes; the incomplete case drops the last one and expects the
    // other 12 to stay pending.
    Bytes split = pes(0xE0, v);
    const Case cases[] = {
        {"video", pes(0xE0, v, 1000, 900), v, {}, 0},
        {"audio sub-stream 0", pes(0xBD, a, 1000), {}, a, 0},
        {"other audio sub-streams", pes(0xBD, a, 1000, std::nullopt, 1), {}, {}, 0},
        {"second video stream", pes(0xE1, v), {}, {}, 0},
        {"pack header with stuffing, end code",
         [&] {
             Bytes s = pack_header(3);
             append(s, pes(0xE0, v));
             // The end code is four bytes with no length field, so the audio packet right behind
             // it is lost if a length is read there.
             append(s, {0, 0, 1, 0xB9});
             append(s, pes(0xBD, a));
             return s;
         }(),
         v, a, 0},
        {"bytes between packets",
         [&] {
             // The two zeros run into the zeros of the next start code, so the search has to
             // advance bytewise to find 00 00 01 at the right place.
             Bytes s = {7, 7, 0, 0};
             append(s, pes(0xE0, v));
             append(s, {0, 1, 0xFF});
             append(s, pes(0xE0, v));
             return s;
         }(),
         {1, 2, 3, 4, 1, 2, 3, 4},
         {},
         0},
        {"incomplete packet kept", Bytes(split.begin(), split.end() - 1), {}, {}, split.size() - 1},
        {"header longer than the packet", {0, 0, 1, 0xE0, 0, 3, 0x81, 0x80, 9}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new demultiplexer for each case keeps pending bytes of one case from completing a
        // packet in the next.
        PsDemuxer d;
        d.push(c.stream);
        EXPECT_EQ(d.video_es(), c.video);
        EXPECT_EQ(d.audio_es(), c.audio);
        EXPECT_EQ(d.pending_input(), c.pending);
    }
}

TEST(PsDemuxer, PacketSplitOverPushesIsTakenOnceComplete) {
    const Bytes stream = pes(0xE0, video_unit(0x11), 3000);
    PsDemuxer d;
    // One byte per push puts a break inside the start code, the length field, the stamp and the
    // payload in turn.
    for (uint8_t byte : stream) d.push(Bytes{byte});
    EXPECT_EQ(d.video_es(), video_unit(0x11));
    EXPECT_EQ(d.pending_input(), 0u);
}

TEST(PsDemuxer, VideoUnitsEndAtTheNextDelimiter) {
    PsDemuxer d;
    Bytes es = video_unit(0x11);
    append(es, video_unit(0x22));
    // Removes the first zero of the second unit, at offset 30, which leaves that unit 29 bytes
    // long.
    es.erase(es.begin() + static_cast<ptrdiff_t>(video_unit(0x11).size()));  // 3-byte start code
    d.push(pes(0xE0, es, 5000, 4000));
    const std::optional<AccessUnit> first = d.cut_video();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes, video_unit(0x11));
    EXPECT_EQ(first->pts, 5000);
    EXPECT_EQ(first->dts, 4000);
    // The last unit needs the end of the stream and no pending input.
    EXPECT_FALSE(d.cut_video());
    d.end_of_stream = true;
    const std::optional<AccessUnit> second = d.cut_video();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->bytes.size(), video_unit(0x22).size() - 1);
    // The only stamp went to the first unit, so the second counts on from it: 5000 + 3003 = 8003.
    EXPECT_EQ(second->pts, 5000 + kVideoPtsStep);
    EXPECT_FALSE(d.cut_video());
}

// Start codes split between packets are still found, both for a unit's start and for its end.
TEST(PsDemuxer, DelimitersSplitBetweenPackets) {
    PsDemuxer d;
    Bytes junk(5000, 0x33);
    // These four bytes may be the start of a delimiter whose type byte has not come yet, so they
    // cannot be thrown away with the junk before them.
    append(junk, {0, 0, 0, 1});
    d.push(pes(0xE0, junk));
    EXPECT_FALSE(d.cut_video());
    EXPECT_LE(d.video_es().size(), 4u);  // the junk is gone, the start code kept
    Bytes unit = {0x09, 0xF0};
    unit.resize(3000, 0x44);
    // The next delimiter is cut before its type byte, so the unit's end cannot be known until the
    // third packet brings 0x09.
    append(unit, {0, 0, 1});
    d.push(pes(0xE0, unit, 1234));
    EXPECT_FALSE(d.cut_video());
    d.push(pes(0xE0, {0x09, 0xF0, 0x55}));
    const std::optional<AccessUnit> first = d.cut_video();
    ASSERT_TRUE(first);
    // The four start code bytes kept from the first packet are joined to the 3000 bytes of the
    // second, which puts 0x09 at index 4 and 0xF0 at index 5.
    EXPECT_EQ(first->bytes.size(), 4u + 3000);
    EXPECT_EQ(first->bytes[5], 0xF0);
    EXPECT_EQ(first->pts, 1234);
}

TEST(PsDemuxer, UnitsWithoutStampsCountOnFromZero) {
    PsDemuxer d;
    for (uint8_t fill : {0x11, 0x22, 0x33, 0x44}) d.push(pes(0xE0, video_unit(fill)));
    // Four units are pushed but three are asked for: the fourth has no delimiter after it and the
    // stream is not marked as ended.
    for (int64_t expected : {0, 3003, 6006}) {
        const std::optional<AccessUnit> unit = d.cut_video();
        ASSERT_TRUE(unit);
        EXPECT_EQ(unit->pts, expected);
        EXPECT_EQ(unit->dts, expected);
    }
}

// A unit takes the stamp of the last packet that starts inside it, else the first one it spans.
TEST(PsDemuxer, UnitsTakeTheStampOfTheirPackets) {
    const Bytes unit = video_unit(0x11, 40);
    PsDemuxer inside;
    // The 50-byte unit is split into 20 and 30 bytes. Both packets start inside it, so the later
    // stamp, 200, wins; the packet stamped 300 starts at the next unit.
    inside.push(pes(0xE0, Bytes(unit.begin(), unit.begin() + 20), 100));
    inside.push(pes(0xE0, Bytes(unit.begin() + 20, unit.end()), 200));
    inside.push(pes(0xE0, video_unit(0x22), 300));
    EXPECT_EQ(inside.cut_video()->pts, 200);

    PsDemuxer before;
    // This packet starts at offset 0 and the unit at offset 3. No stamped packet starts inside the
    // unit, so the earlier stamp still applies.
    before.push(pes(0xE0, {0x77, 0x77, 0x77}, 50));  // bytes before the first delimiter
    before.push(pes(0xE0, unit));
    before.push(pes(0xE0, video_unit(0x22), 300));
    EXPECT_EQ(before.cut_video()->pts, 50);
}

TEST(PsDemuxer, AudioUnitsFollowTheirHeaderSize) {
    PsDemuxer d;
    Bytes es = {0x99, 0x98};  // not a frame: skipped
    append(es, atrac_unit(0x11));
    append(es, atrac_unit(0x22));
    d.push(pes(0xBD, es, 7000));
    const std::optional<AccessUnit> first = d.cut_audio();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes, atrac_unit(0x11));
    EXPECT_EQ(first->pts, 7000);
    EXPECT_EQ(first->dts, -1);
    const std::optional<AccessUnit> second = d.cut_audio();
    ASSERT_TRUE(second);
    // Both frames came in one packet, so the second has no stamp of its own and gets 7000 + 4179 =
    // 11179.
    EXPECT_EQ(second->pts, 7000 + kAudioPtsStep);
    EXPECT_FALSE(d.cut_audio());
    // A frame of 0F D0 28 5C is 752 bytes: it waits until all of them are there.
    Bytes big = {0x0F, 0xD0, 0x28, 0x5C};
    big.resize(751, 0);
    d.push(pes(0xBD, big));
    EXPECT_FALSE(d.cut_audio());
    d.push(pes(0xBD, {0}));
    const std::optional<AccessUnit> third = d.cut_audio();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->bytes.size(), 752u);
}

TEST(PsDemuxer, ResetForgetsEverything) {
    PsDemuxer d;
    d.push(pes(0xE0, video_unit(0x11), 9000));
    // Five bytes of an unfinished packet stay in the input, so the reset has pending bytes to
    // clear as well as an elementary stream and a stamp.
    d.push(Bytes{0, 0, 1, 0xE0, 0x10});
    d.end_of_stream = true;
    d.reset();
    EXPECT_TRUE(d.video_es().empty());
    EXPECT_EQ(d.pending_input(), 0u);
    EXPECT_FALSE(d.end_of_stream);
    // Two units are needed because the first is complete only at the delimiter of the second. Its
    // stamp of 0 shows that the 9000 pushed earlier is gone.
    d.push(pes(0xE0, video_unit(0x11)));
    d.push(pes(0xE0, video_unit(0x11)));
    EXPECT_EQ(d.cut_video()->pts, 0);
}

// The writer's files read back as the units they were made from.
TEST(PsDemuxer, ReadsBackAWrittenMovie) {
    MovieContent movie;
    // Sizes run from 310 to 5260 bytes, so the larger units span several packs. The first unit is
    // filled with zeros right up to the next start code, which checks that just one of those zeros
    // is counted to the next unit.
    for (int i = 0; i < 12; ++i)
        movie.video.push_back(video_unit(static_cast<uint8_t>(i), 300 + 450 * i));
    for (int i = 0; i < 9; ++i) movie.audio.push_back(silent_atrac_unit(2));
    const Bytes file = write_psmf(movie);
    ASSERT_EQ(file.size() % kMpegPacketBytes, 0u);
    PsDemuxer d;
    // The first 0x800 bytes are the file header, not program stream; after it the file is fed one
    // pack at a time.
    for (size_t at = 0x800; at < file.size(); at += kMpegPacketBytes) {
        d.push(std::span(file).subspan(at, kMpegPacketBytes));
    }
    d.end_of_stream = true;
    for (int i = 0; i < 12; ++i) {
        const std::optional<AccessUnit> unit = d.cut_video();
        ASSERT_TRUE(unit) << i;
        EXPECT_EQ(unit->bytes, movie.video[static_cast<size_t>(i)]);
        EXPECT_EQ(unit->pts, kTestMovieFirstPts + kVideoPtsStep * i);
    }
    for (int i = 0; i < 9; ++i) {
        const std::optional<AccessUnit> unit = d.cut_audio();
        ASSERT_TRUE(unit) << i;
        EXPECT_EQ(unit->bytes, movie.audio[static_cast<size_t>(i)]);
        // The writer's step of 4180 differs from the demultiplexer's own 4179, so these values
        // match only if the stamps are read from the packets.
        EXPECT_EQ(unit->pts, kTestMovieFirstPts + kTestAudioPtsStep * i);
    }
    EXPECT_FALSE(d.cut_video());
    EXPECT_FALSE(d.cut_audio());
}

}  // namespace
}  // namespace psp::hle

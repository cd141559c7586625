/*
 * Tests the texture cache and its key, size and hash functions against guest memory and a fake
 * uploader. A test sets up the draw state s, calls lookup, changes the state, the palette or guest
 * bytes, and reads from the uploader's lists whether the cache decoded, replaced or dropped a
 * texture. A change of texel bytes needs begin_list or memory_written before the lookup that is to
 * notice it, since within one generation the bytes are not hashed again.
 */
#include "gpu/texture_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "cpu/guest_memory.h"
#include "gpu/texture_decoder.h"

namespace psp {
namespace {

constexpr uint32_t kTexture = 0x08800000;

// Hands out increasing handles and remembers what it made and destroyed.
class FakeUploader : public TextureUploader {
  public:
    TextureHandle create(const DecodedTexture& texture) override {
        // The attempt is recorded before fail is looked at, so created counts failed uploads too;
        // next then stays, and a later picture overwrites the one that failed.
        pictures[next] = {texture.pixels.begin(), texture.pixels.end()};
        created.push_back(texture.key);
        return fail ? 0 : next++;
    }
    void destroy(TextureHandle texture) override { destroyed.push_back(texture); }

    TextureHandle next = 1;
    bool fail = false;
    std::map<TextureHandle, std::vector<uint32_t>> pictures;
    std::vector<uint64_t> created;
    std::vector<TextureHandle> destroyed;
};

class TextureCacheTest : public ::testing::Test {
  protected:
    // Sets a 16 x 8 direct-colour texture in zeroed memory. It assigns only these fields and
    // leaves the palette, cache and uploader alone, so a second call in one test does not give a
    // fresh fixture.
    void SetUp() override {
        ASSERT_TRUE(reserve_guest_memory());
        std::memset(guest_pointer(kTexture), 0, 0x40000);
        s.texture_enable = true;
        s.texture_address = kTexture;
        s.texture_format = static_cast<uint32_t>(TextureFormat::Rgba8888);
        s.texture_buffer_width = 16;
        s.texture_width = 16;
        s.texture_height = 8;
        s.palette_format = 3 | 0xFF00;
        s.palette_data = palette.data();
    }

    // Runs `change` on a copy of the draw state and says whether the cache decoded again.
    bool decodes_again_after(const std::function<void(DrawState&)>& change,
                             bool new_generation = true) {
        // The first lookup makes sure an entry for the unchanged state exists, so that the count
        // below covers only the second one. change gets the fixture's own s, and its edits remain
        // after the call.
        cache.lookup(s);
        const size_t before = uploader.created.size();
        change(s);
        if (new_generation) cache.begin_list();
        cache.lookup(s);
        return uploader.created.size() > before;
    }

    std::array<uint8_t, kPaletteBytes> palette{};
    DrawState s;
    FakeUploader uploader;
    // Declared after uploader so that it is destroyed first: its destructor still calls destroy on
    // the uploader.
    TextureCache cache{uploader};
};

TEST_F(TextureCacheTest, TextureMappingOffGivesNoTextureAndUnitScale) {
    s.texture_enable = false;
    const TextureLookup r = cache.lookup(s);
    EXPECT_EQ(r.texture, 0u);
    EXPECT_EQ(r.scale_u, 1.0f);
    EXPECT_EQ(r.scale_v, 1.0f);
    EXPECT_TRUE(uploader.created.empty());
}

TEST_F(TextureCacheTest, ScaleTurnsTexelsIntoTheUnitRange) {
    const TextureLookup r = cache.lookup(s);
    EXPECT_NE(r.texture, 0u);
    EXPECT_EQ(r.scale_u, 1.0f / 16);
    EXPECT_EQ(r.scale_v, 1.0f / 8);
}

TEST_F(TextureCacheTest, AddressesOutsideMemoryGiveNoTexture) {
    // 0x04200000 is the first address past video memory. The scale is still set, because lookup
    // fills it in before it looks at the address.
    for (const uint32_t address : {0x00000000u, 0x04200000u, 0x0C000000u}) {
        s.texture_address = address;
        const TextureLookup r = cache.lookup(s);
        EXPECT_EQ(r.texture, 0u);
        EXPECT_EQ(r.scale_u, 1.0f / 16);
    }
    EXPECT_TRUE(uploader.created.empty());
}

TEST_F(TextureCacheTest, UploadsTheDecodedPicture) {
    write32(kTexture + 4, 0x11223344);
    const TextureLookup r = cache.lookup(s);
    EXPECT_EQ(uploader.pictures[r.texture], decode_texture(s));
    EXPECT_EQ(uploader.pictures[r.texture][1], 0x11223344u);
}

TEST_F(TextureCacheTest, KeyFromFormatSizeLayoutAndAddress) {
    s.texture_format = 3;
    s.texture_width = 256;
    s.texture_height = 128;
    s.swizzled = true;
    // The swizzle bit and height give 0x480; shifted by 10 and joined with width 0x100 that is
    // 0x120100; shifted by 4 and joined with format 3 it becomes 0x01201003, the upper half above
    // the address.
    EXPECT_EQ(texture_cache_key(s), 0x0120100308800000u);
}

TEST_F(TextureCacheTest, WhatMakesANewDecode) {
    struct Case {
        const char* what;
        std::function<void(DrawState&)> change;
        bool decodes;
    };
    // The buffer width is not part of the key and counts through the data hash. The last case
    // writes at offset 512, the first byte after 16 x 8 texels of 4 bytes.
    const Case cases[] = {
        {"nothing", [](DrawState&) {}, false},
        {"texel bytes", [](DrawState&) { write8(kTexture + 100, 1); }, true},
        {"buffer width", [](DrawState& d) { d.texture_buffer_width = 32; }, true},
        {"width", [](DrawState& d) { d.texture_width = 32; }, true},
        {"height", [](DrawState& d) { d.texture_height = 16; }, true},
        {"format", [](DrawState& d) { d.texture_format = 0; }, true},
        {"swizzle", [](DrawState& d) { d.swizzled = true; }, true},
        {"address", [](DrawState& d) { d.texture_address += 16; }, true},
        {"wrap, filter and function",
         [](DrawState& d) {
             d.clamp_u = d.clamp_v = d.linear_magnification = true;
             d.texture_function = 3;
         },
         false},
        {"palette of a direct format",
         [this](DrawState& d) {
             d.palette_format = 0;
             palette[0] ^= 1;
         },
         false},
        {"bytes past the hashed data", [](DrawState&) { write8(kTexture + 16 * 8 * 4, 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        EXPECT_EQ(decodes_again_after(c.change), c.decodes);
    }
}

TEST_F(TextureCacheTest, APaletteChangeMakesANewKey) {
    s.texture_format = static_cast<uint32_t>(TextureFormat::Index8);
    struct Case {
        const char* what;
        uint32_t palette_format;
        size_t changed_byte;  // kPaletteBytes: the format word's start block changes instead
    };
    // Byte 1020 begins the last of 256 words, and byte 600 belongs to half-word 300, which only a
    // 16-bit palette can count as an entry.
    const Case cases[] = {
        {"32-bit entry", 3 | 0xFF00, 1020},
        {"16-bit entry", 1 | 0xFF00, 2},
        {"16-bit entry beyond the first 256", 1 | 0xFF00, 600},
        {"palette format word", 1 | 0xFF00, kPaletteBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.palette_format = c.palette_format;
        const uint64_t before = cache.lookup(s).key;
        const size_t decodes = uploader.created.size();
        if (c.changed_byte < kPaletteBytes) {
            palette[c.changed_byte] ^= 1;
        } else {
            // Bit 16 is the lowest bit of the start block, so the first entry moves from 0 to 16.
            s.palette_format ^= 1 << 16;
        }
        // The texel data is the same and this is the same generation: the key alone tells.
        EXPECT_NE(cache.lookup(s).key, before);
        EXPECT_EQ(uploader.created.size(), decodes + 1);
    }
    EXPECT_TRUE(uploader.destroyed.empty());  // the old palette's textures stay
}

TEST_F(TextureCacheTest, HashedAtMostOncePerGeneration) {
    const TextureHandle first = cache.lookup(s).texture;
    write8(kTexture, 0x7F);
    EXPECT_EQ(cache.lookup(s).texture, first);
    EXPECT_EQ(uploader.created.size(), 1u);

    cache.memory_written();
    const TextureHandle second = cache.lookup(s).texture;
    EXPECT_NE(second, first);
    EXPECT_EQ(uploader.destroyed, std::vector<TextureHandle>{first});
    EXPECT_EQ(uploader.pictures[second][0], 0x7Fu);
}

TEST_F(TextureCacheTest, SettledAfterSevenGenerationsUnchanged) {
    EXPECT_FALSE(cache.lookup(s).settled);
    // The texture is decoded in generation 1 and settled needs a difference above 7: generation 8
    // gives 7, and only generation 9, after the loop, gives 8.
    for (int generation = 1; generation <= 7; ++generation) {
        cache.begin_list();
        EXPECT_FALSE(cache.lookup(s).settled) << generation;
    }
    cache.begin_list();
    EXPECT_TRUE(cache.lookup(s).settled);
    EXPECT_FALSE(cache.lookup(s).settled);  // already checked in this generation
    write8(kTexture, 1);
    cache.begin_list();
    EXPECT_FALSE(cache.lookup(s).settled);  // decoded again just now
}

TEST_F(TextureCacheTest, FullCacheDropsTheLeastRecentlyUsed) {
    std::vector<TextureHandle> handles;
    for (uint32_t i = 0; i < TextureCache::kCapacity; ++i) {
        // Textures of 512 bytes overlap at this spacing, which does not matter: the address alone
        // gives each its own key.
        s.texture_address = kTexture + i * 16;
        handles.push_back(cache.lookup(s).texture);
    }
    s.texture_address = kTexture;
    cache.lookup(s);  // the first is used again: the second is now the oldest
    EXPECT_TRUE(uploader.destroyed.empty());

    s.texture_address = kTexture + TextureCache::kCapacity * 16;
    cache.lookup(s);
    EXPECT_EQ(cache.size(), TextureCache::kCapacity);
    EXPECT_EQ(uploader.destroyed, std::vector<TextureHandle>{handles[1]});

    // A changed texture of a known key replaces its own entry, not the oldest.
    write8(kTexture, 1);
    cache.begin_list();
    s.texture_address = kTexture;
    cache.lookup(s);
    EXPECT_EQ(uploader.destroyed, (std::vector<TextureHandle>{handles[1], handles[0]}));
}

TEST_F(TextureCacheTest, ClearDestroysEverything) {
    const TextureHandle first = cache.lookup(s).texture;
    s.texture_address += 64;
    const TextureHandle second = cache.lookup(s).texture;
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(uploader.destroyed.size(), 2u);
    // The map gives no fixed order of destruction, so each handle is looked for by itself.
    EXPECT_NE(std::find(uploader.destroyed.begin(), uploader.destroyed.end(), first),
              uploader.destroyed.end());
    EXPECT_NE(std::find(uploader.destroyed.begin(), uploader.destroyed.end(), second),
              uploader.destroyed.end());
    cache.lookup(s);
    EXPECT_EQ(uploader.created.size(), 3u);
}

TEST_F(TextureCacheTest, AFailedUploadIsNotRetriedWhileTheDataStays) {
    uploader.fail = true;
    EXPECT_EQ(cache.lookup(s).texture, 0u);
    // In the new generation the bytes hash the same, so the stored handle 0 counts as a hit and
    // create is not called.
    cache.begin_list();
    EXPECT_EQ(cache.lookup(s).texture, 0u);
    EXPECT_EQ(uploader.created.size(), 1u);
    EXPECT_TRUE(uploader.destroyed.empty());
}

struct SizeCase {
    const char* what;
    TextureFormat format;
    uint32_t buffer_width, height;
    uint32_t address;
    uint64_t size;
};

TEST_F(TextureCacheTest, HashedDataSize) {
    using F = TextureFormat;
    // The sizes follow from buffer width x height x bits: 10 x 3 x 4 is 120 bits or 15 bytes, and
    // a 2 x 2 DXT5 buffer still takes one block of 16. 1024 x 512 words would be 2 MiB and are cut
    // to 1 MiB, and 0x041FFF00 lies 0x100 bytes before the end of video memory.
    const SizeCase cases[] = {
        {"32-bit", F::Rgba8888, 16, 8, kTexture, 512},
        {"4-bit", F::Index4, 10, 3, kTexture, 15},
        {"one 4-bit texel", F::Index4, 1, 1, kTexture, 1},
        {"one 8-bit texel", F::Index8, 1, 1, kTexture, 1},
        {"DXT1", F::Dxt1, 16, 8, kTexture, 4 * 2 * 8},
        {"DXT5, narrow", F::Dxt5, 2, 2, kTexture, 16},
        {"at most 1 MiB", F::Rgba8888, 1024, 512, kTexture, 0x100000},
        {"up to the end of video memory", F::Rgba8888, 512, 512, 0x041FFF00, 0x100},
        {"outside memory", F::Rgba8888, 512, 512, 0x0C000000, 0},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        s.texture_format = static_cast<uint32_t>(c.format);
        s.texture_buffer_width = c.buffer_width;
        s.texture_height = c.height;
        s.texture_address = c.address;
        EXPECT_EQ(texture_data_size(s), c.size);
    }
}

TEST_F(TextureCacheTest, LargeTexturesAreHashedSampled) {
    // 2 MiB: only the first 1 MiB counts, every eighth byte of it.
    s.texture_buffer_width = 1024;
    s.texture_height = 512;
    const uint64_t hash = texture_data_hash(s);
    // Flipping a bit changes the byte whatever it held, which matters because SetUp zeroes only
    // the first 0x40000 bytes.
    const auto flip = [](uint32_t address) { write8(address, read8(address) ^ 1); };
    // The first flip is past the 1 MiB limit; the second is below it, but its offset is not a
    // multiple of 8.
    flip(kTexture + 0x100008);
    flip(kTexture + 0x80001);
    EXPECT_EQ(texture_data_hash(s), hash);
    // Offset 0x80008 is a multiple of 8, and since each hash step is reversible, one changed
    // sampled byte is certain to change the result.
    flip(kTexture + 0x80008);
    EXPECT_NE(texture_data_hash(s), hash);
}

TEST_F(TextureCacheTest, TexturesAtTheEndOfARegionHashOnlyWhatIsThere) {
    for (uint32_t end :
         {kScratchpad.start + kScratchpad.size, kVideoMemory.start + kVideoMemory.size,
          kMainMemory.start + kMainMemory.size}) {
        for (uint32_t format = 0; format < kTextureFormatCount; ++format) {
            s.texture_format = format;
            s.texture_address = end - 4;
            s.texture_buffer_width = 2047;
            s.texture_height = 512;
            EXPECT_LE(texture_data_size(s), 4u);
            cache.lookup(s);
        }
    }
    EXPECT_EQ(uploader.created.size(), 3 * kTextureFormatCount);
}

// The software rasteriser draws a format the GE does not have in one colour; the GPU renderer
// needs a texture of it too, or it samples whatever texture was bound before.
TEST_F(TextureCacheTest, AFormatTheGeDoesNotHaveBecomesOneColour) {
    s.texture_format = kTextureFormatCount;
    const TextureLookup found = cache.lookup(s);
    ASSERT_NE(found.texture, 0u);
    EXPECT_EQ(uploader.pictures[found.texture], std::vector<uint32_t>(16 * 8, kUnknownFormatColour));
    // Format 15 is unknown too and gives the same picture, but the format is in the key, so it
    // gets its own texture.
    s.texture_format = 15;
    EXPECT_NE(cache.lookup(s).texture, found.texture);
}

TEST(SampledFnv1aTest, EveryByteUpTo64KiB) {
    std::vector<uint8_t> bytes(0x10000);
    const uint64_t basis = 0xCBF29CE484222325;
    EXPECT_EQ(sampled_fnv1a(bytes.data(), 0, basis), basis);
    EXPECT_EQ(sampled_fnv1a(bytes.data(), 1, basis), basis * 0x100000001B3);
    const uint64_t hash = sampled_fnv1a(bytes.data(), bytes.size(), basis);
    // Index 0xFFFF is not a multiple of 8, so the change shows only if each byte is read.
    bytes.back() = 1;
    EXPECT_NE(sampled_fnv1a(bytes.data(), bytes.size(), basis), hash);
}

}  // namespace
}  // namespace psp

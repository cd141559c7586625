/*
 * Finds or makes the GPU texture for a draw state. lookup builds a key from the state and returns
 * the entry under it at once if that was already checked in this generation; otherwise it hashes
 * the guest bytes and either confirms the entry or decodes, uploads and stores a new picture.
 * Guest memory changed without a new generation therefore keeps giving the old texture. The cache
 * owns its handles and returns them to the uploader, which must outlive it.
 */
#include "gpu/texture_cache.h"

#include <algorithm>
#include <vector>

#include "cpu/guest_memory.h"
#include "gpu/texture_decoder.h"

namespace psp {
namespace {

constexpr uint64_t kFnvOffsetBasis = 0xCBF29CE484222325;
constexpr uint64_t kFnvPrime = 0x100000001B3;
constexpr uint64_t kFullHashLimit = 0x10000;
constexpr uint64_t kHashedBytesLimit = 0x100000;

bool is_palette_format(uint32_t format) {
    return format >= static_cast<uint32_t>(TextureFormat::Index4) &&
           format <= static_cast<uint32_t>(TextureFormat::Index32);
}

bool is_dxt_format(uint32_t format) {
    return format >= static_cast<uint32_t>(TextureFormat::Dxt1) && format < kTextureFormatCount;
}

}  // namespace

uint64_t sampled_fnv1a(const uint8_t* data, uint64_t size, uint64_t basis) {
    // Exactly 64 KiB is still hashed in full; one byte more and a change at offset 9 goes unseen
    // while one at offset 16 counts.
    const uint64_t step = size > kFullHashLimit ? 8 : 1;
    uint64_t hash = basis;
    for (uint64_t i = 0; i < size; i += step) hash = (hash ^ data[i]) * kFnvPrime;
    return hash;
}

uint64_t texture_cache_key(const DrawState& state) {
    // The address takes bits 0-31, the format starts at bit 32, the width at 36, the height at 46
    // and the swizzle flag is bit 56. The fields stay apart while the format is below 16 and width
    // and height are below 1024.
    const uint64_t layout = uint64_t{state.swizzled} * 1024 ^ state.texture_height;
    const uint64_t shape = uint64_t{state.texture_width} ^ layout << 10;
    uint64_t key = (uint64_t{state.texture_format} ^ shape << 4) << 32 ^ state.texture_address;
    if (is_palette_format(state.texture_format)) {
        // Every palette format reaches all of the buffer: 256 words or 512 half-words.
        key ^= sampled_fnv1a(palette_bytes(state), kPaletteBytes,
                             state.palette_format ^ kFnvOffsetBasis);
    }
    return key;
}

uint64_t texture_data_size(const DrawState& state) {
    const uint64_t width = state.texture_buffer_width, height = state.texture_height;
    uint64_t size = 0;
    if (is_dxt_format(state.texture_format)) {
        const uint64_t block = state.texture_format == uint32_t(TextureFormat::Dxt1) ? 8 : 16;
        size = std::max<uint64_t>(width / 4, 1) * std::max<uint64_t>(height / 4, 1) * block;
    } else {
        const uint64_t bits =
            width * height *
            texel::bits_per_texel(static_cast<TextureFormat>(state.texture_format));
        size = bits < 16 ? 1 : bits / 8;
    }
    return std::min({size, readable_texture_bytes(state.texture_address), kHashedBytesLimit});
}

uint64_t texture_data_hash(const DrawState& state) {
    const uint64_t size = texture_data_size(state);
    const uint64_t hash =
        size == 0 ? kFnvOffsetBasis
                  : sampled_fnv1a(guest_pointer(state.texture_address), size, kFnvOffsetBasis);
    // The buffer width is not in the key; mixed in here, a new row stride forces a decode even
    // when the same bytes are hashed.
    return hash ^ state.texture_buffer_width;
}

TextureCache::~TextureCache() {
    clear();
}

void TextureCache::clear() {
    for (const auto& [key, entry] : entries_) {
        if (entry.texture) uploader_.destroy(entry.texture);
    }
    entries_.clear();
}

void TextureCache::evict_oldest() {
    // The map must not be empty, as oldest is dereferenced; lookup calls this only at full
    // capacity.
    const auto oldest = std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second.last_use < b.second.last_use; });
    if (oldest->second.texture) uploader_.destroy(oldest->second.texture);
    entries_.erase(oldest);
}

TextureLookup TextureCache::lookup(const DrawState& state) {
    TextureLookup result;
    if (!state.texture_enable) return result;
    result.scale_u = 1.0f / float(state.texture_width);
    result.scale_v = 1.0f / float(state.texture_height);
    // A format the GE does not have samples as one colour, whatever the bytes hold.
    const bool known = state.texture_format < kTextureFormatCount;
    if (!guest_base() || (known && readable_texture_bytes(state.texture_address) == 0)) {
        return result;
    }
    result.key = texture_cache_key(state);
    const uint64_t stamp = ++stamp_;

    auto found = entries_.find(result.key);
    if (found != entries_.end() && found->second.checked_generation == generation_) {
        found->second.last_use = stamp;
        result.texture = found->second.texture;
        return result;
    }
    // A constant for an unknown format: its picture does not depend on memory, so the entry stays
    // good across generations.
    const uint64_t hash = known ? texture_data_hash(state) : 0;
    if (found != entries_.end() && found->second.data_hash == hash) {
        Entry& entry = found->second;
        entry.checked_generation = generation_;
        entry.last_use = stamp;
        result.texture = entry.texture;
        result.settled = generation_ - entry.decoded_generation > kSettledGenerations;
        return result;
    }

    if (found == entries_.end() && entries_.size() >= kCapacity) evict_oldest();
    const std::vector<uint32_t> picture = decode_texture(state);
    // The pixels are a span over picture, which dies with this call, so create must not keep it.
    const TextureHandle texture =
        uploader_.create({result.key, hash, state.texture_width, state.texture_height, picture});
    Entry& entry = entries_[result.key];
    // Set only when a known key is decoded again; a new entry holds 0.
    if (entry.texture) uploader_.destroy(entry.texture);
    entry = {texture, hash, stamp, generation_, generation_};
    result.texture = texture;
    return result;
}

}  // namespace psp

#pragma once
// The GPU renderer's texture cache: decoded guest textures kept as GPU textures, found again by
// a key from their format, size, address and palette, and re-checked against a hash of their
// bytes at most once per check generation (a new generation starts with every display list run
// and every write to guest memory behind the GE's back).
//
// The cache knows no graphics API: GPU textures are opaque handles that a TextureUploader makes
// and destroys.

#include <cstdint>
#include <span>
#include <unordered_map>

#include "gpu/draw_state.h"

namespace psp {

using TextureHandle = uint64_t;  // 0: no texture

struct DecodedTexture {
    uint64_t key = 0;
    uint64_t data_hash = 0;
    uint32_t width = 0, height = 0;
    std::span<const uint32_t> pixels;  // width x height colours, row by row
};

class TextureUploader {
  public:
    virtual ~TextureUploader() = default;
    // A GPU texture holding the picture, or 0 when it cannot be made (drawn without texture).
    virtual TextureHandle create(const DecodedTexture& texture) = 0;
    virtual void destroy(TextureHandle texture) = 0;
};

struct TextureLookup {
    TextureHandle texture = 0;       // 0: draw without a texture
    float scale_u = 1, scale_v = 1;  // texel coordinates times these give the 0-1 range
    uint64_t key = 0;
    // The texture's bytes were checked just now and have stayed the same for more than
    // kSettledGenerations generations: the time to upscale or dump it.
    bool settled = false;
};

class TextureCache {
  public:
    static constexpr size_t kCapacity = 512;
    static constexpr uint64_t kSettledGenerations = 7;

    explicit TextureCache(TextureUploader& uploader) : uploader_(uploader) {}
    ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    TextureLookup lookup(const DrawState& state);
    void begin_list() { ++generation_; }
    void memory_written() { ++generation_; }
    // Destroys every GPU texture the cache holds.
    void clear();
    size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        TextureHandle texture = 0;
        uint64_t data_hash = 0;
        uint64_t last_use = 0;
        uint64_t checked_generation = 0;
        uint64_t decoded_generation = 0;
    };

    void evict_oldest();

    TextureUploader& uploader_;
    std::unordered_map<uint64_t, Entry> entries_;
    uint64_t generation_ = 1;
    uint64_t stamp_ = 0;
};

// The cache key: format, size, layout and address, and for palette formats the palette's bytes
// and format word.
uint64_t texture_cache_key(const DrawState& state);
// The bytes of the texture that its hash covers: the whole buffer, at most 1 MiB and never past
// the end of its guest memory region.
uint64_t texture_data_size(const DrawState& state);
// The hash of those bytes, mixed with the buffer width.
uint64_t texture_data_hash(const DrawState& state);
// FNV-1a over `size` bytes from `basis`; above 64 KiB only every eighth byte.
uint64_t sampled_fnv1a(const uint8_t* data, uint64_t size, uint64_t basis);

}  // namespace psp

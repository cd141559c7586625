// Texel fetch on the rasteriser's inner loop: one 480x272 frame's worth of texels from a 256x256
// texture, walked at a slant as a textured triangle walks it, for the common formats and
// layouts, through the view's function pointer and through an inlined reader. Items are
// texels fetched.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "cpu/guest_memory.h"
#include "gpu/texture_decoder.h"

namespace {

using psp::TextureFormat;

constexpr uint32_t kTexture = 0x08800000;
constexpr uint32_t kSize = 256;
constexpr uint32_t kFrameWidth = 480, kFrameHeight = 272;

// The palette is held by pointer, so it has to outlive the state.
psp::DrawState texture_state(TextureFormat format, bool swizzled, const uint8_t* palette) {
    psp::DrawState s;
    s.texture_enable = true;
    s.texture_address = kTexture;
    s.texture_format = static_cast<uint32_t>(format);
    s.texture_buffer_width = kSize;
    s.texture_width = s.texture_height = kSize;
    s.swizzled = swizzled;
    s.palette_format = 3 | 0xFF00;
    s.palette_data = palette;
    return s;
}

// Fills 256 x 256 x 4 bytes, enough for 32-bit texels; narrower formats use only the start of it.
bool set_up() {
    if (!psp::reserve_guest_memory()) return false;
    uint32_t seed = 7;
    for (uint32_t i = 0; i < kSize * kSize * 4; ++i) {
        seed = seed * 1103515245 + 12345;
        psp::write8(kTexture + i, static_cast<uint8_t>(seed >> 16));
    }
    return true;
}

// Visits one texel per frame pixel and returns the sum, so that the fetches have a result the
// compiler must keep. Masking with kSize - 1 wraps the coordinates and works only while kSize is a
// power of two. For x = 300, y = 10 it reads (305 & 255, 85 & 255), that is (49, 85).
template <class Reader>
uint32_t walk_frame(const Reader& reader) {
    uint32_t sum = 0;
    for (uint32_t y = 0; y < kFrameHeight; ++y) {
        for (uint32_t x = 0; x < kFrameWidth; ++x) {
            sum += reader((x + y / 2) & (kSize - 1), (y + x / 4) & (kSize - 1));
        }
    }
    return sum;
}

template <bool Inlined>
void BM_TexelFetch(benchmark::State& state) {
    if (!set_up()) {
        state.SkipWithError("no guest memory");
        return;
    }
    static uint8_t palette[psp::kPaletteBytes];
    const psp::DrawState s =
        texture_state(static_cast<TextureFormat>(state.range(0)), state.range(1) != 0, palette);
    psp::ConvertedPalette converted;
    // The palette is converted before the view is built from it, and both happen once, outside the
    // timed loop.
    psp::convert_palette(palette, s.palette_format, converted);
    const psp::TextureView view = psp::make_texture_view(s, converted);
    for (auto _ : state) {
        uint32_t sum;
        if constexpr (Inlined) {
            // The reader is chosen once per frame, inside the timing but spread over 130,560
            // texels. The generic lambda gives walk_frame a separate instantiation for each reader
            // type, so the fetch can be inlined into its loop.
            sum = psp::with_texel_reader(view, [](auto reader) { return walk_frame(reader); });
        } else {
            // Here every texel goes through fetch_texel, so the per-call cost is part of the
            // figure.
            sum = walk_frame(
                [&view](uint32_t x, uint32_t y) { return psp::fetch_texel(view, x, y); });
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFrameWidth * kFrameHeight);
}

// The argument order must match BM_TexelFetch, which reads the format from range(0) and the layout
// from range(1). Seven formats in two layouts give 14 cases, registered alike for both readers so
// that their rows pair up.
void formats(benchmark::internal::Benchmark* b) {
    b->ArgNames({"format", "swizzled"});
    for (TextureFormat f :
         {TextureFormat::Rgba8888, TextureFormat::Rgb565, TextureFormat::Rgba4444,
          TextureFormat::Index4, TextureFormat::Index8, TextureFormat::Dxt1, TextureFormat::Dxt5}) {
        for (int swizzled : {0, 1}) b->Args({static_cast<int>(f), swizzled});
    }
}

BENCHMARK(BM_TexelFetch<false>)->Name("TexelFetch/pointer")->Apply(formats);
BENCHMARK(BM_TexelFetch<true>)->Name("TexelFetch/inlined")->Apply(formats);

}  // namespace

BENCHMARK_MAIN();

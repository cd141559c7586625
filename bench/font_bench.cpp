// Drawing 16-pixel glyphs into a game's 8-bit buffer through sceFontGetCharGlyphImage, from a PGF
// file and from the system fonts, with each font's glyph cache warm (the common case: a game
// draws the same few hundred characters every frame) and cold (each glyph decoded or rendered
// for the first time). Items are glyphs; "page" is the time of a page of 300 glyphs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cpu/cpu_context.h"
#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "fonts/font_hle.h"
#include "fonts/font_library.h"
#include "fonts/glyph_image.h"
#include "fonts/host_font.h"
#include "fonts/pgf_source.h"
#include "fonts/pgf_writer.h"
#include "kernel/kernel.h"
#include "loader/nid.h"

namespace {

using namespace psp::hle;

constexpr uint32_t kStyle = 0x08A00000;
constexpr uint32_t kImage = 0x08A00400;
constexpr uint32_t kPixels = 0x08A01000;
constexpr int kPixelHeight = 16;
constexpr int kPage = 300;

uint32_t call_nid(uint32_t nid, std::initializer_list<uint32_t> args) {
    psp::CpuContext c{};
    int i = 0;
    for (uint32_t a : args) c.gpr[psp::reg::a0 + i++] = a;
    psp::call_hle(c, nid);
    return c.gpr[psp::reg::v0];
}
uint32_t call(const char* name, std::initializer_list<uint32_t> args) {
    return call_nid(psp::nid_of(name), args);
}

// The printable Latin-1 characters, in the order a page of text cycles through them.
std::vector<uint32_t> page_codes() {
    std::vector<uint32_t> codes;
    for (uint32_t c = 0x21; c < 0x7F; ++c) codes.push_back(c);
    for (uint32_t c = 0xA1; c <= 0xFF; ++c) codes.push_back(c);
    return codes;
}

// A PGF file of the system font's glyphs at 16 pixels, their coverage cut to PGF's 16 levels.
std::vector<uint8_t> system_font_as_pgf() {
    HostFont font(kPixelHeight);
    PgfWriterInput in;
    for (uint32_t code : page_codes()) {
        PgfWriterGlyph g;
        g.code = code;
        g.glyph = font.glyph(code);
        for (uint8_t& p : g.glyph.pixels) p = static_cast<uint8_t>((p + 8) / 17 * 17);
        in.glyphs.push_back(g);
    }
    return write_pgf(in);
}

// A kernel with the font functions, a font of the given folder open, and the glyph-image record.
struct FontSetUp {
    Kernel kernel;
    uint32_t font = 0;
    explicit FontSetUp(const std::filesystem::path& folder) {
        psp::install_hooks(nullptr, nullptr);
        register_fonts();
        font_library() = FontLibrary{};
        set_font_folder(folder);
        const uint32_t library = call("sceFontNewLib", {0, 0});
        const float style[4] = {16, 16, 72, 72};
        psp::copy_to_guest(kStyle, style, sizeof style);
        psp::write16(kStyle + 26, kLanguageLatin);
        font = call("sceFontOpen",
                    {library, call("sceFontFindOptimumFont", {library, kStyle, 0}), 0, 0});
        const uint32_t record[] = {2, 4 * 64, 4 * 64, 0x00400040, 64, kPixels};
        psp::copy_to_guest(kImage, record, sizeof record);
    }
};

std::filesystem::path pgf_folder() {
    static const std::filesystem::path folder = [] {
        const auto dir = std::filesystem::temp_directory_path() / "tessara-font-bench";
        std::filesystem::create_directories(dir);
        const std::vector<uint8_t> bytes = system_font_as_pgf();
        std::FILE* f = std::fopen((dir / "ltn0.pgf").c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return dir;
    }();
    return folder;
}

void set_rates(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
    state.counters["page"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / kPage,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Through sceFontGetCharGlyphImage, with the glyphs already in the font's cache.
void draw_cached(benchmark::State& state, const std::filesystem::path& folder) {
    if (!psp::reserve_guest_memory()) return state.SkipWithError("no guest memory");
    FontSetUp set_up(folder);
    const std::vector<uint32_t> codes = page_codes();
    for (uint32_t code : codes) call("sceFontGetCharGlyphImage", {set_up.font, code, kImage});
    // The game's import stub holds the NID; hashing the name is no part of a call.
    const uint32_t draw = psp::nid_of("sceFontGetCharGlyphImage");
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(call_nid(draw, {set_up.font, codes[i], kImage}));
        i = (i + 1) % codes.size();
    }
    set_rates(state);
}

void pgf_cached(benchmark::State& state) {
    draw_cached(state, pgf_folder());
}
void system_cached(benchmark::State& state) {
    draw_cached(state, std::filesystem::temp_directory_path() / "tessara-font-bench-empty");
}

// Every glyph met for the first time: a fresh source per pass over the characters (made outside
// the timing), then its glyph made and drawn.
template <class MakeSource>
void draw_cold(benchmark::State& state, MakeSource make) {
    if (!psp::reserve_guest_memory()) return state.SkipWithError("no guest memory");
    const std::vector<uint32_t> codes = page_codes();
    const GlyphImage image = read_glyph_image(kImage);
    std::unique_ptr<FontSource> source;
    size_t i = codes.size();
    for (auto _ : state) {
        if (i == codes.size()) {
            state.PauseTiming();
            source = make();
            i = 0;
            state.ResumeTiming();
        }
        draw_glyph(source->glyph(codes[i++]), image, ClipRect{});
    }
    set_rates(state);
}

void pgf_cold(benchmark::State& state) {
    const std::shared_ptr<const PgfFont> font = load_pgf(pgf_folder() / "ltn0.pgf");
    if (!font) return state.SkipWithError("the benchmark's PGF file does not load");
    draw_cold(state, [&] { return std::make_unique<PgfSource>(font, "ltn0.pgf", '_'); });
}
void system_cold(benchmark::State& state) {
    draw_cold(state, [] { return std::make_unique<HostFont>(kPixelHeight); });
}

BENCHMARK(pgf_cached)->Name("glyph/pgf/cached");
BENCHMARK(system_cached)->Name("glyph/system/cached");
BENCHMARK(pgf_cold)->Name("glyph/pgf/first_draw");
BENCHMARK(system_cold)->Name("glyph/system/first_draw");

}  // namespace

BENCHMARK_MAIN();

// A typical game draw through the vertex pipeline: 1,000 indexed vertices of a textured,
// coloured, lit mesh (16-bit texture coordinates, normals and positions, 32-bit colours, 16-bit
// indices), two directional lights, a perspective projection, drawn as triangles to a backend
// that only counts. Items are vertices (indices). The mesh's triangles share their vertices as
// exported meshes do; vertex_draw/unshared draws the same count with no vertex used twice. The
// stages are measured apart as well, per index: decoding, transforming unlit, transforming lit
// (lighting is the difference) and assembly.

#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "cpu/guest_memory.h"
#include "gpu/ge.h"
#include "gpu/ge_backend.h"
#include "gpu/primitive_assembly.h"
#include "gpu/vertex_decoder.h"
#include "gpu/vertex_fetch.h"
#include "gpu/vertex_pipeline.h"
#include "gpu/vertex_transform.h"

namespace {

using namespace psp;

constexpr uint32_t kVertices = 0x08800000;
constexpr uint32_t kIndices = 0x08900000;
constexpr uint32_t kUnsharedIndices = 0x08910000;
constexpr uint32_t kCount = 999;  // 333 triangles
constexpr uint32_t kGrid = 32;    // vertices on a 32 x 32 grid (1,024)
// u16 texture coordinates, 8888 colour, s16 normal and position, u16 indices.
constexpr uint32_t kVertexType = 2 | (7 << 2) | (2 << 5) | (2 << 7) | (2 << 11);

class CountingBackend : public GeBackend {
  public:
    void begin_list() override {}
    void flush() override {}
    void sync_vram() override {}
    void draw_triangles(const DrawState&, const ScreenVertex* v, uint32_t n) override {
        vertices += n;
        benchmark::DoNotOptimize(v);
    }
    void draw_lines(const DrawState&, const ScreenVertex*, uint32_t) override {}
    void draw_points(const DrawState&, const ScreenVertex*, uint32_t) override {}
    void block_transfer(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                        uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void memory_written(uint32_t, uint32_t) override {}

    uint64_t vertices = 0;
};

uint32_t float_parameter(float f) {
    return std::bit_cast<uint32_t>(f) >> 8;
}

void write_mesh() {
    uint32_t address = kVertices;
    for (uint32_t j = 0; j < kGrid; ++j) {
        for (uint32_t i = 0; i < kGrid; ++i) {
            write16(address, i * 2048);  // u, v
            write16(address + 2, j * 2048);
            write32(address + 4, 0xFF000000 | (i * 8) | (j * 8) << 8);
            write16(address + 8, 0);  // normal towards the viewer
            write16(address + 10, 0);
            write16(address + 12, 32767);
            write16(address + 14, static_cast<uint16_t>((static_cast<int>(i) - 16) * 1000));
            write16(address + 16, static_cast<uint16_t>((static_cast<int>(j) - 16) * 1000));
            write16(address + 18, 0);
            address += 20;
        }
    }
    // Triangles over the grid, two per cell, in the order a mesh exporter writes them.
    uint32_t n = 0;
    for (uint32_t cell = 0; n < kCount; ++cell) {
        const uint32_t i = cell % (kGrid - 1), j = cell / (kGrid - 1);
        const uint32_t a = j * kGrid + i, b = a + 1, c = a + kGrid, d = c + 1;
        for (uint32_t index : {a, c, b, b, c, d}) {
            if (n < kCount) write16(kIndices + 2 * n++, static_cast<uint16_t>(index));
        }
    }
    // Every vertex once, in an order that jumps about (7 and 999 share no factor).
    for (uint32_t i = 0; i < kCount; ++i) {
        write16(kUnsharedIndices + 2 * i, static_cast<uint16_t>(i * 7 % kCount));
    }
}

void set_up(Ge& ge, bool lighting) {
    ge.registers[0x12] = kVertexType;
    ge.vertex_address = kVertices;
    ge.index_address = kIndices;
    // Camera 3 units back, 90-degree perspective.
    ge.view = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -3};
    const float n = 0.5f, f = 100;
    ge.projection = {
        1, 0, 0, 0, 0, 1.7f, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0};
    ge.registers[0x42] = float_parameter(240);
    ge.registers[0x43] = float_parameter(-136);
    ge.registers[0x44] = float_parameter(-32000);
    ge.registers[0x45] = float_parameter(2048);
    ge.registers[0x46] = float_parameter(2048);
    ge.registers[0x47] = float_parameter(32000);
    ge.registers[0x4C] = (2048 - 240) << 4;
    ge.registers[0x4D] = (2048 - 136) << 4;
    ge.registers[0x48] = float_parameter(1);
    ge.registers[0x49] = float_parameter(1);
    ge.registers[0xB8] = 0x0808;  // 256 x 256 texture
    ge.registers[0x1E] = 1;
    ge.registers[0x17] = lighting ? 1 : 0;
    for (uint32_t light = 0; light < 2; ++light) {
        ge.registers[0x18 + light] = 1;
        ge.registers[0x63 + 3 * light] = float_parameter(light == 0 ? 0.5f : -0.5f);
        ge.registers[0x65 + 3 * light] = float_parameter(1);
        ge.registers[0x8F + 3 * light] = 0x202020;
        ge.registers[0x90 + 3 * light] = 0xC0C0C0;
    }
    ge.registers[0x53] = 3;  // material from the vertex colour
    ge.registers[0x5C] = 0x101010;
}

// The decoded vertices of the draw, in index order.
std::vector<DecodedVertex> decoded_mesh(Ge& ge) {
    const VertexDecoder decoder(kVertexType, ge);
    const VertexSource source = *fetch_vertices(ge, decoder.layout(), kCount);
    std::vector<DecodedVertex> out(kCount);
    for (uint32_t i = 0; i < kCount; ++i) decoder.decode(source.vertex(i), out[i]);
    return out;
}

bool prepare(benchmark::State& state) {
    if (!reserve_guest_memory()) {
        state.SkipWithError("no guest memory");
        return false;
    }
    write_mesh();
    return true;
}

void finish(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCount);
}

void vertex_draw(benchmark::State& state) {
    if (!prepare(state)) return;
    Ge ge;
    CountingBackend backend;
    ge.attach_backend(&backend);
    set_up(ge, true);
    const uint32_t indices = state.range(0) ? kUnsharedIndices : kIndices;
    for (auto _ : state) {
        ge.index_address = indices;
        draw_primitive(ge, 3, kCount);
    }
    if (backend.vertices != uint64_t{kCount} * state.iterations()) {
        state.SkipWithError("triangles were lost");
    }
    finish(state);
}
BENCHMARK(vertex_draw)->ArgName("unshared")->Arg(0)->Arg(1);

void vertex_decode(benchmark::State& state) {
    if (!prepare(state)) return;
    Ge ge;
    set_up(ge, true);
    const VertexDecoder decoder(kVertexType, ge);
    std::vector<DecodedVertex> out(kCount);
    for (auto _ : state) {
        ge.index_address = kIndices;
        const VertexSource source = *fetch_vertices(ge, decoder.layout(), kCount);
        for (uint32_t i = 0; i < kCount; ++i) decoder.decode(source.vertex(i), out[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    finish(state);
}
BENCHMARK(vertex_decode);

void transform(benchmark::State& state, bool lighting) {
    if (!prepare(state)) return;
    Ge ge;
    set_up(ge, lighting);
    const std::vector<DecodedVertex> in = decoded_mesh(ge);
    std::vector<ScreenVertex> out(kCount);
    for (auto _ : state) {
        const TransformSetup setup = transform_setup(ge, false);
        for (uint32_t i = 0; i < kCount; ++i) transform_vertex(setup, in[i], out[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    finish(state);
}

void vertex_transform_unlit(benchmark::State& state) {
    transform(state, false);
}
BENCHMARK(vertex_transform_unlit);

void vertex_transform_lit(benchmark::State& state) {
    transform(state, true);
}
BENCHMARK(vertex_transform_lit);

void vertex_assembly(benchmark::State& state) {
    if (!prepare(state)) return;
    Ge ge;
    CountingBackend backend;
    ge.attach_backend(&backend);
    set_up(ge, true);
    const std::vector<DecodedVertex> in = decoded_mesh(ge);
    const TransformSetup setup = transform_setup(ge, false);
    std::vector<ScreenVertex> vertices(kCount);
    for (uint32_t i = 0; i < kCount; ++i) transform_vertex(setup, in[i], vertices[i]);
    for (auto _ : state) {
        PrimitiveAssembler out(ge, ge.build_draw_state(false, false), setup.viewport);
        assemble(out, 3, vertices.data(), kCount);
        out.finish();
    }
    finish(state);
}
BENCHMARK(vertex_assembly);

}  // namespace

BENCHMARK_MAIN();

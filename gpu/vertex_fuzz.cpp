// Draw commands on arbitrary vertex types, registers, matrices and vertex bytes, with vertex and
// index arrays anywhere (also across and outside the ends of guest memory), to a backend or a
// primitive sink. Whatever comes out must be whole primitives with colours, fog and depth in
// range, and patches must stay within their bound.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cpu/guest_memory.h"
#include "gpu/ge.h"
#include "gpu/ge_backend.h"
#include "gpu/patches.h"
#include "gpu/primitive_sink.h"
#include "gpu/vertex_pipeline.h"

namespace {

using namespace psp;

// The fuzzer's leftover bytes are copied to this address, so a draw starting at kStarts[0] decodes
// data the input controls.
constexpr uint32_t kArray = 0x08800000;
constexpr uint32_t kArrayBytes = 0x10000;

// Registers the vertex stages read.
constexpr uint8_t kRegisters[] = {
    0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1D, 0x1F, 0x36, 0x37, 0x38, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
    0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x50, 0x53, 0x54, 0x55, 0x56, 0x58, 0x5C, 0x5D, 0x5F, 0x60,
    0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x7B, 0x7C,
    0x7D, 0x7E, 0x7F, 0x80, 0x8F, 0x90, 0x92, 0x93, 0xB8, 0xC0, 0xC1, 0xCD, 0xCE};

// Array starts: inside, at the ends of the three regions, and outside every region.
constexpr uint32_t kStarts[] = {kArray,     0x0BFFFF00, 0x00013F00, 0x041FFF00,
                                0x02000000, 0xFFFFFF00, 0x0000FFF0, 0x08000000};

// Turns the fuzzer's bytes into fields, in the order they are asked for. Past the end every byte
// reads as zero, so a short input is still complete. The order of the calls is the input's layout:
// moving one changes what a stored input means.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Little-endian: the bytes 0x34 0x12 read with a count of 2 give 0x1234. The count may be at
    // most 4, since a larger one would shift past the 32 bits.
    uint32_t bytes(int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) v |= uint32_t{next()} << (8 * i);
        return v;
    }
    // Takes the bits as they come, so NaN, infinities and denormals all turn up in the matrices.
    float number() { return std::bit_cast<float>(bytes(4)); }
    const uint8_t* rest(size_t& size) {
        // next() stops counting at size_, so this subtraction cannot wrap. The bytes handed out
        // are not marked as used.
        size = size_ - used_;
        return data_ + used_;
    }

  private:
    uint8_t next() { return used_ < size_ ? data_[used_++] : 0; }

    const uint8_t* data_;
    size_t size_;
    size_t used_ = 0;
};

// The conditions are negated instead of turned round because NaN fails each comparison: !(c >= 0
// && c <= 255) aborts on NaN, while c < 0 || c > 255 would let it pass.
void check(const ScreenVertex& v, bool through) {
    for (float c : {v.r, v.g, v.b, v.a}) {
        if (!(c >= 0 && c <= 255)) std::abort();
    }
    // A through-mode vertex keeps the depth it was decoded with, so only its colours have a range
    // to hold to.
    if (through) return;
    if (!(v.fog >= 0 && v.fog <= 1)) std::abort();
    if (!(v.z >= 0 && v.z <= 65535)) std::abort();
}

class CheckingBackend : public GeBackend {
  public:
    void begin_list() override {}
    void flush() override {}
    void sync_vram() override {}
    void draw_triangles(const DrawState& s, const ScreenVertex* v, uint32_t n) override {
        whole(s, v, n, 3);
    }
    void draw_lines(const DrawState& s, const ScreenVertex* v, uint32_t n) override {
        whole(s, v, n, 2);
    }
    void draw_points(const DrawState& s, const ScreenVertex* v, uint32_t n) override {
        whole(s, v, n, 1);
    }
    void block_transfer(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                        uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void memory_written(uint32_t, uint32_t) override {}

  private:
    static void whole(const DrawState& s, const ScreenVertex* v, uint32_t n, uint32_t per) {
        // Zero needs its own test because 0 % per is 0. With triangles, 7 vertices leave a
        // remainder of 1 and abort.
        if (n == 0 || n % per != 0) std::abort();
        for (uint32_t i = 0; i < n; ++i) check(v[i], s.through);
    }
};

// The sink's calls carry no draw state, so begin_draw has to come before the primitives it applies
// to: through_ decides how they are checked.
class CheckingSink : public PrimitiveSink {
  public:
    void begin_draw(const DrawState& s) override { through_ = s.through; }
    void point(const ScreenVertex& v) override { check(v, through_); }
    void line(const ScreenVertex& a, const ScreenVertex& b) override {
        check(a, through_);
        check(b, through_);
    }
    void sprite(const ScreenVertex& a, const ScreenVertex& b) override { line(a, b); }
    void triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                  const ScreenVertex& provoking) override {
        // Two pairs cover the three corners and the provoking vertex.
        line(a, b);
        line(c, provoking);
    }

  private:
    bool through_ = false;
};

void load_matrices(Ge& ge, Input& in) {
    for (float& f : ge.world) f = in.number();
    for (float& f : ge.view) f = in.number();
    for (float& f : ge.projection) f = in.number();
    for (float& f : ge.texture_generation) f = in.number();
    // Only the first bone matrix comes from the input; the others keep the values they have in a
    // new Ge.
    for (float& f : ge.bones[0]) f = in.number();
    for (float& f : ge.morph_weights) f = in.number();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!reserve_guest_memory()) return 0;
    Input in(data, size);
    Ge ge;
    CheckingBackend backend;
    CheckingSink sink;
    // Bit 0 picks the backend or the sink, bit 1 loads the matrices, bits 2 to 4 pick the vertex
    // start and bits 5 to 7 the index start. For example 0x26 means the sink, matrices loaded, and
    // both arrays from kStarts[1].
    const uint32_t how = in.bytes(1);
    if (how & 1) {
        ge.attach_backend(&backend);
    } else {
        ge.set_sink(&sink);
    }
    ge.registers[0x12] = in.bytes(3);
    for (uint8_t r : kRegisters) ge.registers[r] = in.bytes(3);
    if (how & 2) load_matrices(ge, in);
    // The extra 0 to 255 bytes give unaligned starts, and from 0x0BFFFF00 reach up to the last
    // byte before 0x0C000000.
    ge.vertex_address = kStarts[(how >> 2) & 7] + in.bytes(1);
    ge.index_address = kStarts[(how >> 5) & 7] + in.bytes(1);
    const uint32_t command = in.bytes(3);

    size_t rest_size = 0;
    const uint8_t* rest = in.rest(rest_size);
    // Guest memory outlives a run, so the window is cleared first; otherwise a result could depend
    // on the previous input.
    std::memset(guest_pointer(kArray), 0, kArrayBytes);
    std::memcpy(guest_pointer(kArray), rest, std::min<size_t>(rest_size, kArrayBytes));

    // Bit 23 chooses a patch, with both counts in the low 16 bits, the end fields in bits 16 to 19
    // and the spline flag in bit 22. Otherwise bits 16 to 18 are the primitive type and the low 12
    // bits the count, so a draw has at most 4095 vertices.
    if (command & 0x800000) {
        draw_patch(ge, command & 0xFF, (command >> 8) & 0xFF, (command >> 16) & 3,
                   (command >> 18) & 3, command & 0x400000);
        if (ge.transformed.size() > kMaxPatchPoints) std::abort();
    } else {
        draw_primitive(ge, (command >> 16) & 7, command & 0xFFF);
    }
    return 0;
}

// Fuzz target: the software rasteriser on arbitrary draw registers (buffers, formats, tests,
// blending, textures anywhere, also across and outside the ends of guest memory) and arbitrary
// vertices (not-a-number, infinities, huge coordinates), on one thread or several. Nothing may
// crash, read or write outside guest memory or hang.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu/guest_memory.h"
#include "gpu/ge.h"
#include "gpu/rasteriser.h"

namespace {

using namespace psp;

// Registers the draw state is built from.
constexpr uint8_t kRegisters[] = {0x1D, 0x1E, 0x1F, 0x21, 0x22, 0x23, 0x24, 0x27, 0x50, 0x9B, 0x9C,
                                  0x9D, 0x9E, 0x9F, 0xA0, 0xA8, 0xB8, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7,
                                  0xC9, 0xCA, 0xCF, 0xD2, 0xD3, 0xD4, 0xD5, 0xD8, 0xD9, 0xDA, 0xDB,
                                  0xDC, 0xDD, 0xDE, 0xDF, 0xE0, 0xE1, 0xE7, 0xE8, 0xE9};

class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return size_ == 0; }
    uint32_t bytes(int count) {
        uint32_t v = 0;
        for (int i = 0; i < count && size_ > 0; ++i, ++data_, --size_)
            v |= uint32_t{*data_} << (8 * i);
        return v;
    }
    // Mostly ordinary screen values, sometimes any bit pattern at all.
    float coordinate() {
        const uint32_t kind = bytes(1);
        if (kind < 16) return std::bit_cast<float>(bytes(4));
        return static_cast<float>(static_cast<int16_t>(bytes(2))) / 16.0f;
    }

  private:
    const uint8_t* data_;
    size_t size_;
};

ScreenVertex vertex(Input& in) {
    ScreenVertex v;
    v.x = in.coordinate();
    v.y = in.coordinate();
    v.z = in.coordinate() * 256;
    v.q = in.coordinate();
    v.u = in.coordinate();
    v.v = in.coordinate();
    v.r = in.coordinate();
    v.g = in.coordinate();
    v.b = in.coordinate();
    v.a = in.coordinate();
    v.fog = in.coordinate() / 64;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || !reserve_guest_memory()) return 0;
    Input in(data, size);
    const uint32_t control = in.bytes(1);
    Ge ge;
    for (uint8_t r : kRegisters) ge.registers[r] = in.bytes(3);
    // Textures from inside main memory, at the ends of the regions and outside them.
    constexpr uint32_t kTextures[] = {0x08800000, 0x0BFFFFF0, 0x041FFFF0, 0x00013FF0, 0x02000000};
    const uint32_t texture = kTextures[in.bytes(1) % std::size(kTextures)];
    ge.registers[0xA0] = texture & 0xFFFFF0;
    ge.registers[0xA8] = (ge.registers[0xA8] & 0xFFFF) | ((texture >> 8) & 0x0F0000);

    SoftwareRasteriser raster((control & 1) != 0 ? 3 : 1);
    raster.begin_draw(ge.build_draw_state((control & 2) != 0, (control & 4) != 0));
    for (int primitive = 0; primitive < 16 && !in.empty(); ++primitive) {
        const ScreenVertex a = vertex(in), b = vertex(in), c = vertex(in);
        switch (in.bytes(1) % 4) {
            case 0:
                raster.point(a);
                break;
            case 1:
                raster.line(a, b);
                break;
            case 2:
                raster.sprite(a, b);
                break;
            default:
                raster.triangle(a, b, c, c);
                break;
        }
    }
    return 0;
}

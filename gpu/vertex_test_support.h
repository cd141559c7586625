#pragma once
// For the vertex tests: vertex type bits, float registers and vertex bytes.

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace psp::vt {

inline constexpr uint32_t kTexture8 = 1, kTexture16 = 2, kTextureFloat = 3;
inline constexpr uint32_t kColour565 = 4 << 2, kColour5551 = 5 << 2, kColour4444 = 6 << 2,
                          kColour8888 = 7 << 2;
inline constexpr uint32_t kNormal8 = 1 << 5, kNormal16 = 2 << 5, kNormalFloat = 3 << 5;
inline constexpr uint32_t kPosition8 = 1 << 7, kPosition16 = 2 << 7, kPositionFloat = 3 << 7;
inline constexpr uint32_t kWeight8 = 1 << 9, kWeight16 = 2 << 9, kWeightFloat = 3 << 9;
inline constexpr uint32_t kIndex8 = 1 << 11, kIndex16 = 2 << 11, kIndex32 = 3 << 11;
inline constexpr uint32_t kThrough = 1 << 23;
constexpr uint32_t weights(uint32_t count) {
    return (count - 1) << 14;
}
constexpr uint32_t morphs(uint32_t count) {
    return (count - 1) << 18;
}

// The 24-bit parameter that loads `f` into a float register.
inline uint32_t float_parameter(float f) {
    return std::bit_cast<uint32_t>(f) >> 8;
}

// Little-endian vertex bytes built field by field.
class Bytes {
  public:
    Bytes& u8(uint32_t v) {
        data.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes& u16(uint32_t v) { return raw(static_cast<uint16_t>(v)); }
    Bytes& u32(uint32_t v) { return raw(v); }
    Bytes& f32(float v) { return raw(v); }
    Bytes& f32s(std::initializer_list<float> values) {
        for (float v : values) f32(v);
        return *this;
    }
    Bytes& pad(size_t count) {
        data.insert(data.end(), count, 0);
        return *this;
    }

    std::vector<uint8_t> data;

  private:
    template <typename T>
    Bytes& raw(T v) {
        // Grown and then filled: inserting from a local array trips GCC's bounds warnings at -O3.
        const size_t at = data.size();
        data.resize(at + sizeof v);
        std::memcpy(data.data() + at, &v, sizeof v);
        return *this;
    }
};

}  // namespace psp::vt

/*
 * Splits a vertex type word into formats and byte offsets, and converts the bytes of one vertex to
 * floats through function pointers chosen once. The constructor takes the layout from
 * vertex_layout(), then picks one reader per component and, for a short list of types, one reader
 * for the whole vertex. decode() uses the whole-vertex reader, a single target or a weighted sum
 * of morph targets, then fills in the ambient colour, then skins. Morph weights and ambient colour
 * are copied at construction, but the bones are reached through a pointer into the Ge, which must
 * outlive the decoder.
 */
#include "gpu/vertex_decoder.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "gpu/display.h"

namespace psp {
namespace {

// Bytes per element, indexed by a 2-bit format; 0 means the component, or the index array, is
// absent.
constexpr uint32_t kElementSize[4] = {0, 1, 2, 4};

uint32_t field(uint32_t value, int first, int count) {
    return (value >> first) & ((1u << count) - 1);
}

// Needs a non-zero alignment, since it divides: round_up(10, 4) is 13 / 4 * 4 = 12, and a multiple
// stays as it is.
uint32_t round_up(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Copies the bytes because p may not be aligned for T, and reading through a cast pointer would
// then be undefined.
template <typename T>
T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// An element as a float: integers times 1/Divisor (Divisor 1: the plain number).
template <typename T, int Divisor>
float element(const uint8_t* p) {
    if constexpr (std::is_same_v<T, float>) {
        return load<float>(p);
    } else {
        return static_cast<float>(load<T>(p)) * (1.0f / Divisor);
    }
}

// The one reader that uses count. It is at most 8, a 3-bit field plus one, which is the size of
// out.weights; entries past count are left alone.
template <typename T, int Divisor>
void read_weights(const uint8_t* d, uint32_t count, DecodedVertex& out) {
    for (uint32_t i = 0; i < count; ++i) out.weights[i] = element<T, Divisor>(d + i * sizeof(T));
}

template <typename T, int Divisor>
void read_texture(const uint8_t* d, uint32_t, DecodedVertex& out) {
    out.u = element<T, Divisor>(d);
    out.v = element<T, Divisor>(d + sizeof(T));
}

template <typename T, int Divisor>
void read_normal(const uint8_t* d, uint32_t, DecodedVertex& out) {
    out.nx = element<T, Divisor>(d);
    out.ny = element<T, Divisor>(d + sizeof(T));
    out.nz = element<T, Divisor>(d + 2 * sizeof(T));
}

// Through mode gives z as an unsigned number, x and y signed.
template <typename XY, typename Z, int Divisor>
void read_position(const uint8_t* d, uint32_t, DecodedVertex& out) {
    out.x = element<XY, Divisor>(d);
    out.y = element<XY, Divisor>(d + sizeof(XY));
    out.z = element<Z, Divisor>(d + 2 * sizeof(XY));
}

void read_colour8888(const uint8_t* d, uint32_t, DecodedVertex& out) {
    out.r = d[0];
    out.g = d[1];
    out.b = d[2];
    out.a = d[3];
}

template <PixelFormat F>
void read_colour16(const uint8_t* d, uint32_t, DecodedVertex& out) {
    // The unpacked word has red in the low byte and alpha in the high one, whatever F is.
    const uint32_t c = unpack_colour(F, load<uint16_t>(d));
    out.r = static_cast<float>(c & 0xFF);
    out.g = static_cast<float>((c >> 8) & 0xFF);
    out.b = static_cast<float>((c >> 16) & 0xFF);
    out.a = static_cast<float>(c >> 24);
}

using Reader = VertexDecoder::ComponentReader;

// Null for format 0; callers test the pointer to learn whether the component exists.
constexpr Reader weight_reader(uint32_t format) {
    constexpr Reader readers[4] = {nullptr, read_weights<uint8_t, 128>,
                                   read_weights<uint16_t, 32768>, read_weights<float, 1>};
    return readers[format];
}

constexpr Reader texture_reader(uint32_t format, bool through) {
    constexpr Reader scaled[4] = {nullptr, read_texture<uint8_t, 128>,
                                  read_texture<uint16_t, 32768>, read_texture<float, 1>};
    constexpr Reader plain[4] = {nullptr, read_texture<uint8_t, 1>, read_texture<uint16_t, 1>,
                                 read_texture<float, 1>};
    return through ? plain[format] : scaled[format];
}

// Formats 1-3 take their two bytes but give no colour.
constexpr Reader colour_reader(uint32_t format) {
    constexpr Reader readers[8] = {nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   read_colour16<PixelFormat::Rgb565>,
                                   read_colour16<PixelFormat::Rgba5551>,
                                   read_colour16<PixelFormat::Rgba4444>,
                                   read_colour8888};
    return readers[format];
}

// 127 and 32767 map to 1. Nothing clamps, so an int8_t of -128 lands just below -1.
constexpr Reader normal_reader(uint32_t format) {
    constexpr Reader readers[4] = {nullptr, read_normal<int8_t, 127>, read_normal<int16_t, 32767>,
                                   read_normal<float, 1>};
    return readers[format];
}

constexpr Reader position_reader(uint32_t format, bool through) {
    constexpr Reader scaled[4] = {nullptr, read_position<int8_t, int8_t, 128>,
                                  read_position<int16_t, int16_t, 32768>,
                                  read_position<float, float, 1>};
    constexpr Reader plain[4] = {nullptr, read_position<int8_t, uint8_t, 1>,
                                 read_position<int16_t, uint16_t, 1>,
                                 read_position<float, float, 1>};
    return through ? plain[format] : scaled[format];
}

// One call for a whole vertex of a common type (no weights, one morph target), with the same
// readers as the component-by-component path but called directly.
template <uint32_t Type>
void read_whole(const VertexLayout& l, const uint8_t* t, DecodedVertex& out) {
    // These are compile-time constants, so absent components cost no test at run time.
    constexpr bool through = (Type >> 23) & 1;
    constexpr Reader texture = texture_reader(Type & 3, through);
    constexpr Reader colour = colour_reader((Type >> 2) & 7);
    constexpr Reader normal = normal_reader((Type >> 5) & 3);
    constexpr Reader position = position_reader((Type >> 7) & 3, through);
    if constexpr (texture != nullptr) texture(t + l.texture_offset, 0, out);
    if constexpr (colour != nullptr) colour(t + l.colour_offset, 0, out);
    if constexpr (normal != nullptr) normal(t + l.normal_offset, 0, out);
    // Called without a null check, so each type in kWholeLayouts must have a non-zero position
    // format.
    position(t + l.position_offset, 0, out);
}

// The vertex type bits a whole-vertex reader covers: the four components and through mode.
constexpr uint32_t kWholeTypeMask = 0x1FF | (1u << 23);

// Packs fields at the bit positions vertex_layout() reads: common_type(2, 7, 0, 2, true) is 2 |
// 0x1C | 0x100 | 0x800000 = 0x80011E.
constexpr uint32_t common_type(uint32_t texture, uint32_t colour, uint32_t normal,
                               uint32_t position, bool through = false) {
    return texture | colour << 2 | normal << 5 | position << 7 | uint32_t{through} << 23;
}

struct WholeLayout {
    uint32_t type;
    VertexDecoder::WholeReader read;
};

// Builds each entry from a single Types value, so a type and its reader cannot get out of step.
template <uint32_t... Types>
constexpr std::array<WholeLayout, sizeof...(Types)> whole_layouts() {
    return {{{Types, read_whole<Types>}...}};
}

// Textured, coloured and lit meshes in 16-bit and float forms, and through-mode sprites.
constexpr auto kWholeLayouts =
    whole_layouts<common_type(2, 7, 2, 2), common_type(3, 7, 3, 3), common_type(2, 0, 2, 2),
                  common_type(3, 0, 3, 3), common_type(2, 0, 0, 2), common_type(3, 0, 0, 3),
                  common_type(0, 7, 0, 3), common_type(3, 7, 0, 3), common_type(2, 7, 0, 2, true),
                  common_type(2, 0, 0, 2, true), common_type(0, 7, 0, 2, true),
                  common_type(3, 7, 0, 3, true)>();

VertexDecoder::WholeReader whole_reader(uint32_t vertex_type, const VertexLayout& l) {
    // The mask below drops the weight and morph bits, so such types must be turned away first;
    // otherwise they would match an entry and lose their weights or later targets. The index
    // format is dropped too, as it does not change the vertex bytes.
    if (l.weight_format != 0 || l.morph_count != 1) return nullptr;
    for (const WholeLayout& w : kWholeLayouts) {
        if (w.type == (vertex_type & kWholeTypeMask)) return w.read;
    }
    return nullptr;
}

void add_scaled(DecodedVertex& sum, const DecodedVertex& t, float w) {
    for (size_t i = 0; i < sum.weights.size(); ++i) sum.weights[i] += w * t.weights[i];
    sum.u += w * t.u;
    sum.v += w * t.v;
    sum.r += w * t.r;
    sum.g += w * t.g;
    sum.b += w * t.b;
    sum.a += w * t.a;
    sum.nx += w * t.nx;
    sum.ny += w * t.ny;
    sum.nz += w * t.nz;
    sum.x += w * t.x;
    sum.y += w * t.y;
    sum.z += w * t.z;
}

}  // namespace

// Places components in the fixed order weights, texture, colour, normal, position. With three
// 8-bit weights, 16-bit texture, 16-bit colour, 8-bit normal and 8-bit position, the weights end
// at 3, texture starts at 4, colour at 8, normal at 10, position at 13, and the size is 16.
VertexLayout vertex_layout(uint32_t vertex_type) {
    VertexLayout l;
    l.texture_format = field(vertex_type, 0, 2);
    l.colour_format = field(vertex_type, 2, 3);
    l.normal_format = field(vertex_type, 5, 2);
    l.position_format = field(vertex_type, 7, 2);
    l.weight_format = field(vertex_type, 9, 2);
    l.index_format = field(vertex_type, 11, 2);
    // The field holds the count less one. Without a weight format it is ignored, and the resulting
    // 0 keeps decode() from skinning.
    l.weight_count = l.weight_format != 0 ? field(vertex_type, 14, 3) + 1 : 0;
    l.morph_count = field(vertex_type, 18, 3) + 1;
    l.through = field(vertex_type, 23, 1) != 0;
    l.index_size = kElementSize[l.index_format];

    uint32_t end = 0;
    // Starts at 1 so that a type with no components does not make the final round_up() divide by
    // zero.
    uint32_t largest = 1;
    // Each component starts at the next multiple of its alignment.
    auto place = [&](uint32_t alignment, uint32_t bytes) {
        const uint32_t start = round_up(end, alignment);
        end = start + bytes;
        largest = std::max(largest, alignment);
        return start;
    };
    if (l.weight_format != 0) {
        const uint32_t e = kElementSize[l.weight_format];
        // Weights come first, so they start at offset 0 and the returned offset is not kept.
        place(e, e * l.weight_count);
    }
    if (l.texture_format != 0) {
        const uint32_t e = kElementSize[l.texture_format];
        l.texture_offset = place(e, 2 * e);
    }
    if (l.colour_format != 0) {
        const uint32_t bytes = l.colour_format == 7 ? 4 : 2;
        l.colour_offset = place(bytes, bytes);
    }
    if (l.normal_format != 0) {
        const uint32_t e = kElementSize[l.normal_format];
        l.normal_offset = place(e, 3 * e);
    }
    if (l.position_format != 0) {
        const uint32_t e = kElementSize[l.position_format];
        l.position_offset = place(e, 3 * e);
    }
    // Padding to the largest alignment keeps the next target or vertex aligned: 14 bytes
    // containing a 4-byte colour become 16.
    l.size = round_up(end, largest);
    l.stride = l.size * l.morph_count;
    return l;
}

// The readers are chosen from layout_, which works because it is declared, and so initialised,
// before them.
VertexDecoder::VertexDecoder(uint32_t vertex_type, const Ge& ge)
    : layout_(vertex_layout(vertex_type)),
      weights_(weight_reader(layout_.weight_format)),
      texture_(texture_reader(layout_.texture_format, layout_.through)),
      colour_(colour_reader(layout_.colour_format)),
      normal_(normal_reader(layout_.normal_format)),
      position_(position_reader(layout_.position_format, layout_.through)),
      whole_(whole_reader(vertex_type, layout_)),
      morph_weights_(ge.morph_weights),
      bones_(&ge.bones) {
    const uint32_t ambient = ge.registers[0x55];
    ambient_r_ = static_cast<float>(ambient & 0xFF);
    ambient_g_ = static_cast<float>((ambient >> 8) & 0xFF);
    ambient_b_ = static_cast<float>((ambient >> 16) & 0xFF);
    ambient_a_ = static_cast<float>(ge.registers[0x58] & 0xFF);
}

void VertexDecoder::decode_target(const uint8_t* t, DecodedVertex& out) const {
    if (weights_) weights_(t, layout_.weight_count, out);
    if (texture_) texture_(t + layout_.texture_offset, 0, out);
    if (colour_) colour_(t + layout_.colour_offset, 0, out);
    if (normal_) normal_(t + layout_.normal_offset, 0, out);
    if (position_) position_(t + layout_.position_offset, 0, out);
}

void VertexDecoder::add_target(const uint8_t* target, float weight, DecodedVertex& sum) const {
    DecodedVertex one;
    // `one` starts zeroed, so components the type lacks add nothing to the sum.
    decode_target(target, one);
    add_scaled(sum, one, weight);
}

void VertexDecoder::decode(const uint8_t* vertex, DecodedVertex& out) const {
    if (whole_) {
        whole_(layout_, vertex, out);
    } else if (layout_.morph_count == 1) {
        decode_target(vertex, out);
    } else {
        // add_target() accumulates, so the sum must start at zero; the other two paths overwrite
        // fields instead.
        out = DecodedVertex{};
        for (uint32_t k = 0; k < layout_.morph_count; ++k) {
            add_target(vertex + k * layout_.size, morph_weights_[k], out);
        }
    }
    // Done after the morph sum, so the morph weights do not scale the ambient colour. colour_ is
    // set even when whole_ did the reading, and it is also null for colour formats 1-3.
    if (!colour_) {
        out.r = ambient_r_;
        out.g = ambient_g_;
        out.b = ambient_b_;
        out.a = ambient_a_;
    }
    if (layout_.weight_count != 0 && !layout_.through) skin(out);
}

// Replaces the position by the weighted sum of its images under the first weight_count bones.
// Elements 0-8 of a matrix hold the images of the x, y and z axes, and 9-11 the translation.
// Weights are used as given, so a sum other than 1 scales the result.
void VertexDecoder::skin(DecodedVertex& out) const {
    // Summed in locals because each bone has to transform the original position, not a partly
    // skinned one.
    float x = 0, y = 0, z = 0;
    for (uint32_t j = 0; j < layout_.weight_count; ++j) {
        const Matrix43& m = (*bones_)[j];
        const float w = out.weights[j];
        x += w * (out.x * m[0] + out.y * m[3] + out.z * m[6] + m[9]);
        y += w * (out.x * m[1] + out.y * m[4] + out.z * m[7] + m[10]);
        z += w * (out.x * m[2] + out.y * m[5] + out.z * m[8] + m[11]);
    }
    out.x = x;
    out.y = y;
    out.z = z;
}

}  // namespace psp

// Texture formats and palette modes: sixteen 32x32 cells, each a 16x16 texture magnified twice
// with point sampling, drawn with the texture colour and alpha (replace) blended over a grey
// checkerboard, so that texture alpha shows as the checkerboard through it.
//
// Row 0: 565, 5551, 4444, 8888. Row 1: 4-, 8-, 16- and 32-bit indices into a 32-bit palette.
// Row 2: DXT1, DXT3, DXT5, and 8888 swizzled. Row 3: 8-bit indices shifted right by 1 into a
// 565 palette; 4-bit indices with start block 1 into a 4444 palette; 8-bit indices, swizzled,
// masked with 0x3F into a 5551 palette; and format 11, which the GE does not have (magenta).
//
// The direct-colour textures are a red ramp across, a green ramp down and a blue checker of 4x4
// blocks, with alpha falling from the top-left corner; palette textures index a palette of the
// same kind of colours.

#include "guest/tests/golden_common.h"

enum {
    kSide = 16,
    kTexels = kSide * kSide,
};

static uint32_t texel_colour(int x, int y) {
    uint32_t r = (uint32_t)x * 17, g = (uint32_t)y * 17;
    uint32_t b = ((x / 4) ^ (y / 4)) & 1 ? 0xF0 : 0x30;
    uint32_t a = 255 - (uint32_t)(x + y) * 8;
    return a << 24 | b << 16 | g << 8 | r;
}

static uint16_t pack16(unsigned format, uint32_t c) {
    uint32_t r = c & 0xFF, g = c >> 8 & 0xFF, b = c >> 16 & 0xFF, a = c >> 24;
    if (format == kFormat565) return (uint16_t)(r >> 3 | (g >> 2) << 5 | (b >> 3) << 11);
    if (format == kFormat5551)
        return (uint16_t)(r >> 3 | (g >> 3) << 5 | (b >> 3) << 10 | (a >> 7) << 15);
    return (uint16_t)(r >> 4 | (g >> 4) << 4 | (b >> 4) << 8 | (a >> 4) << 12);
}

static void* direct_texture(unsigned format) {
    if (format == kFormat8888) {
        uint32_t* t = golden_alloc(kTexels * 4);
        for (int i = 0; i < kTexels; ++i) t[i] = texel_colour(i % kSide, i / kSide);
        return t;
    }
    uint16_t* t = golden_alloc(kTexels * 2);
    for (int i = 0; i < kTexels; ++i) t[i] = pack16(format, texel_colour(i % kSide, i / kSide));
    return t;
}

// The index of texel (x, y): diagonal bands, so neighbouring indices sit next to each other.
static unsigned texel_index(int x, int y) {
    return (unsigned)(x + 2 * y);
}

// A palette entry: a hue walk, alpha falling with the index.
static uint32_t palette_colour(unsigned i) {
    uint32_t r = (i * 37) & 0xFF, g = (i * 91 + 64) & 0xFF, b = (255 - i * 13) & 0xFF;
    uint32_t a = 255 - (i & 15) * 12;
    return a << 24 | b << 16 | g << 8 | r;
}

// Indices of `bits` per texel, rows of 16 texels.
static void* index_texture(unsigned bits, unsigned (*index)(int x, int y)) {
    uint8_t* t = golden_alloc(kTexels * bits / 8);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            unsigned i = index(x, y), n = (unsigned)(y * kSide + x);
            if (bits == 4) {
                uint8_t* byte = &t[n / 2];
                *byte = (uint8_t)((n & 1) ? (*byte & 0x0F) | (i & 15) << 4
                                          : (*byte & 0xF0) | (i & 15));
            } else {
                for (unsigned k = 0; k < bits / 8; ++k)
                    t[n * (bits / 8) + k] = (uint8_t)(k == 0 ? i : 0);
            }
        }
    }
    return t;
}

static void* palette32(void) {
    uint32_t* p = golden_alloc(256 * 4 + 64);
    p = (uint32_t*)(((uint32_t)p + 63) & ~63u);
    for (unsigned i = 0; i < 256; ++i) p[i] = palette_colour(i);
    return p;
}

static void* palette16(unsigned format) {
    uint16_t* p = golden_alloc(512 * 2 + 64);
    p = (uint16_t*)(((uint32_t)p + 63) & ~63u);
    for (unsigned i = 0; i < 512; ++i) p[i] = pack16(format, palette_colour(i));
    return p;
}

// The GE's swizzled layout: the texture in tiles of 16 bytes by 8 rows, tile after tile.
static void* swizzle(const uint8_t* linear, unsigned row_bytes, unsigned rows) {
    uint8_t* out = golden_alloc(row_bytes * rows);
    unsigned tiles_per_row = row_bytes / 16, n = 0;
    for (unsigned tile_row = 0; tile_row < rows / 8; ++tile_row) {
        for (unsigned tile = 0; tile < tiles_per_row; ++tile) {
            for (unsigned line = 0; line < 8; ++line) {
                const uint8_t* from = linear + (tile_row * 8 + line) * row_bytes + tile * 16;
                for (unsigned k = 0; k < 16; ++k) out[n++] = from[k];
            }
        }
    }
    return out;
}

static uint16_t rgb565(unsigned r, unsigned g, unsigned b) {
    return (uint16_t)((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
}

// 4x4 blocks of 16x16 texels. Colour part: c0 and c1 change with the block; the indices run 0-3
// across each block row. DXT1 blocks in odd columns have c1 >= c0 (three colours and
// transparent black at index 3).
static void* dxt_texture(unsigned format) {
    unsigned block_bytes = format == 8 ? 8 : 16;
    uint8_t* t = golden_alloc(16 * block_bytes);
    for (unsigned by = 0; by < 4; ++by) {
        for (unsigned bx = 0; bx < 4; ++bx) {
            uint8_t* block = t + (by * 4 + bx) * block_bytes;
            uint8_t* colour = format == 8 ? block : block + 8;
            uint16_t c0 = rgb565(255 - bx * 60, 40 + by * 60, 80);
            uint16_t c1 = rgb565(20, 200 - by * 40, 100 + bx * 50);
            if (format == 8 && (bx & 1) && c1 < c0) {
                uint16_t swap = c0;
                c0 = c1;
                c1 = swap;
            }
            for (int i = 0; i < 4; ++i) colour[i] = 0xE4;  // indices 0, 1, 2, 3 across
            colour[4] = (uint8_t)c0;
            colour[5] = (uint8_t)(c0 >> 8);
            colour[6] = (uint8_t)c1;
            colour[7] = (uint8_t)(c1 >> 8);
            if (format == 9) {
                // Sixteen 4-bit alphas: falling down the block and with the block.
                for (unsigned row = 0; row < 4; ++row) {
                    unsigned a = 15 - row * 4 - (bx + by) / 2;
                    block[row * 2] = block[row * 2 + 1] = (uint8_t)(a | a << 4);
                }
            } else if (format == 10) {
                // Alphas between a0 and a1, eight steps (a1 < a0) but in the last block column
                // six and the fixed 0 and 255; the indices k count along the texels.
                block[6] = (uint8_t)(bx == 3 ? 40 : 255 - bx * 40);
                block[7] = (uint8_t)(bx == 3 ? 200 : by * 30);
                for (unsigned i = 0; i < 6; ++i) block[i] = 0;
                for (unsigned i = 0; i < 16; ++i) {
                    for (unsigned b = 0; b < 3; ++b) {
                        unsigned bit = 3 * i + b;
                        if ((i / 2) >> b & 1) block[bit / 8] |= (uint8_t)(1 << (bit % 8));
                    }
                }
            }
        }
    }
    if (format == 9 || format == 10) {
        // The colour part comes first in a DXT3 or DXT5 block, the alpha part second.
        for (unsigned b = 0; b < 16; ++b) {
            uint8_t* block = t + b * 16;
            for (int i = 0; i < 8; ++i) {
                uint8_t swap = block[i];
                block[i] = block[8 + i];
                block[8 + i] = swap;
            }
        }
    }
    return t;
}

static unsigned start_block_index(int x, int y) {
    return (unsigned)(x + y) & 15;
}

static int next_cell;

// A cell for the texture set up before it.
static void cell(void) {
    int x = (next_cell % 4) * 32, y = (next_cell / 4) * 32;
    ++next_cell;
    cmd(0x1E, 1);
    golden_rect_uv(x, y, x + 32, y + 32, 0, 0, kSide, kSide, 0xFFFFFFFF);
    cmd(0x1E, 0);
}

static void checkerboard(void) {
    for (int y = 0; y < kGoldenSize; y += 8) {
        for (int x = 0; x < kGoldenSize; x += 8) {
            golden_rect(x, y, x + 8, y + 8, ((x ^ y) & 8) ? 0xFF606060 : 0xFFA0A0A0);
        }
    }
}

int main(void) {
    golden_begin(kFormat8888, 0);
    checkerboard();
    cmd(0xC6, 0);           // point sampling
    cmd(0xC7, 0);           // repeat
    cmd(0xC9, 3 | 1 << 8);  // replace, with the texture's alpha
    cmd(0xC2, 0);
    cmd(0x21, 1);
    cmd(0xDF, 2 | 3 << 4);  // source alpha, one minus source alpha, add

    for (unsigned format = 0; format < 4; ++format) {
        golden_texture(direct_texture(format), format, 4, 4, kSide);
        cell();
    }

    golden_palette(palette32(), 256, 4);
    cmd(0xC5, 3 | 0xFF << 8);
    static const unsigned kIndexBits[4] = {4, 8, 16, 32};
    for (unsigned i = 0; i < 4; ++i) {
        golden_texture(index_texture(kIndexBits[i], texel_index), 4 + i, 4, 4, kSide);
        cell();
    }

    for (unsigned format = 8; format <= 10; ++format) {
        golden_texture(dxt_texture(format), format, 4, 4, kSide);
        cell();
    }
    cmd(0xC2, 1);
    golden_texture(swizzle(direct_texture(kFormat8888), kSide * 4, kSide), kFormat8888, 4, 4,
                   kSide);
    cell();
    cmd(0xC2, 0);

    golden_palette(palette16(kFormat565), 512, 2);
    cmd(0xC5, kFormat565 | 1 << 2 | 0xFF << 8);
    golden_texture(index_texture(8, texel_index), 5, 4, 4, kSide);
    cell();

    golden_palette(palette16(kFormat4444), 512, 2);
    cmd(0xC5, kFormat4444 | 0x0F << 8 | 1 << 16);
    golden_texture(index_texture(4, start_block_index), 4, 4, 4, kSide);
    cell();

    golden_palette(palette16(kFormat5551), 512, 2);
    cmd(0xC5, kFormat5551 | 0x3F << 8);
    cmd(0xC2, 1);
    golden_texture(swizzle(index_texture(8, texel_index), kSide, kSide), 5, 4, 4, kSide);
    cell();
    cmd(0xC2, 0);

    golden_texture(direct_texture(kFormat8888), 11, 4, 4, kSide);
    cell();
    cmd(0x21, 0);
    return golden_end();
}

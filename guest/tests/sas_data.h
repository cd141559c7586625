/* The sources and settings of the SAS guest program (sas_voices.c), shared with the host test
   that computes the same grains: hand-made VAG blocks with a loop, a PCM wave, and the voices'
   parameters. Plain C, read by both sides. */
#ifndef TESSARA_GUEST_SAS_DATA_H
#define TESSARA_GUEST_SAS_DATA_H

#include <stdint.h>

/* Five blocks: filter/shift, flags, 14 bytes of nibbles. Block 1 starts the loop, block 3 ends
   it, block 4 is the end marker. */
static const uint8_t kSasVag[5 * 16] = {
    0x02, 0x00, 0x12, 0x34, 0x56, 0x7F, 0xED, 0xCB, 0xA9, 0x87, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB,
    0x18, 0x04, 0x77, 0x77, 0x11, 0x00, 0xFF, 0xEE, 0x99, 0x88, 0x10, 0x32, 0x54, 0x76, 0x0F, 0xF0,
    0x29, 0x00, 0x88, 0x11, 0x7E, 0xD2, 0x3C, 0xB4, 0x5A, 0x96, 0x78, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B,
    0x3A, 0x01, 0x01, 0x10, 0xEF, 0xFE, 0x70, 0x07, 0x8F, 0xF8, 0x24, 0x42, 0x6B, 0xB6, 0x9C, 0xC9,
    0x4B, 0x07, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77,
};

enum {
    kSasPcmSamples = 64,
    kSasPcmLoop = 16,
    kSasGrain = 256,
    kSasGrains = 8,
    kSasKeyOffGrain = 4,
};

/* A triangle wave: up in 32 steps of 1500, down again. */
static inline int16_t sas_pcm_sample(int i) {
    int up = i < 32 ? i : 63 - i;
    return (int16_t)(up * 1500 - 24000);
}

/* FNV-1a over the bytes of a grain. */
static inline uint32_t sas_checksum(const void* data, unsigned bytes) {
    const uint8_t* p = (const uint8_t*)data;
    uint32_t hash = 2166136261u;
    for (unsigned i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 16777619u;
    return hash;
}

#endif

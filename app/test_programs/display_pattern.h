#pragma once
// The pattern of the display pattern program, shared by the guest program and the host tests.

#include <stdint.h>

enum {
    kPatternWidth = 480,
    kPatternHeight = 272,
    kPatternPhases = 6,
    kPatternVblanksPerPhase = 4,
};

typedef struct {
    int format;  // 0 565, 1 5551, 2 4444, 3 8888
    uint32_t address;
    uint32_t buffer_width;
} PatternPhase;

// The last phase starts 100 rows before the end of main memory, so most of it lies outside.
static const PatternPhase kPatternPhaseTable[kPatternPhases] = {
    {0, 0x04000000u, 512},
    {1, 0x04000000u, 512},
    {2, 0x04000000u, 512},
    {3, 0x04000000u, 512},
    {3, 0x04000000u, 600},
    {0, 0x0C000000u - 480u * 2u * 100u, 480},
};

static inline uint32_t pattern_value(int x, int y, int phase) {
    uint32_t h = (uint32_t)x * 0x9E3779B1u ^ (uint32_t)y * 0x85EBCA77u ^ (uint32_t)phase * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

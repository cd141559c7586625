// The interpreter benchmark's guest workload: a sort, a CRC and a small matrix multiply, sized so
// that one run executes some hundred million guest instructions. main prints a checksum of all
// results, so the work cannot be optimised away and the run can be checked.

#include "guest/runtime/guest.h"

// kCrcRounds must not exceed kCrcBytes, since crc_work uses the round number as an index into
// g_bytes.
enum { kSortCount = 4096, kSortRounds = 36, kCrcBytes = 65536, kCrcRounds = 18, kMatrix = 24,
       kMatrixRounds = 120 };

static uint32_t g_seed;
// A linear congruential step that wraps at 32 bits. The three work functions draw from this one
// sequence, so changing how many values one takes changes the input of those after it.
static uint32_t next_random(void) {
    g_seed = g_seed * 1664525u + 1013904223u;
    return g_seed;
}

static int32_t g_values[kSortCount];

// Sorts v[lo..hi], both ends included. The pivot is copied because swaps may move it. After
// partitioning, lo..j holds values no greater than the pivot and i..hi values no smaller.
static void quick_sort(int32_t* v, int lo, int hi) {
    while (lo < hi) {
        int32_t pivot = v[(lo + hi) / 2];
        int i = lo, j = hi;
        while (i <= j) {
            while (v[i] < pivot) ++i;
            while (v[j] > pivot) --j;
            // Equality must count too: when i and j meet on the pivot, the self-swap steps both
            // past it and ends the loop.
            if (i <= j) {
                int32_t t = v[i];
                v[i] = v[j];
                v[j] = t;
                ++i;
                --j;
            }
        }
        // Recurse into the smaller half so the stack stays shallow.
        if (j - lo < hi - i) {
            quick_sort(v, lo, j);
            lo = i;
        } else {
            quick_sort(v, i, hi);
            hi = j;
        }
    }
}

static uint32_t sort_work(void) {
    uint32_t sum = 0;
    for (int round = 0; round < kSortRounds; ++round) {
        for (int i = 0; i < kSortCount; ++i) g_values[i] = (int32_t)next_random();
        quick_sort(g_values, 0, kSortCount - 1);
        // The weight i + 1 makes the sum depend on element order, and unsigned arithmetic lets it
        // wrap.
        for (int i = 0; i < kSortCount; i += 97) sum += (uint32_t)g_values[i] * (uint32_t)(i + 1);
    }
    return sum;
}

static uint8_t g_bytes[kCrcBytes];

static uint32_t crc32_bitwise(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, which applies the
        // polynomial without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

static uint32_t crc_work(void) {
    for (int i = 0; i < kCrcBytes; ++i) g_bytes[i] = (uint8_t)(next_random() >> 24);
    uint32_t sum = 0;
    for (int round = 0; round < kCrcRounds; ++round) {
        // Changing one byte makes the rounds differ. With unchanged data, 18 equal CRCs would XOR
        // to 0.
        g_bytes[round] ^= 0x5A;
        sum ^= crc32_bitwise(g_bytes, kCrcBytes);
    }
    return sum;
}

static float g_a[kMatrix][kMatrix], g_b[kMatrix][kMatrix], g_c[kMatrix][kMatrix];

static uint32_t matrix_work(void) {
    for (int i = 0; i < kMatrix; ++i) {
        for (int j = 0; j < kMatrix; ++j) {
            g_a[i][j] = (float)(int32_t)(next_random() >> 24) * 0.01f;
            g_b[i][j] = (float)(int32_t)(next_random() >> 25) * 0.02f - 1.0f;
        }
    }
    float trace = 0.0f;
    for (int round = 0; round < kMatrixRounds; ++round) {
        for (int i = 0; i < kMatrix; ++i) {
            for (int j = 0; j < kMatrix; ++j) {
                float sum = 0.0f;
                for (int k = 0; k < kMatrix; ++k) sum += g_a[i][k] * g_b[k][j];
                g_c[i][j] = sum;
            }
        }
        for (int i = 0; i < kMatrix; ++i) trace += g_c[i][i];
        g_a[round % kMatrix][0] += 0.5f;
    }
    // The cast goes through int32_t because converting a negative float straight to unsigned is
    // undefined in C.
    return (uint32_t)(int32_t)trace;
}

int main(void) {
    g_seed = 12345;
    uint32_t result = sort_work();
    result = result * 31 + crc_work();
    result = result * 31 + matrix_work();
    printf("%08x\n", (unsigned)result);
    return 0;
}

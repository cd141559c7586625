// The Allegrex's own instructions through guest/runtime/allegrex.h, on values at the edges.

#include "guest/runtime/guest.h"

// Runs each table value v through the helpers with a second value w from the same table and prints
// the results in table order, so adding or moving an entry changes both the pairs and the output.
static const uint32_t kValues[] = {0,          1,          0x80000000, 0xFFFFFFFF, 0x7FFFFFFF,
                                   0x12345678, 0x000000FF, 0x0000FF80, 0xF0F00F0F, 0x00010000};

int main(void) {
    for (size_t i = 0; i < sizeof kValues / sizeof kValues[0]; ++i) {
        uint32_t v = kValues[i];
        // The index wraps at the end: with ten entries, i = 7 takes entry 0.
        uint32_t w = kValues[(i + 3) % (sizeof kValues / sizeof kValues[0])];
        printf("%08X: min %d max %d clz %u clo %u rotr7 %08X rotrv %08X\n", v,
               allegrex_min((int32_t)v, (int32_t)w), allegrex_max((int32_t)v, (int32_t)w),
               allegrex_clz(v), allegrex_clo(v), allegrex_rotr(v, 7), allegrex_rotrv(v, w));
        printf("  ext %08X %08X ins %08X %08X wsbh %08X wsbw %08X\n", allegrex_ext(v, 4, 8),
               allegrex_ext(v, 0, 32), allegrex_ins(w, v, 8, 12), allegrex_ins(w, v, 31, 1),
               allegrex_wsbh(v), allegrex_wsbw(v));
        printf("  seb %d seh %d bitrev %08X\n", allegrex_seb(v), allegrex_seh(v),
               allegrex_bitrev(v));
        // w is widened before the shift because shifting a 32-bit value by 32 is undefined. At i =
        // 0 this gives FFFFFFFF00000000, negative for the signed calls and large for the unsigned
        // ones.
        int64_t acc = (int64_t)(((uint64_t)w << 32) | v);
        printf("  madd %llX maddu %llX msub %llX msubu %llX\n",
               (unsigned long long)allegrex_madd(acc, (int32_t)v, (int32_t)w),
               (unsigned long long)allegrex_maddu((uint64_t)acc, v, w),
               (unsigned long long)allegrex_msub(acc, (int32_t)v, (int32_t)w),
               (unsigned long long)allegrex_msubu((uint64_t)acc, v, w));
    }
    return 0;
}

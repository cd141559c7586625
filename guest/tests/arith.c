// Integer arithmetic whose results a native build prints the same way: 32-bit and 64-bit
// multiply, divide and shift, over values at the edges of their ranges.

#include "guest/runtime/guest.h"

// Pairs every entry of a table with every entry of the same table, 100 lines for 32 bits and then
// 81 for 64, and leaves a quotient or remainder out of a line where C does not define it.
static const int32_t kSigned[] = {0, 1, -1, 7, -7, 100, 0x7FFFFFFF, -0x7FFFFFFF - 1, 12345, -98765};
static const long long kWide[] = {0, 1, -1, 1000000007, -3, 0x7FFFFFFFFFFFFFFFll,
                                -0x7FFFFFFFFFFFFFFFll - 1, 0x123456789ABCDEFll, -0xFEDCBA987ll};

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

int main(void) {
    for (size_t i = 0; i < COUNT(kSigned); ++i) {
        for (size_t j = 0; j < COUNT(kSigned); ++j) {
            int32_t a = kSigned[i], b = kSigned[j];
            uint32_t ua = (uint32_t)a, ub = (uint32_t)b;
            // Unsigned multiplication wraps where signed overflow would be undefined: 0x7FFFFFFF
            // squared gives 1.
            printf("%d %d: mul %d mulu %u", a, b, (int32_t)(ua * ub), ua * ub);
            // The smallest value divided by -1 does not fit in 32 bits, so that pair prints only
            // the unsigned results.
            if (b != 0 && !(a == -0x7FFFFFFF - 1 && b == -1)) printf(" div %d mod %d", a / b, a % b);
            if (b != 0) printf(" divu %u modu %u", ua / ub, ua % ub);
            // The mask keeps the count below 32, as C requires: 100 shifts by 4 and -7 by 25.
            printf(" sra %d srl %u sll %u\n", a >> (b & 31), ua >> (ub & 31), ua << (ub & 31));
        }
    }
    for (size_t i = 0; i < COUNT(kWide); ++i) {
        for (size_t j = 0; j < COUNT(kWide); ++j) {
            long long a = kWide[i], b = kWide[j];
            unsigned long long ua = (unsigned long long)a, ub = (unsigned long long)b;
            printf("%lld %lld: mul %lld", a, b, (long long)(ua * ub));
            if (b != 0 && !(a == -0x7FFFFFFFFFFFFFFFll - 1 && b == -1)) {
                printf(" div %lld mod %lld", a / b, a % b);
            }
            if (b != 0) printf(" divu %llu modu %llu", ua / ub, ua % ub);
            // A 64-bit shift takes six bits of the count, so -3 shifts by 61.
            printf(" shr %llu\n", ua >> (ub & 63));
        }
    }
    return 0;
}

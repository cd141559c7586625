// A guest program for the interpreter's differential test: the same C built natively and as a
// guest module must print exactly the same lines. It covers integer and float maths, sorting,
// strings, bit tricks, 64-bit arithmetic, switch tables, recursion and function pointers.

#include "guest/runtime/guest.h"

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

// Both sorting and bit_tricks draw from this state: sorting takes the first 200 values and
// bit_tricks the next 64, so changing the order or number of draws changes what they print. It
// must not be zero, because the shifts and XORs would then give zero for ever.
static uint32_t g_seed = 2024;
static uint32_t next_random(void) {
    g_seed ^= g_seed << 13;
    g_seed ^= g_seed >> 17;
    g_seed ^= g_seed << 5;
    return g_seed;
}

static void integer_maths(void) {
    static const int32_t values[] = {0, 1, -1, 3, -3, 77, -1000, 0x7FFFFFFF, -0x7FFFFFFF - 1, 65536};
    uint32_t hash = 0;
    for (size_t i = 0; i < COUNT(values); ++i) {
        for (size_t j = 0; j < COUNT(values); ++j) {
            int32_t a = values[i], b = values[j];
            // The unsigned copies make products and left shifts wrap modulo 2^32; signed overflow
            // is undefined in C and could differ between the two builds.
            uint32_t ua = (uint32_t)a, ub = (uint32_t)b;
            hash = hash * 33 + ua * ub;
            // The lowest int32_t divided by -1 is 2147483648, which does not fit, so that pair
            // skips signed division just as a zero divisor does.
            if (b != 0 && !(a == -0x7FFFFFFF - 1 && b == -1)) hash = hash * 33 + (uint32_t)(a / b) + (uint32_t)(a % b);
            if (b != 0) hash = hash * 33 + ua / ub + ua % ub;
            // Masking keeps the shift count in 0..31, since shifting by 32 or more is undefined.
            // For b = 77 the count is 13, for b = -1 it is 31.
            hash = hash * 33 + (uint32_t)(a >> (ub & 31)) + (ua >> (ub & 31)) + (ua << (ub & 31));
            // Signed and unsigned order part when the signs differ: a = -1, b = 1 adds 1, while a
            // = 1, b = -1 adds 2.
            hash = hash * 33 + (uint32_t)(a < b) + (uint32_t)(ua < ub) * 2;
        }
    }
    printf("integer hash %08x\n", (unsigned)hash);
}

static void wide_maths(void) {
    static const int64_t values[] = {0, 1, -1, 1000000007, -5, 0x123456789ABCDEFll, -0x7FFFFFFFFFFFll, 0x7FFFFFFFFFFFFFFFll};
    for (size_t i = 0; i < COUNT(values); ++i) {
        for (size_t j = 0; j < COUNT(values); ++j) {
            int64_t a = values[i], b = values[j];
            uint64_t ua = (uint64_t)a, ub = (uint64_t)b;
            printf("%lld %lld: %llx", (long long)a, (long long)b, (unsigned long long)(ua * ub));
            if (b != 0 && !(a == -0x7FFFFFFFFFFFFFFFll - 1 && b == -1)) printf(" %lld %lld", (long long)(a / b), (long long)(a % b));
            if (b != 0) printf(" %llu", (unsigned long long)(ua / ub));
            printf(" %llx\n", (unsigned long long)((ua >> (ub & 63)) ^ (ua << (ub & 63))));
        }
    }
}

static void float_maths(void) {
    float x = 0.75f, sum = 0.0f, product = 1.0f;
    for (int i = 1; i <= 40; ++i) {
        sum += x / (float)i;
        product *= 1.0f + x / 64.0f;
        x = x * 1.25f - (float)(i % 3) * 0.5f;
        if (x > 8.0f) x -= 7.5f;
        if (x < -8.0f) x = -x * 0.25f;
    }
    int32_t truncated = (int32_t)(sum * 1000.0f);
    int32_t negative = (int32_t)(-product * 100.0f);
    uint32_t bits_sum;
    uint32_t bits_product;
    // Printing the raw bits exposes a difference in the last place that rounded decimals could
    // hide.
    __builtin_memcpy(&bits_sum, &sum, 4);
    __builtin_memcpy(&bits_product, &product, 4);
    printf("float %08x %08x %d %d %d\n", (unsigned)bits_sum, (unsigned)bits_product, (int)truncated,
           (int)negative, (int)(sum < product) + (int)(sum == sum) * 2);
}

// Subtracting two comparison results gives -1, 0 or 1 without overflow, which x - y could not
// promise for values far apart.
static int compare_ints(const void* a, const void* b) {
    int32_t x = *(const int32_t*)a, y = *(const int32_t*)b;
    return (x > y) - (x < y);
}

static void insertion_sort(int32_t* v, size_t n, int (*compare)(const void*, const void*)) {
    for (size_t i = 1; i < n; ++i) {
        int32_t key = v[i];
        size_t j = i;
        // Testing j first keeps v[j - 1] in range, and the strict > leaves equal elements in their
        // order. For {3, 1, 2}, key 1 moves 3 right, then key 2 moves 3 right again.
        while (j > 0 && compare(&v[j - 1], &key) > 0) {
            v[j] = v[j - 1];
            --j;
        }
        v[j] = key;
    }
}

static void sorting(void) {
    int32_t values[200];
    for (size_t i = 0; i < COUNT(values); ++i) values[i] = (int32_t)(next_random() % 2001) - 1000;
    insertion_sort(values, COUNT(values), compare_ints);
    uint32_t hash = 0;
    int ordered = 1;
    for (size_t i = 0; i < COUNT(values); ++i) {
        hash = hash * 31 + (uint32_t)values[i];
        if (i > 0 && values[i - 1] > values[i]) ordered = 0;
    }
    printf("sorted %d first %d last %d hash %08x\n", ordered, (int)values[0], (int)values[199], (unsigned)hash);
}

static size_t string_length(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

static void strings(void) {
    const char* words[] = {"interpreter", "allegrex", "delay slot", "", "likely", "PSP"};
    char joined[96];
    size_t used = 0;
    for (size_t i = 0; i < COUNT(words); ++i) {
        // The + 1 holds back one byte, so the terminator fits even if the words fill the buffer.
        for (size_t k = 0; words[i][k] && used + 1 < sizeof joined; ++k) {
            char c = words[i][k];
            joined[used++] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
        }
        if (used + 1 < sizeof joined) joined[used++] = '/';
    }
    joined[used] = 0;
    // Reverse in place, unaligned byte work across word boundaries.
    for (size_t i = 0, j = used - 1; i < j; ++i, --j) {
        char t = joined[i];
        joined[i] = joined[j];
        joined[j] = t;
    }
    printf("%s %u\n", joined, (unsigned)string_length(joined));
}

static void bit_tricks(void) {
    uint32_t hash = 0;
    for (int i = 0; i < 64; ++i) {
        uint32_t v = next_random();
        // Counts set bits by adding them up in pairs, nibbles, then bytes. For v = 0xFF the steps
        // give 0xAA, 0x44 and 0x08, and the multiplication gathers the byte counts in the top
        // byte: 8.
        uint32_t pop = v - ((v >> 1) & 0x55555555u);
        pop = (pop & 0x33333333u) + ((pop >> 2) & 0x33333333u);
        pop = (((pop + (pop >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
        uint32_t lowest = v & (0u - v);
        uint32_t rotated = (v >> 7) | (v << 25);
        uint32_t swapped = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
        int leading = 0;
        // For v = 0 the mask itself shifts out to zero, which ends the loop with a count of 32.
        for (uint32_t m = 0x80000000u; m && !(v & m); m >>= 1) ++leading;
        hash = hash * 131 + pop + lowest + rotated + swapped + (uint32_t)leading;
        hash ^= (uint32_t)(int32_t)(int8_t)v + (uint32_t)(int32_t)(int16_t)(v >> 8);
    }
    printf("bits %08x\n", (unsigned)hash);
}

static const char* classify(uint32_t n) {
    switch (n % 11) {
    case 0: return "zero";
    case 1: return "one";
    case 2: return "two";
    case 3: return "three";
    case 4: return "four";
    case 5: return "five";
    case 6: return "six";
    case 7: return "seven";
    case 8: return "eight";
    case 9: return "nine";
    default: return "ten";
    }
}

static void switch_tables(void) {
    uint32_t length = 0;
    // Since 7 and 11 share no factor, the argument jumps through the remainders out of order: 3,
    // 10, 6 and so on.
    for (uint32_t i = 0; i < 100; ++i) length += (uint32_t)string_length(classify(i * 7 + 3));
    printf("switch %u %s %s\n", (unsigned)length, classify(21), classify(10));
}

static uint32_t fibonacci(uint32_t n) { return n < 2 ? n : fibonacci(n - 1) + fibonacci(n - 2); }

static uint32_t ackermann(uint32_t m, uint32_t n) {
    if (m == 0) return n + 1;
    if (n == 0) return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

static void recursion(void) { printf("recursion %u %u\n", (unsigned)fibonacci(20), (unsigned)ackermann(2, 3)); }

typedef uint32_t (*operation)(uint32_t, uint32_t);
static uint32_t op_add(uint32_t a, uint32_t b) { return a + b; }
static uint32_t op_xor(uint32_t a, uint32_t b) { return a ^ b; }
static uint32_t op_mul(uint32_t a, uint32_t b) { return a * b + 1; }
static uint32_t op_sub(uint32_t a, uint32_t b) { return a - b; }

static void function_pointers(void) {
    static const operation table[] = {op_add, op_xor, op_mul, op_sub};
    uint32_t acc = 1;
    // The low two bits of acc ^ i pick one of the four entries, so each result steers the next
    // call. With acc = 1, i = 0 picks op_xor and leaves 1, then i = 1 picks op_add.
    for (uint32_t i = 0; i < 100; ++i) acc = table[(acc ^ i) & 3](acc, i * 2654435761u);
    printf("pointers %08x\n", (unsigned)acc);
}

int main(void) {
    integer_maths();
    wide_maths();
    float_maths();
    sorting();
    strings();
    bit_tricks();
    switch_tables();
    recursion();
    function_pointers();
    return 0;
}

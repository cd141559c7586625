// The memory and string functions that guest code and the compiler's own calls need.
// Built with -fno-builtin so the loops are not turned back into calls of themselves.

#include <stddef.h>
#include <stdint.h>

void* memcpy(void* restrict destination, const void* restrict source, size_t n) {
    unsigned char* d = (unsigned char*)destination;
    const unsigned char* s = (const unsigned char*)source;
    // The OR has a low bit set if either address does, so one test covers both. Word access to an
    // unaligned address faults on MIPS; 0x1000 and 0x1002 give 2 and go byte by byte. With n = 10,
    // aligned buffers copy two words, then two bytes.
    if ((((uintptr_t)d | (uintptr_t)s) & 3) == 0) {
        for (; n >= 4; n -= 4, d += 4, s += 4) *(uint32_t*)d = *(const uint32_t*)s;
    }
    while (n--) *d++ = *s++;
    return destination;
}

void* memmove(void* destination, const void* source, size_t n) {
    unsigned char* d = (unsigned char*)destination;
    const unsigned char* s = (const unsigned char*)source;
    if (d == s || n == 0) return destination;
    // Copying forward is right unless the destination starts inside the source. With s = 100, d =
    // 104 and n = 8, it would overwrite bytes 104 to 107 before reading them, so that case runs
    // from the end.
    if (d < s || d >= s + n) {
        while (n--) *d++ = *s++;
    } else {
        d += n;
        s += n;
        while (n--) *--d = *--s;
    }
    return destination;
}

void* memset(void* destination, int value, size_t n) {
    unsigned char* d = (unsigned char*)destination;
    unsigned char byte = (unsigned char)value;
    while (n && ((uintptr_t)d & 3)) {
        *d++ = byte;
        --n;
    }
    // Repeats the byte in all four lanes: 0xAB becomes 0xABABABAB.
    uint32_t word = byte * 0x01010101u;
    for (; n >= 4; n -= 4, d += 4) *(uint32_t*)d = word;
    while (n--) *d++ = byte;
    return destination;
}

int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    for (size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Bytes compare as unsigned, so 0x80 sorts after 'a'. A prefix sorts first: "ab" against "abc"
// stops at 0 against 'c' and gives -1.
int strcmp(const char* a, const char* b) {
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    while (*x && *x == *y) {
        ++x;
        ++y;
    }
    return *x == *y ? 0 : (*x < *y ? -1 : 1);
}

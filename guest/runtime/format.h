#pragma once
// printf-style formatting shared by the guest runtime and the native shim, so a guest program
// and its native build print the same text.
//
// Conversions: %d %i %u %x %X %o %s %c %p %f %%, with the flags - 0 + space #, a width and a
// precision (numbers or *), and the length modifiers hh h l ll z. %f is exact for every value
// whose fraction needs at most 60 bits below the point, which covers all floats down to
// 2^-36; the digits of smaller fractions are rounded from their top 60 bits. %f takes at most
// 9 fractional digits.

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*tessara_sink)(void* context, const char* text, size_t length);

// Returns the number of characters produced.
int tessara_vformat(tessara_sink sink, void* context, const char* format, va_list args);
// Like vsnprintf: writes at most size - 1 characters and a zero byte, returns the full length.
int tessara_vsnprintf(char* out, size_t size, const char* format, va_list args);
int tessara_snprintf(char* out, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

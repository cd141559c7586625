#pragma once
// The one header of a guest program: the system functions, the Allegrex helpers and the runtime's
// printf and string functions. The same C file also builds natively (see native/), where the
// output functions print to the host's standard output and system functions are not available.

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "guest/runtime/allegrex.h"
#include "guest/runtime/format.h"
#include "guest/runtime/imports.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__mips__)

#include "guest/runtime/psp.h"

// printf and puts write to standard output (sceIoWrite on handle 1); kprintf formats and hands
// the text to sceKernelPrintf.
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int vprintf(const char* format, va_list args);
int kprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int puts(const char* text);
int putchar(int c);
#define snprintf tessara_snprintf
#define vsnprintf tessara_vsnprintf

void* memcpy(void* destination, const void* source, size_t n);
void* memmove(void* destination, const void* source, size_t n);
void* memset(void* destination, int value, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);
int strcmp(const char* a, const char* b);

#else

#include <string.h>

int tessara_native_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int tessara_native_vprintf(const char* format, va_list args);
int tessara_native_puts(const char* text);
int tessara_native_putchar(int c);
#define printf tessara_native_printf
#define vprintf tessara_native_vprintf
#define kprintf tessara_native_printf
#define puts tessara_native_puts
#define putchar tessara_native_putchar
#define snprintf tessara_snprintf
#define vsnprintf tessara_vsnprintf

#endif

#ifdef __cplusplus
}
#endif

// The output functions of a guest program built natively: the runtime's own formatter, printed
// to the host's standard output, so both builds produce the same text.

#include <stdio.h>

#include "guest/runtime/guest.h"

static void to_stdout(void* context, const char* text, size_t length) {
    (void)context;
    fwrite(text, 1, length, stdout);
}

int tessara_native_vprintf(const char* format, va_list args) {
    return tessara_vformat(to_stdout, NULL, format, args);
}

int tessara_native_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = tessara_native_vprintf(format, args);
    va_end(args);
    return n;
}

int tessara_native_puts(const char* text) { return tessara_native_printf("%s\n", text); }

int tessara_native_putchar(int c) { return fputc(c, stdout); }

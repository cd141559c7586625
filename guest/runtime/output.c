// Standard output of a guest program: text is gathered in a buffer and written with sceIoWrite
// on handle 1 when the buffer fills, at each newline and at the end of each call.

#include "guest/runtime/guest.h"

enum { kBufferSize = 256 };

typedef struct {
    char data[kBufferSize];
    size_t used;
} Pending;

static void flush(Pending* p) {
    if (p->used) sceIoWrite(kPspStdout, p->data, p->used);
    p->used = 0;
}

static void to_stdout(void* context, const char* text, size_t length) {
    Pending* p = (Pending*)context;
    for (size_t i = 0; i < length; ++i) {
        p->data[p->used++] = text[i];
        if (p->used == kBufferSize || text[i] == '\n') flush(p);
    }
}

int vprintf(const char* format, va_list args) {
    Pending p;
    p.used = 0;
    int n = tessara_vformat(to_stdout, &p, format, args);
    flush(&p);
    return n;
}

int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vprintf(format, args);
    va_end(args);
    return n;
}

int puts(const char* text) { return printf("%s\n", text); }

int putchar(int c) {
    char ch = (char)c;
    sceIoWrite(kPspStdout, &ch, 1);
    return (unsigned char)ch;
}

// sceKernelPrintf takes one finished line of at most 1024 characters.
int kprintf(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = tessara_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    sceKernelPrintf(text);
    return n;
}

#pragma once
// Writing display lists word by word.

#include <stdint.h>

enum {
    kGeCommandJump = 0x08,
    kGeCommandCall = 0x0A,
    kGeCommandReturn = 0x0B,
    kGeCommandEnd = 0x0C,
    kGeCommandSignal = 0x0E,
    kGeCommandFinish = 0x0F,
    kGeCommandBase = 0x10,
    kGeSignalHandler = 0x01,
    kGeSignalJump = 0x10,
    kGeSignalCall = 0x11,
    kGeSignalReturn = 0x12,
    kGeNotDone = 3,
};

typedef struct {
    uint32_t* at;
} GeWriter;

static inline uint32_t* ge_put(GeWriter* w, unsigned command, unsigned parameter) {
    uint32_t* word = w->at++;
    *word = command << 24 | (parameter & 0xFFFFFF);
    return word;
}

// Float parameters are the top 24 bits of the float.
static inline uint32_t* ge_put_float(GeWriter* w, unsigned command, float value) {
    union {
        float f;
        uint32_t u;
    } bits = {value};
    return ge_put(w, command, bits.u >> 8);
}

static inline uint32_t ge_address(const void* target) {
    return (uint32_t)target & 0x0FFFFFFF;
}

// Jumps and calls take address bits 24-27 from the base.
static inline void ge_base(GeWriter* w, const void* target) {
    ge_put(w, kGeCommandBase, (ge_address(target) >> 8) & 0x0F0000);
}

static inline void ge_jump(GeWriter* w, unsigned command, const void* target) {
    ge_put(w, command, ge_address(target) & 0xFFFFFC);
}

// A jump or call written before its target is known.
static inline void ge_patch(uint32_t* word, const void* target) {
    *word = (*word & 0xFF000000u) | (ge_address(target) & 0xFFFFFC);
}

// Signal then end: the signal function sees `id`.
static inline void ge_mark(GeWriter* w, unsigned id) {
    ge_put(w, kGeCommandSignal, kGeSignalHandler << 16 | (id & 0xFFFF));
    ge_put(w, kGeCommandEnd, 0);
}

// Signal with a jump, call or return behaviour to `target`, then end.
static inline void ge_signal_to(GeWriter* w, unsigned behaviour, const void* target) {
    ge_put(w, kGeCommandSignal, behaviour << 16 | ge_address(target) >> 16);
    ge_put(w, kGeCommandEnd, ge_address(target) & 0xFFFF);
}

static inline void ge_finish(GeWriter* w, unsigned parameter) {
    ge_put(w, kGeCommandFinish, parameter);
    ge_put(w, kGeCommandEnd, 0);
}

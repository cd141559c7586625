#pragma once
// The interface through which the GE hands its drawing to a renderer other than the software
// rasteriser (the GPU renderer). Operations in the order the renderer's slots expect them.

#include <cstdint>

#include "gpu/draw_state.h"

namespace psp {

class GeBackend {
public:
    virtual ~GeBackend() = default;
    // Start of every list run, and again after a signal callback returns.
    virtual void begin_list() = 0;
    // End of a list run, and before signal and finish callbacks.
    virtual void flush() = 0;
    // Right after every flush: what was drawn becomes visible in guest video memory.
    virtual void sync_vram() = 0;
    // `vertices` points at `count` ScreenVertex records; each one's first 44 bytes count.
    virtual void draw_triangles(const DrawState& state, const ScreenVertex* vertices,
                                uint32_t count) = 0;
    virtual void draw_lines(const DrawState& state, const ScreenVertex* vertices,
                            uint32_t count) = 0;
    virtual void draw_points(const DrawState& state, const ScreenVertex* vertices,
                             uint32_t count) = 0;
    // After the GE's own memory copy of a block transfer.
    virtual void block_transfer(uint32_t source, uint32_t source_width, uint32_t source_x,
                                uint32_t source_y, uint32_t destination,
                                uint32_t destination_width, uint32_t destination_x,
                                uint32_t destination_y, uint32_t width, uint32_t height,
                                uint32_t bytes_per_pixel) = 0;
    // Guest code or a decoder wrote guest memory behind the GE's back.
    virtual void memory_written(uint32_t address, uint32_t size) = 0;
};

}  // namespace psp

#pragma once
// The demo's 3D panel, drawn by the GE through one display list per frame: a clear, a floor
// with a palette texture, a lit cube with a 32-bit texture, and a translucent quad, depth-tested
// and fogged.

#include <stdint.h>

// The panel's rectangle in the frame buffer (inclusive).
enum {
    kPanelLeft = 48,
    kPanelTop = 72,
    kPanelRight = 431,
    kPanelBottom = 255,
    kSceneTextureSize = 64,
};

// Builds the vertex arrays and the floor's texture and palette, and sets the callback whose
// finish function counts the finished frames; returns the callback id.
int scene_init(void);
// The cube's 32-bit texture, rewritten by the caller every frame.
uint32_t* scene_texture(void);
// Queues the frame's list for frame buffer `frame_buffer` (a video memory address) at time t;
// the list has run when this returns. Returns the list id.
int scene_draw(uint32_t frame_buffer, int t);
// Frames whose list reached its finish command.
unsigned scene_frames_finished(void);

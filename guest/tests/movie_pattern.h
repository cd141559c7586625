#pragma once
// The pictures of the generated test movie, shared by the guest program that plays it and the
// host tools and tests: the top half shows the frame number as eight black or white cells
// (most significant bit first), the bottom half four colour bars that never change.

#include <stdint.h>

enum {
    kMovieWidth = 480,
    kMovieHeight = 272,
    kMovieFrames = 60,
    kMovieBits = 8,
    kMovieCellWidth = kMovieWidth / kMovieBits,
    kMovieCodeRows = kMovieHeight / 2,
    kMovieBarWidth = kMovieWidth / 4,
};

// Studio-range Y, U, V of the bars: red, green, blue, white.
static const uint8_t kMovieBars[4][3] = {
    {81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};

static inline uint8_t movie_luma(int frame, int x, int y) {
    if (y < kMovieCodeRows)
        return ((frame >> (kMovieBits - 1 - x / kMovieCellWidth)) & 1) ? 235 : 16;
    return kMovieBars[x / kMovieBarWidth][0];
}

// Chroma of the 2x2 block whose top-left pixel is (x, y); plane 1 is U, 2 is V.
static inline uint8_t movie_chroma(int plane, int x, int y) {
    return y < kMovieCodeRows ? 128 : kMovieBars[x / kMovieBarWidth][plane];
}

// The frame number that a picture of 32-bit pixels (red in the low byte) shows, read from the
// centre of each cell; `stride` is in pixels.
static inline int movie_frame_of(const uint32_t* pixels, int stride) {
    int frame = 0;
    for (int bit = 0; bit < kMovieBits; ++bit) {
        const uint32_t pixel =
            pixels[(kMovieCodeRows / 2) * stride + bit * kMovieCellWidth + kMovieCellWidth / 2];
        frame = frame * 2 + ((pixel & 0xFF) > 128 ? 1 : 0);
    }
    return frame;
}

// The demo disc: a moving plasma drawn straight into the frame buffer, a 3D panel drawn over it by
// the GE through a display list, and the program's name on top, one picture per vertical blank.

#include "guest/demo/scene.h"
#include "guest/runtime/guest.h"

// A frame buffer row is 512 pixels long in memory but 480 are shown, so row addresses step by
// kRowWidth and loops stop at kWidth.
enum {
    kWidth = 480,
    kHeight = 272,
    kRowWidth = 512,
    kScale = 4,
    kGlyphWidth = 5,
    kGlyphHeight = 7,
};

static uint32_t* const kFrameBuffer = (uint32_t*)0x04000000;

static int8_t wave[256];
static uint32_t palette[256];

// Rows of 5-pixel glyphs, bit 4 on the left.
typedef struct {
    char c;
    uint8_t rows[kGlyphHeight];
} Glyph;

// Just the letters of the title; a new character in the text needs a row here or it shows as a
// gap.
static const Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
};

static const uint8_t* glyph_rows(char c) {
    for (size_t i = 0; i < sizeof kFont / sizeof kFont[0]; ++i) {
        if (kFont[i].c == c) return kFont[i].rows;
    }
    return 0;
}

// Red goes into the low byte and alpha is full. Channels must be 0 to 255, as a larger or negative
// value would spill into its neighbours.
static uint32_t rgb(int r, int g, int b) {
    return 0xFF000000u | (uint32_t)(b << 16) | (uint32_t)(g << 8) | (uint32_t)r;
}

// A parabola per half period stands in for the sine: smooth enough for a plasma.
static void make_tables(void) {
    for (int i = 0; i < 256; ++i) {
        // x runs from -64 to 63, so v is 0 at the start of each half, 127 in its middle, and wave
        // stays within -127 to 127. The palette loop reads wave, so this loop comes first.
        int x = (i & 127) - 64;
        int v = 127 - (x * x * 127) / 4096;
        wave[i] = (int8_t)(i < 128 ? v : -v);
    }
    for (int i = 0; i < 256; ++i) {
        // The channels run a third of a period apart (85 of 256). Each is 1 to 255 before halving,
        // so red ends up between 32 and 159.
        int r = 128 + wave[i & 255];
        int g = 128 + wave[(i + 85) & 255];
        int b = 128 + wave[(i + 170) & 255];
        palette[i] = rgb(r / 2 + 32, g / 2 + 16, b / 2 + 64);
    }
}

static void draw_plasma(int t) {
    for (int y = 0; y < kHeight; ++y) {
        uint32_t* row = kFrameBuffer + y * kRowWidth;
        int wy = wave[(y * 2 + t * 3) & 255];
        for (int x = 0; x < kWidth; ++x) {
            int v = wave[(x + t) & 255] + wy + wave[((x + y) / 2 + t * 2) & 255];
            // The sum can be negative; the mask wraps it into the table, so -1 becomes entry 255.
            row[x] = palette[(v + t) & 255];
        }
    }
}

// The same plasma, small, as the cube's texture.
static void draw_texture(uint32_t* texels, int t) {
    for (int y = 0; y < kSceneTextureSize; ++y) {
        int wy = wave[(y * 4 + t * 5) & 255];
        for (int x = 0; x < kSceneTextureSize; ++x) {
            // x * 4 takes the first wave through one full period across the 64 texels.
            int v = wave[(x * 4 + t) & 255] + wy + wave[((x + y) * 2 + t * 3) & 255];
            texels[y * kSceneTextureSize + x] = palette[(v + t * 2) & 255];
        }
    }
}

static void draw_text(const char* text, int left, int top, uint32_t colour) {
    for (int i = 0; text[i]; ++i) {
        const uint8_t* rows = glyph_rows(text[i]);
        // A character without a glyph, such as the space, draws nothing but still takes its place,
        // because the position comes from i.
        if (!rows) continue;
        int gx = left + i * (kGlyphWidth + 1) * kScale;
        for (int r = 0; r < kGlyphHeight * kScale; ++r) {
            int y = top + r;
            if (y < 0 || y >= kHeight) continue;
            uint8_t bits = rows[r / kScale];
            for (int c = 0; c < kGlyphWidth * kScale; ++c) {
                int x = gx + c;
                // Glyph pixels are tested one by one, so text partly off the screen is cut rather
                // than written into other rows.
                if (x < 0 || x >= kWidth || !(bits & (0x10 >> (c / kScale)))) continue;
                kFrameBuffer[y * kRowWidth + x] = colour;
            }
        }
    }
}

int main(void) {
    printf("Hello from the Tessara-Port demo disc!\n");
    kprintf("demo: drawing %dx%d frames\n", kWidth, kHeight);
    make_tables();
    int callback = scene_init();
    kprintf("demo: display lists finish into callback %d\n", callback);
    static const char kTitle[] = "TESSARA-PORT DEMO";
    // sizeof counts the terminating zero, hence - 1, and the gap after the last letter is taken
    // off: 17 x 6 x 4 - 4 = 404 pixels, so left is 38.
    const int text_width = (int)(sizeof kTitle - 1) * (kGlyphWidth + 1) * kScale - kScale;
    const int left = (kWidth - text_width) / 2;
    for (int t = 0;; ++t) {
        // The texture has to be filled before scene_draw queues the list that reads it, and the
        // plasma before the panel that covers part of it.
        draw_plasma(t);
        draw_texture(scene_texture(), t);
        int list = scene_draw((uint32_t)kFrameBuffer, t);
        if (t == 0) {
            kprintf("demo: first list %d, sync %d, finished %u\n", list, sceGeListSync(list, 0),
                    scene_frames_finished());
        }
        // The bob is at most 7 pixels around 22, so title and shadow end by row 59, above the
        // panel at 72.
        int top = (kPanelTop - kGlyphHeight * kScale) / 2 + wave[(t * 2) & 255] / 16;
        draw_text(kTitle, left + 2, top + 2, rgb(0, 0, 0));
        draw_text(kTitle, left, top, rgb(255, 255, 255));
        sceDisplaySetFrameBuf(kFrameBuffer, kRowWidth, kPspPixel8888, kPspSetBufNextFrame);
        sceDisplayWaitVblankStart();
    }
    return 0;
}

// The font library as a game uses it: a Latin style found and opened, its information and a
// character's record read, and glyphs drawn in the 8-bit format and, clipped and partly left of
// the buffer, in the 4-bit one. Everything is printed for the test to compare.

#include "guest/runtime/guest.h"

// Follows one chain of handles: the library gives a style index, the index opens a font, and the
// font serves the information, character and drawing calls. Results are printed without stopping
// on a failure, so later calls run with whatever the earlier ones returned. Both drawings share
// one pixel buffer, which is refilled before each and printed right after it. The font is closed
// before its library.
PSP_IMPORT(sceLibFont, sceFontNewLib)
PSP_IMPORT(sceLibFont, sceFontDoneLib)
PSP_IMPORT(sceLibFont, sceFontFindOptimumFont)
PSP_IMPORT(sceLibFont, sceFontFindFont)
PSP_IMPORT(sceLibFont, sceFontGetNumFontList)
PSP_IMPORT(sceLibFont, sceFontOpen)
PSP_IMPORT(sceLibFont, sceFontClose)
PSP_IMPORT(sceLibFont, sceFontGetFontInfo)
PSP_IMPORT(sceLibFont, sceFontGetCharInfo)
PSP_IMPORT(sceLibFont, sceFontGetCharGlyphImage)
PSP_IMPORT_STACK(sceLibFont, sceFontGetCharGlyphImage_Clip, 3)
PSP_IMPORT(sceLibFont, sceFontSetAltCharacterCode)

typedef struct {
    float h_size, v_size, h_resolution, v_resolution, weight;
    uint16_t family, style, sub_style, language, region, country;
    char name[64];
    char file[64];
    uint32_t attributes, expiry;
} FontStyle;

// Filled by the library through a pointer, so the order and widths of the fields are fixed. The
// metrics come twice, as integers in 64ths and as floats, and print_info checks one against the
// other.
typedef struct {
    int32_t metrics[10];
    float metrics_f[10];
    uint16_t max_width_px, max_height_px;
    int32_t glyph_count;
    int32_t reserved;
    FontStyle style;
    uint8_t bits_per_pixel;
    uint8_t padding[3];
} FontInfo;

typedef struct {
    int32_t values[14];
    uint16_t shadow_flags, shadow_id;
} CharInfo;

// Tells the drawing call where and how to write. The buffer belongs to the caller and needs at
// least height times bytes_per_line bytes.
typedef struct {
    uint32_t format;
    int32_t x, y;
    uint16_t width, height, bytes_per_line, padding;
    uint8_t* buffer;
} GlyphImage;

unsigned sceFontNewLib(void* parameters, int* error);
int sceFontDoneLib(unsigned library);
int sceFontFindOptimumFont(unsigned library, FontStyle* style, int* error);
int sceFontFindFont(unsigned library, FontStyle* style, int* error);
int sceFontGetNumFontList(unsigned library, int* error);
unsigned sceFontOpen(unsigned library, int index, int mode, int* error);
int sceFontClose(unsigned font);
int sceFontGetFontInfo(unsigned font, FontInfo* info);
int sceFontGetCharInfo(unsigned font, unsigned code, CharInfo* info);
int sceFontGetCharGlyphImage(unsigned font, unsigned code, GlyphImage* image);
int sceFontGetCharGlyphImage_Clip(unsigned font, unsigned code, GlyphImage* image, int x, int y,
                                  int width, int height);
int sceFontSetAltCharacterCode(unsigned library, unsigned code);

enum { kWidth = 16, kHeight = 24 };
static uint8_t pixels[kWidth * kHeight];

// Returns a pointer into path, not a copy, so it lasts only as long as path does. "a/b.c" gives
// "b.c", a path without a slash comes back whole, and one ending in a slash gives an empty string.
static const char* base_name(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/') name = p + 1;
    }
    return name;
}

static void print_info(unsigned font) {
    FontInfo info;
    // An integer the call does not write shows up as -286331154 instead of a believable zero.
    memset(&info, 0xEE, sizeof info);
    int r = sceFontGetFontInfo(font, &info);
    printf("info %d: %d x %d px, %d glyphs, format %d\n", r, info.max_width_px,
           info.max_height_px, (int)info.glyph_count, info.bits_per_pixel);
    printf("metrics");
    int same = 1;
    for (int i = 0; i < 10; ++i) {
        printf(" %d", (int)info.metrics[i]);
        // A float of 1.5 must match an integer of 96. The cast drops any fraction, so a float
        // slightly too small fails the comparison, and one mismatch in the ten is enough to print
        // "different".
        if ((int)(info.metrics_f[i] * 64) != info.metrics[i]) same = 0;
    }
    printf("\nas floats: %s\n", same ? "same" : "different");
    // Sizes are printed as whole hundredths, so 10.5 appears as 1050.
    printf("style: %d pt/100, %d dpi, language %d, name \"%s\", file \"%s\"\n",
           (int)(info.style.v_size * 100), (int)info.style.v_resolution, info.style.language,
           info.style.name, base_name(info.style.file));
}

static void print_char(unsigned font, unsigned code) {
    CharInfo c;
    // With this fill, an unwritten shadow field prints as 61166.
    memset(&c, 0xEE, sizeof c);
    int r = sceFontGetCharInfo(font, code, &c);
    printf("char %c %d:", code, r);
    for (int i = 0; i < 14; ++i) printf(" %d", (int)c.values[i]);
    printf(", shadow %d %d\n", c.shadow_flags, c.shadow_id);
}

// Prints kHeight rows of hex from the start of the buffer. bytes_per_line must match the image
// just drawn and may not exceed kWidth, or the last rows would lie past the end of pixels.
static void print_pixels(int bytes_per_line) {
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < bytes_per_line; ++x) printf("%02x", pixels[y * bytes_per_line + x]);
        printf("\n");
    }
}

int main(void) {
    int error = -1;
    unsigned library = sceFontNewLib(0, &error);
    printf("library %s, error %d, %d in the font list\n", library ? "made" : "none", error,
           sceFontGetNumFontList(library, &error));

    FontStyle style;
    // Fields not set below go into the search as zero, and the names as empty strings.
    memset(&style, 0, sizeof style);
    style.h_size = style.v_size = 16;
    style.h_resolution = style.v_resolution = 72;
    style.family = 1;
    style.style = 1;
    style.language = 2;
    // Both searches get the same style; only the first result is used to open a font.
    int first = sceFontFindOptimumFont(library, &style, &error);
    int second = sceFontFindFont(library, &style, &error);
    printf("styles %d %d\n", first, second);

    // Reset so that the value printed after opening cannot be left over from the searches.
    error = -1;
    unsigned font = sceFontOpen(library, first, 0, &error);
    printf("font %s, error %d\n", font ? "open" : "none", error);
    print_info(font);
    print_char(font, 'A');

    // One byte per pixel, so a line takes kWidth bytes. Positions are in 64ths of a pixel: 96 is
    // 1.5 pixels across and 128 is 2 down.
    GlyphImage image = {2, 96, 128, kWidth, kHeight, kWidth, 0, pixels};
    memset(pixels, 0, sizeof pixels);
    printf("draw A: %d\n", sceFontGetCharGlyphImage(font, 'A', &image));
    print_pixels(kWidth);

    printf("alternate %d\n", sceFontSetAltCharacterCode(library, '?'));
    // Two pixels share a byte, which halves the line to 8 bytes. An x of -64 starts the glyph one
    // pixel left of the buffer, and the clip of 10 by 20 is smaller than the 16 by 24 image.
    GlyphImage nibbles = {0, -64, 0, kWidth, kHeight, kWidth / 2, 0, pixels};
    // Each untouched pixel reads as 1, which sets it apart from a pixel drawn as 0.
    memset(pixels, 0x11, sizeof pixels);
    printf("draw Z clipped: %d\n", sceFontGetCharGlyphImage_Clip(font, 'Z', &nibbles, 0, 0, 10, 20));
    print_pixels(kWidth / 2);

    // The second call uses the open font, so the null image is the only thing wrong with it.
    printf("unknown font 0x%08x, no record 0x%08x\n", sceFontGetCharInfo(0x1234, 'A', 0),
           sceFontGetCharGlyphImage(font, 'A', 0));
    printf("close %d, then 0x%08x\n", sceFontClose(font), sceFontGetFontInfo(font, 0));
    printf("done %d\n", sceFontDoneLib(library));
    return 0;
}

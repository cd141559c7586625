// Blending: every source factor, every destination factor and every equation, in 16x16 cells
// over two destinations (left half dark teal with stencil 0x40, right half orange with stencil
// 0xE0, so the destination-alpha factors differ). The source is a vertical ramp from opaque
// white-blue to half-transparent red drawn as two Gouraud triangles.
//
// Row 0 and the first three cells of row 1: source factors 0-10 with the destination term
// zero (fixed colour B black), so a cell shows source × factor. Rest of row 1 and row 2:
// destination factors 0-10 with the source term zero. Row 3: equations 0-5 with source alpha
// and one minus source alpha, then equations 6 and 15 (both add). Row 4: source factor twice the
// source alpha and destination factor 255 minus it, the ramp ending at alpha 200 (the
// destination term goes negative and the add clamps at 0), the fixed colours A and B together,
// and a rectangle fill next to the same blend by triangles (both must look alike).

#include "guest/tests/golden_common.h"

enum {
    kCell = 16,
    kFixedA = 0x3060C0,
    kFixedB = 0x80FF40,
    kDestLeft = 0x40806020,  // stencil 0x40
    kDestRight = 0xE02080F0, // stencil 0xE0
};

static void cell_backdrop(int column, int row) {
    int x = column * kCell, y = row * kCell;
    golden_clear_rect(x, y, x + kCell / 2, y + kCell, kDestLeft, 0, kClearColour | kClearStencil);
    golden_clear_rect(x + kCell / 2, y, x + kCell, y + kCell, kDestRight, 0,
                      kClearColour | kClearStencil);
}

static void blend(unsigned source, unsigned destination, unsigned equation, uint32_t fixed_a,
                  uint32_t fixed_b) {
    cmd(0x21, 1);
    cmd(0xDF, source | destination << 4 | equation << 8);
    cmd(0xE0, fixed_a);
    cmd(0xE1, fixed_b);
}

// The source ramp over a cell, with `alpha` at the bottom.
static void cell_source(int column, int row, unsigned alpha) {
    int x = column * kCell, y = row * kCell;
    uint32_t top = 0xFFFFC0E0, bottom = alpha << 24 | 0x2020F0;
    golden_quad(x, y, x + kCell, y + kCell, top, top, bottom, bottom);
}

static int next_cell;

static void cell(unsigned source, unsigned destination, unsigned equation, unsigned alpha,
                 uint32_t fixed_a, uint32_t fixed_b) {
    int column = next_cell % 8, row = next_cell / 8;
    ++next_cell;
    cell_backdrop(column, row);
    blend(source, destination, equation, fixed_a, fixed_b);
    cell_source(column, row, alpha);
    cmd(0x21, 0);
}

int main(void) {
    golden_begin(kFormat8888, 0x202020);
    for (unsigned f = 0; f <= 10; ++f) cell(f, 10, 0, 0x80, kFixedA, 0);
    for (unsigned f = 0; f <= 10; ++f) cell(10, f, 0, 0x80, 0, kFixedB);
    next_cell = 24;
    for (unsigned e = 0; e <= 5; ++e) cell(2, 3, e, 0x80, 0, 0);
    cell(2, 3, 6, 0x80, 0, 0);
    cell(2, 3, 15, 0x80, 0, 0);
    cell(6, 7, 0, 200, 0, 0);
    cell(10, 10, 0, 0x80, kFixedA, kFixedB);

    // A blended rectangle takes the direct fill; triangles with the same colour and blend take
    // the per-pixel path.
    int x = (next_cell % 8) * kCell, y = (next_cell / 8) * kCell;
    cell_backdrop(next_cell % 8, next_cell / 8);
    cell_backdrop(next_cell % 8 + 1, next_cell / 8);
    blend(2, 3, 0, 0, 0);
    golden_rect(x, y, x + kCell, y + kCell, 0x9020F0F0);
    golden_quad(x + kCell, y, x + 2 * kCell, y + kCell, 0x9020F0F0, 0x9020F0F0, 0x9020F0F0,
                0x9020F0F0);
    cmd(0x21, 0);
    return golden_end();
}

// A matrix stack on the VFPU: translations, scales and rotations multiplied onto the top of a
// stack and applied to points, as a game's scene graph does. The native build does the same
// single-precision maths in C and must print the same lines.

#include "guest/runtime/guest.h"
#include "guest/runtime/vfpu.h"

enum { kDepth = 8 };

typedef struct {
    float m[16] __attribute__((aligned(16)));
} Matrix;

static Matrix g_stack[kDepth];
static int g_top;

static void identity(Matrix* m) {
    for (int i = 0; i < 16; ++i) m->m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

static void push(void) {
    if (g_top + 1 < kDepth) {
        g_stack[g_top + 1] = g_stack[g_top];
        ++g_top;
    }
}

static void pop(void) {
    if (g_top > 0) --g_top;
}

// top = top * m
static void multiply(const Matrix* m) {
    Matrix result;
    vfpu_mat4_mul(result.m, g_stack[g_top].m, m->m);
    g_stack[g_top] = result;
}

static void translate(float x, float y, float z) {
    Matrix t;
    identity(&t);
    t.m[3] = x, t.m[7] = y, t.m[11] = z;
    multiply(&t);
}

static void scale(float x, float y, float z) {
    Matrix s;
    identity(&s);
    s.m[0] = x, s.m[5] = y, s.m[10] = z;
    multiply(&s);
}

// About the z axis, by quarter turns.
static void rotate_z(float quarter_turns) {
    float s, c;
    vfpu_sin_cos(quarter_turns, &s, &c);
    Matrix r;
    identity(&r);
    r.m[0] = c, r.m[1] = -s, r.m[4] = s, r.m[5] = c;
    multiply(&r);
}

static void print_points(const char* label) {
    static const float points[][4] __attribute__((aligned(16))) = {
        {0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1.5f, -2.25f, 3, 1}, {-4, 0.5f, -0.125f, 1}};
    vfpu_load_matrix(g_stack[g_top].m);
    printf("%s (depth %d)\n", label, g_top);
    for (unsigned i = 0; i < sizeof points / sizeof points[0]; ++i) {
        float p[4] __attribute__((aligned(16)));
        float q[4] __attribute__((aligned(16)));
        vfpu_transform_point(p, points[i]);
        vfpu_transform4(q, points[i]);
        printf("  %.6f %.6f %.6f %.6f | %.6f %.6f %.6f %.6f\n", p[0], p[1], p[2], p[3], q[0], q[1], q[2],
               q[3]);
    }
}

int main(void) {
    identity(&g_stack[0]);
    print_points("identity");
    for (int frame = 0; frame < 6; ++frame) {
        const float t = (float)frame * 0.35f;
        push();
        translate(t, 2.0f - t, 0.5f * t);
        rotate_z(t);
        print_points("body");
        push();
        scale(1.0f + t, 0.5f, 2.0f);
        rotate_z(-0.5f * t);
        translate(0.25f, 0, -1);
        print_points("arm");
        pop();
        pop();
    }
    // A long chain accumulates rounding the same way on both sides.
    push();
    for (int i = 0; i < 40; ++i) {
        rotate_z(0.1f);
        scale(1.01f, 0.99f, 1.0f);
    }
    print_points("chain");
    return 0;
}

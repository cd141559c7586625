/*
 * Keeps draw calls in public vectors, in call order, so that a test can run a draw and then
 * compare the states, vertices and kinds of primitive it gave. The sink puts states and primitives
 * in two separate lists, while the backend stores each state with the vertices of its call.
 * Nothing here empties the lists.
 */
#pragma once
// For tests: a primitive sink and a backend that record what a draw handed them.

#include <cstdint>
#include <vector>

#include "gpu/ge_backend.h"
#include "gpu/primitive_sink.h"

namespace psp {

struct RecordedPrimitive {
    enum class Kind { Point, Line, Sprite, Triangle } kind;
    std::vector<ScreenVertex> vertices;  // a triangle's provoking vertex last, as a fourth
};

class RecordingSink : public PrimitiveSink {
  public:
    void begin_draw(const DrawState& state) override { draws.push_back(state); }
    void point(const ScreenVertex& v) override { add(RecordedPrimitive::Kind::Point, {v}); }
    void line(const ScreenVertex& a, const ScreenVertex& b) override {
        add(RecordedPrimitive::Kind::Line, {a, b});
    }
    void sprite(const ScreenVertex& a, const ScreenVertex& b) override {
        add(RecordedPrimitive::Kind::Sprite, {a, b});
    }
    void triangle(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
                  const ScreenVertex& provoking) override {
        add(RecordedPrimitive::Kind::Triangle, {v0, v1, v2, provoking});
    }

    std::vector<DrawState> draws;
    // An entry does not say which begin_draw it followed.
    std::vector<RecordedPrimitive> primitives;

  private:
    void add(RecordedPrimitive::Kind kind, std::vector<ScreenVertex> vertices) {
        primitives.push_back({kind, std::move(vertices)});
    }
};

class RecordingBackend : public GeBackend {
  public:
    enum class Call { Triangles, Lines, Points };
    struct Draw {
        Call call;
        // A copy of the state, but palette_data in it is still a pointer to the caller's palette,
        // which must outlive any use of it.
        DrawState state;
        std::vector<ScreenVertex> vertices;
    };

    void begin_list() override {}
    void flush() override {}
    void sync_vram() override {}
    void draw_triangles(const DrawState& s, const ScreenVertex* v, uint32_t n) override {
        // Copies the vertices from v up to v + n, so the caller may reuse its buffer after the
        // call.
        draws.push_back({Call::Triangles, s, {v, v + n}});
    }
    void draw_lines(const DrawState& s, const ScreenVertex* v, uint32_t n) override {
        draws.push_back({Call::Lines, s, {v, v + n}});
    }
    void draw_points(const DrawState& s, const ScreenVertex* v, uint32_t n) override {
        draws.push_back({Call::Points, s, {v, v + n}});
    }
    void block_transfer(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                        uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void memory_written(uint32_t, uint32_t) override {}

    std::vector<Draw> draws;
};

}  // namespace psp

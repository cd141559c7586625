// tessara-ge-replay FILE: replays a display-list recording (--ge-record) into a GE without the
// game and prints every primitive it hands over, one line each, then the counts.

#include <cinttypes>
#include <cstdio>
#include <string>

#include "cpu/guest_memory.h"
#include "gpu/ge.h"
#include "gpu/ge_recorder.h"
#include "gpu/primitive_sink.h"

namespace {

// Prints each call as it arrives: begin_draw writes a heading line, and the primitives that follow
// are indented below it. Both counters run over the whole replay.
class PrintingSink final : public psp::PrimitiveSink {
  public:
    void begin_draw(const psp::DrawState& s) override {
        // Counted before printing, so the draws are numbered from 1.
        ++draws_;
        std::printf("draw %" PRIu64 ": frame buffer 0x%08" PRIX32 "%s%s", draws_,
                    s.frame_buffer_address, s.through ? ", through" : "",
                    s.clear_mode ? ", clear" : "");
        if (s.texture_enable) {
            std::printf(", texture 0x%08" PRIX32 " format %" PRIu32 " %" PRIu32 "x%" PRIu32,
                        s.texture_address, s.texture_format, s.texture_width, s.texture_height);
        }
        std::printf("\n");
    }
    void point(const psp::ScreenVertex& v) override { print("point", {&v}); }
    void line(const psp::ScreenVertex& a, const psp::ScreenVertex& b) override {
        print("line", {&a, &b});
    }
    void sprite(const psp::ScreenVertex& a, const psp::ScreenVertex& b) override {
        print("sprite", {&a, &b});
    }
    // The fourth vertex is neither printed nor counted.
    void triangle(const psp::ScreenVertex& a, const psp::ScreenVertex& b,
                  const psp::ScreenVertex& c, const psp::ScreenVertex&) override {
        print("triangle", {&a, &b, &c});
    }

    uint64_t draws() const { return draws_; }
    uint64_t primitives() const { return primitives_; }

  private:
    // Takes pointers so that one function serves one, two or three vertices without copying them;
    // they are used only during the call.
    void print(const char* kind, std::initializer_list<const psp::ScreenVertex*> vertices) {
        ++primitives_;
        std::printf("  %s", kind);
        for (const psp::ScreenVertex* v : vertices) {
            // Depth and colour are rounded to whole numbers, so smaller differences do not show in
            // the output.
            std::printf(" (%.2f, %.2f, %.0f; uv %.2f, %.2f; rgba %.0f %.0f %.0f %.0f)", v->x, v->y,
                        v->z, v->u, v->v, v->r, v->g, v->b, v->a);
        }
        std::printf("\n");
    }

    uint64_t draws_ = 0;
    uint64_t primitives_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // Wrong usage exits with 2, failures further down with 1, so a caller can tell them apart.
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessara-ge-replay RECORDING\n");
        return 2;
    }
    if (!psp::reserve_guest_memory()) {
        std::fprintf(stderr, "cannot reserve guest memory\n");
        return 1;
    }
    psp::Ge ge;
    PrintingSink sink;
    // Has to come before the replay, or the primitives would not reach the printer and the counts
    // would stay 0.
    ge.set_sink(&sink);
    std::string error;
    if (!psp::replay_ge_recording_file(argv[1], ge, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    // Reached only after a successful replay, so output without this last line comes from a run
    // that failed.
    std::printf("%" PRIu64 " draws, %" PRIu64 " primitives, %zu lists\n", sink.draws(),
                sink.primitives(), ge.lists.size());
    return 0;
}

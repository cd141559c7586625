// Fuzz target: any display list over guest memory runs without a crash, undefined behaviour or
// hang. Input: a control byte (bit 0: the list is queued stalled at its fourth word and then
// un-stalled; bit 1: it has a callback entry whose functions queue the list again, a few times
// at most; bit 2: the rasteriser runs on three threads), then the list words, which also fill
// the start of video memory so that draws, palette loads and block transfers read them. The
// draws go to the software rasteriser, with their scissor cut to 64x64 pixels (wherever the
// list put it, also beyond the buffers' ends) and at most 256 primitives an input, so that one
// input rasterises at most about a million pixels.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu/cpu_context.h"
#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "gpu/ge.h"
#include "gpu/primitive_sink.h"
#include "gpu/rasteriser.h"
#include "loader/nid.h"

namespace {

constexpr uint32_t kList = 0x08800000;
constexpr uint32_t kCallbackEntry = kList - 16;
constexpr size_t kMaxListBytes = 0x10000;
// Enough for loops, calls and signals to matter, small enough for thousands of inputs a second.
constexpr uint64_t kCommandBudget = 4096;
// Guest calls that queue the list again, per input: each may run a whole budget.
constexpr int kMaxRequeues = 4;

constexpr uint32_t kMaxScissorSide = 64;
constexpr int kMaxPrimitives = 256;

class BoundedSink final : public psp::PrimitiveSink {
  public:
    explicit BoundedSink(psp::SoftwareRasteriser& raster) : raster_(raster) {}
    void begin_draw(const psp::DrawState& state) override {
        psp::DrawState cut = state;
        cut.scissor_x2 = std::min(cut.scissor_x2, cut.scissor_x1 + kMaxScissorSide - 1);
        cut.scissor_y2 = std::min(cut.scissor_y2, cut.scissor_y1 + kMaxScissorSide - 1);
        raster_.begin_draw(cut);
    }
    void point(const psp::ScreenVertex& v) override {
        if (take()) raster_.point(v);
    }
    void line(const psp::ScreenVertex& a, const psp::ScreenVertex& b) override {
        if (take()) raster_.line(a, b);
    }
    void sprite(const psp::ScreenVertex& a, const psp::ScreenVertex& b) override {
        if (take()) raster_.sprite(a, b);
    }
    void triangle(const psp::ScreenVertex& v0, const psp::ScreenVertex& v1,
                  const psp::ScreenVertex& v2, const psp::ScreenVertex& provoking) override {
        if (take()) raster_.triangle(v0, v1, v2, provoking);
    }

  private:
    bool take() { return primitives_++ < kMaxPrimitives; }

    psp::SoftwareRasteriser& raster_;
    int primitives_ = 0;
};

uint32_t call(const char* function, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0) {
    psp::CpuContext c;
    c.gpr[psp::reg::a0] = a0;
    c.gpr[psp::reg::a1] = a1;
    c.gpr[psp::reg::a2] = a2;
    psp::call_hle(c, psp::nid_of(function));
    return c.gpr[psp::reg::v0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || !psp::reserve_guest_memory()) return 0;
    static const bool registered = (psp::hle::register_ge(), true);
    (void)registered;
    const uint8_t control = data[0];
    const size_t bytes = std::min(size - 1, kMaxListBytes);
    std::memset(psp::guest_pointer(psp::kVideoMemory.start), 0, psp::kVideoMemory.size);
    std::memset(psp::guest_pointer(kList), 0, kMaxListBytes);
    std::memcpy(psp::guest_pointer(kList), data + 1, bytes);
    std::memcpy(psp::guest_pointer(psp::kVideoMemory.start), data + 1, bytes);

    // Made once: starting the worker threads for every input would cost more than the input.
    static psp::SoftwareRasteriser single(1), threaded(3);
    BoundedSink sink((control & 4) != 0 ? threaded : single);
    psp::Ge ge;
    ge.set_sink(&sink);
    ge.command_limit = kCommandBudget;
    int requeues = 0;
    ge.guest_call = [&](uint32_t, uint32_t, uint32_t) {
        if (requeues++ < kMaxRequeues) call("sceGeListEnQueue", kList, 0, 0);
    };
    int32_t callback = -1;
    if ((control & 2) != 0) {
        for (uint32_t i = 0; i < 4; ++i) psp::write32(kCallbackEntry + 4 * i, 0x08900000 + i);
        callback = static_cast<int32_t>(call("sceGeSetCallback", kCallbackEntry));
    }
    const uint32_t stall = (control & 1) != 0 ? kList + 12 : 0;
    const uint32_t id = call("sceGeListEnQueue", kList, stall, static_cast<uint32_t>(callback));
    call("sceGeListUpdateStallAddr", id, 0);
    call("sceGeDrawSync", 1);
    return 0;
}

// One movie picture: the H.264 decode of a 480 x 272 access unit (a busy test pattern, every
// picture of a clip in turn, and an intra picture on its own) with its conversion to 32-bit
// pixels, plus the copy into a frame buffer in guest memory; and the conversion and copy alone.
// Items are pictures.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "cpu/guest_memory.h"
#include "movie/h264_decoder.h"
#include "movie/picture.h"
#include "movie/psmf_writer.h"

namespace {

using namespace psp::hle;

constexpr uint32_t kFrameBuffer = 0x04000000;
constexpr uint32_t kStride = 512;

std::vector<Bytes> clip_units() {
    std::ifstream in(TESSARA_BENCH_CLIP, std::ios::binary);
    const Bytes stream((std::istreambuf_iterator<char>(in)), {});
    return split_access_units(stream);
}

void BM_MoviePicture(benchmark::State& state) {
    psp::reserve_guest_memory();
    const std::vector<Bytes> units = clip_units();
    H264Decoder decoder;
    Picture picture;
    size_t next = 0;
    for (auto _ : state) {
        if (next == units.size()) {
            decoder.flush();
            next = 0;
        }
        if (decoder.decode(units[next++], -1, picture)) {
            benchmark::DoNotOptimize(copy_picture_to_guest(picture, kFrameBuffer, kStride));
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MoviePicture)->Unit(benchmark::kMillisecond);

void BM_IntraPicture(benchmark::State& state) {
    psp::reserve_guest_memory();
    const std::vector<Bytes> units = clip_units();
    H264Decoder decoder;
    Picture picture;
    for (auto _ : state) {
        decoder.flush();
        if (decoder.decode(units.front(), -1, picture)) {
            benchmark::DoNotOptimize(copy_picture_to_guest(picture, kFrameBuffer, kStride));
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntraPicture)->Unit(benchmark::kMillisecond);

void BM_ConvertAndCopy(benchmark::State& state) {
    psp::reserve_guest_memory();
    constexpr int kWidth = 480, kHeight = 272, kLineSize = 512;
    std::vector<uint8_t> y(kLineSize * kHeight), u(kLineSize / 2 * kHeight / 2), v(u.size());
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < u.size(); ++i)
        u[i] = static_cast<uint8_t>(i * 3), v[i] = static_cast<uint8_t>(i * 5);
    const YuvPlanes planes{y.data(),      u.data(),      v.data(), kLineSize,
                           kLineSize / 2, kLineSize / 2, kWidth,   kHeight};
    Picture picture;
    for (auto _ : state) {
        yuv420_to_rgba(planes, picture);
        benchmark::DoNotOptimize(copy_picture_to_guest(picture, kFrameBuffer, kStride));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertAndCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

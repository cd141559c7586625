// The SAS mixer at its upper bound of work: one grain of 2048 frames with all 32 voices playing,
// for each kind of source, with and without the reverb, at one source sample per frame and at a
// pitch that interpolates. Items are voices mixed for a full grain.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "audio/sas_mix.h"
#include "cpu/guest_memory.h"

namespace {

using namespace psp::hle;

constexpr uint32_t kData = 0x08A00000;
constexpr uint32_t kVagBlocks = 4096;  // long enough that the voices never reach their loop end
constexpr uint32_t kPcmSamples = kVagBlocks * kVagBlockBytes / 2;

enum Source { kVag, kPcm, kNoise };

void fill_sources() {
    uint32_t seed = 12345;
    for (uint32_t offset = 0; offset < kVagBlocks * kVagBlockBytes; ++offset) {
        seed = seed * 1103515245 + 12345;
        uint8_t byte = static_cast<uint8_t>(seed >> 24);
        if (offset % kVagBlockBytes == 0)
            byte = static_cast<uint8_t>((byte % 5) << 4 | (byte % 13));
        if (offset % kVagBlockBytes == 1) byte = 0;
        psp::write8(kData + offset, byte);
    }
    psp::write8(kData + 1, kVagLoopStart);
    psp::write8(kData + (kVagBlocks - 1) * kVagBlockBytes + 1, kVagLoopEnd);
}

void set_up(SasInstance& s, Source source, bool reverb, int32_t pitch) {
    s.grain = kSasGrainMax;
    for (int i = 0; i < kSasVoices; ++i) {
        SasVoice& v = s.voices[static_cast<size_t>(i)];
        switch (source) {
            case kVag:
                set_vag_source(v, kData, kVagBlocks * kVagBlockBytes, true);
                break;
            case kPcm:
                set_pcm_source(v, kData, kPcmSamples, 0);
                break;
            case kNoise:
                set_noise_source(v, 8 + i % 8);
                break;
        }
        v.pitch = pitch;
        set_simple_adsr(v.env, 0x0F7F, 0x1FC0);
        v.vol_l = v.vol_r = 0x400;
        if (reverb) v.fx_l = v.fx_r = 0x200;
        key_on(v);
    }
    s.reverb.type = reverb ? 4 : 0;
    s.reverb.wet_on = reverb;
    s.reverb.evol_l = s.reverb.evol_r = 0x800;
}

void sas_grain(benchmark::State& state) {
    if (!psp::reserve_guest_memory()) {
        state.SkipWithError("no guest memory");
        return;
    }
    fill_sources();
    SasInstance s;
    set_up(s, static_cast<Source>(state.range(0)), state.range(1) != 0,
           static_cast<int32_t>(state.range(2)));
    std::vector<int16_t> frames(size_t{kSasGrainMax} * 2);
    for (auto _ : state) {
        render_grain(s, frames, nullptr);
        benchmark::DoNotOptimize(frames.data());
        benchmark::ClobberMemory();
    }
    for (const SasVoice& v : s.voices) {
        if (!v.on) state.SkipWithError("a voice stopped during the run");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSasVoices);
    state.counters["frames"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kSasGrainMax, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(sas_grain)
    ->ArgNames({"source", "reverb", "pitch"})
    ->ArgsProduct({{kVag, kPcm, kNoise}, {0, 1}, {0x1000, 0x0E00}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

// The command processor on a list of plain state commands (register stores, as a game sets up
// its draws), and on matrix uploads. Items are commands executed; the rate is commands per
// second on one core.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cpu/guest_memory.h"
#include "gpu/ge.h"

namespace {

constexpr uint32_t kList = 0x08A00000;
constexpr uint32_t kCommands = 16384;

// Commands that only store their parameter: lighting, material, texture, blend and test state.
constexpr uint32_t kStateNumbers[] = {0x17, 0x18, 0x1E, 0x1F, 0x21, 0x22, 0x23, 0x50, 0x53,
                                      0x55, 0x56, 0x5C, 0x90, 0xA0, 0xA8, 0xB8, 0xC2, 0xC3,
                                      0xC6, 0xC7, 0xC9, 0xDB, 0xDE, 0xDF, 0xE7, 0xE8, 0xE9};

void write_list(bool matrices) {
    uint32_t address = kList;
    for (uint32_t i = 0; i < kCommands - 1; ++i, address += 4) {
        const uint32_t number =
            matrices ? (i % 13 == 0 ? 0x3A : 0x3B)
                     : kStateNumbers[i % (sizeof kStateNumbers / sizeof kStateNumbers[0])];
        psp::write32(address, number << 24 | ((i * 2654435761u) & 0xFFFFFF));
    }
    psp::write32(address, 0x0C000000);
}

void run_list(benchmark::State& state, bool matrices) {
    if (!psp::reserve_guest_memory()) {
        state.SkipWithError("cannot reserve guest memory");
        return;
    }
    write_list(matrices);
    psp::Ge ge;
    for (auto _ : state) {
        psp::GeList& list = ge.lists[1];
        list = psp::GeList{};
        list.id = 1;
        list.pc = kList;
        ge.run(list);
        benchmark::DoNotOptimize(ge.registers.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCommands);
    state.counters["commands/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kCommands, benchmark::Counter::kIsRate);
}

void StateCommands(benchmark::State& state) {
    run_list(state, false);
}
BENCHMARK(StateCommands);

void WorldMatrixUploads(benchmark::State& state) {
    run_list(state, true);
}
BENCHMARK(WorldMatrixUploads);

}  // namespace

BENCHMARK_MAIN();

// How long a game's save or load holds up its frame: one request through the save-data utility
// with a data file of the given size, a PARAM.SFO and an icon, in a folder under the system's
// temporary folder. A save flushes every file to disk before it renames them into place.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cpu/guest_memory.h"
#include "io/io_hle.h"
#include "utility/savedata.h"

namespace {

namespace fs = std::filesystem;
using namespace psp;
using namespace psp::hle;

constexpr uint32_t kBlock = 0x08A00000;
constexpr uint32_t kData = 0x08B00000;
constexpr uint32_t kIcon = 0x08A10000;
constexpr uint32_t kIconBytes = 20000;

void make_block(uint32_t mode, uint32_t data_size) {
    const std::vector<uint8_t> zeros(1536, 0);
    copy_to_guest(kBlock, zeros.data(), zeros.size());
    write32(kBlock + save_block::kSize, 1536);
    write32(kBlock + save_block::kMode, mode);
    copy_to_guest(kBlock + save_block::kGameName, "ULUS00000", 10);
    copy_to_guest(kBlock + save_block::kSaveName, "BENCH", 6);
    copy_to_guest(kBlock + save_block::kTitle, "Benchmark", 10);
    write32(kBlock + save_block::kDataBuffer, kData);
    write32(kBlock + save_block::kDataBufferSize, data_size);
    write32(kBlock + save_block::kDataSize, data_size);
    write32(kBlock + kMediaFiles[0].offset, kIcon);
    write32(kBlock + kMediaFiles[0].offset + 4, kIconBytes);
    write32(kBlock + kMediaFiles[0].offset + 8, kIconBytes);
}

// Each request prints its line; it goes to /dev/null so that only the benchmark's table shows.
uint32_t quiet_request() {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    close(null);
    const uint32_t result = run_savedata_request(kBlock);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return result;
}

struct Stick {
    Stick() {
        path = fs::temp_directory_path() / ("tessara-save-bench-" + std::to_string(getpid()));
        set_memstick_root(path);
    }
    ~Stick() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

void Save(benchmark::State& state) {
    if (!reserve_guest_memory()) state.SkipWithError("no guest memory");
    const Stick stick;
    const auto size = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        make_block(1, size);
        if (quiet_request() != 0) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (size + kIconBytes));
}
BENCHMARK(Save)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void Load(benchmark::State& state) {
    if (!reserve_guest_memory()) state.SkipWithError("no guest memory");
    const Stick stick;
    const auto size = static_cast<uint32_t>(state.range(0));
    make_block(1, size);
    if (quiet_request() != 0) state.SkipWithError("save failed");
    for (auto _ : state) {
        make_block(0, size);
        if (quiet_request() != 0) state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (size + kIconBytes));
}
BENCHMARK(Load)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

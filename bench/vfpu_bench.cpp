// VFPU speed: a 4x4 matrix-times-vector loop and a vector normalise loop, each a guest module run
// through run_guest, reported as guest instructions per second. The counts of one run come from
// the counting build of the same programs (vfpu_bench_count), never from the measured run.
//
//   vfpu_bench [runs]      measured build
//   vfpu_bench_count       counting build: prints "name instructions vfpu-instructions" per loop

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cpu/guest_runner.h"
#include "cpu/interpreter.h"
#include "cpu/vfpu.h"

namespace {

struct Loop {
    const char* name;
    const char* module;
};
constexpr Loop kLoops[] = {{"transform", TESSARA_VFPU_BENCH_TRANSFORM}, {"normalise", TESSARA_VFPU_BENCH_NORMALIZE}};

bool load(const Loop& loop, psp::GuestProgram& program) {
    std::string error;
    if (psp::load_guest_program(loop.module, program, error)) return true;
    std::fprintf(stderr, "[bench] %s: %s\n", loop.name, error.c_str());
    return false;
}

int count_main() {
    for (const Loop& loop : kLoops) {
        psp::GuestProgram program;
        if (!load(loop, program)) return 1;
        const uint64_t before = psp::executed_instruction_count();
        const uint64_t vfpu_before = psp::vfpu_executed_count();
        const std::string output = psp::run_guest_program(program);
        std::printf("%s %llu %llu\n", loop.name,
                    static_cast<unsigned long long>(psp::executed_instruction_count() - before),
                    static_cast<unsigned long long>(psp::vfpu_executed_count() - vfpu_before));
        std::fprintf(stderr, "%s printed: %s", loop.name, output.c_str());
    }
    return psp::executed_instruction_count() > 0 ? 0 : 1;
}

// The counts of one loop from the counting build's file; zeros when it is missing.
void read_counts(const char* name, unsigned long long& all, unsigned long long& vfpu) {
    std::ifstream file(TESSARA_VFPU_BENCH_COUNT_FILE);
    std::string line_name;
    all = vfpu = 0;
    unsigned long long a = 0, v = 0;
    while (file >> line_name >> a >> v) {
        if (line_name == name) all = a, vfpu = v;
    }
}

int measure(const Loop& loop, int runs) {
    psp::GuestProgram program;
    if (!load(loop, program)) return 1;
    const std::string expected = psp::run_guest_program(program);  // also warms up
    double best = 1e30, total = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::string output = psp::run_guest_program(program);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (output != expected) {
            std::fprintf(stderr, "%s run %d printed %s instead of %s", loop.name, i, output.c_str(), expected.c_str());
            return 1;
        }
        best = std::min(best, seconds);
        total += seconds;
    }
    unsigned long long all = 0, vfpu = 0;
    read_counts(loop.name, all, vfpu);
    std::printf("%s: %s", loop.name, expected.c_str());
    std::printf("  runs: %d, best %.1f ms, mean %.1f ms\n", runs, best * 1e3, total / runs * 1e3);
    if (all == 0) {
        std::printf("  instruction count not available (%s)\n", TESSARA_VFPU_BENCH_COUNT_FILE);
        return 0;
    }
    std::printf("  guest instructions per run: %llu, of them VFPU: %llu\n", all, vfpu);
    std::printf("  guest instructions per second: %.0f million (best run), %.0f million (mean)\n",
                static_cast<double>(all) / best / 1e6, static_cast<double>(all) * runs / total / 1e6);
    std::printf("  VFPU instructions per second: %.0f million (best run)\n", static_cast<double>(vfpu) / best / 1e6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef TESSARA_COUNT_INSTRUCTIONS
    constexpr bool counting = true;
#else
    constexpr bool counting = false;
#endif
    if (counting) return count_main();
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    for (const Loop& loop : kLoops) {
        if (measure(loop, runs) != 0) return 1;
    }
    return 0;
}

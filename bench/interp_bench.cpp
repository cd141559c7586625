// Interpreter speed: runs the guest workload through run_guest and prints guest instructions per
// second. The instruction count of one run comes from the counting build of the same workload
// (interp_bench_count), never from the measured run.
//
//   interp_bench [runs]           measured build
//   interp_bench_count            counting build: prints the records one run executes

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cpu/guest_runner.h"
#include "cpu/interpreter.h"

namespace {

// Runs the workload once and only then reads the counter, which the run advances. This function
// puts just the number on stdout, in the form read_count parses, and sends the workload's own text
// to stderr. A count of zero becomes exit code 1.
int count_main(const psp::GuestProgram& workload) {
    const std::string output = psp::run_guest_program(workload);
    std::printf("%llu\n", static_cast<unsigned long long>(psp::executed_instruction_count()));
    std::fprintf(stderr, "workload printed: %s", output.c_str());
    return psp::executed_instruction_count() > 0 ? 0 : 1;
}

// A file that is absent, empty or not a number yields 0, which measure_main takes to mean that
// there is no count.
uint64_t read_count(const char* path) {
    std::ifstream file(path);
    unsigned long long count = 0;
    file >> count;
    return count;
}

// Needs runs to be at least 1, since the mean divides by it; main clamps the argument.
int measure_main(const psp::GuestProgram& workload, int runs) {
    const std::string expected = psp::run_guest_program(workload);  // also warms up
    double best = 1e30;
    double total = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::string output = psp::run_guest_program(workload);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The clock has already been read, so the comparison costs no measured time.
        if (output != expected) {
            std::fprintf(stderr, "run %d printed %s instead of %s", i, output.c_str(), expected.c_str());
            return 1;
        }
        best = std::min(best, seconds);
        total += seconds;
    }
    const uint64_t count = read_count(TESSARA_BENCH_COUNT_FILE);
    std::printf("workload checksum: %s", expected.c_str());
    std::printf("runs: %d, best %.1f ms, mean %.1f ms\n", runs, best * 1e3, total / runs * 1e3);
    if (count == 0) {
        std::printf("instruction count not available (%s)\n", TESSARA_BENCH_COUNT_FILE);
        return 0;
    }
    // The mean rate is all instructions over all time. With a count of 50 million and runs of 0.5
    // s and 1.0 s, the best is 100 million and the mean 100 / 1.5, printed as 67.
    std::printf("guest instructions per run: %llu\n", static_cast<unsigned long long>(count));
    std::printf("guest instructions per second: %.0f million (best run), %.0f million (mean)\n",
                static_cast<double>(count) / best / 1e6, static_cast<double>(count) * runs / total / 1e6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    psp::GuestProgram workload;
    std::string error;
    if (!psp::load_guest_program(TESSARA_BENCH_WORKLOAD, workload, error)) {
        std::fprintf(stderr, "[bench] %s\n", error.c_str());
        return 1;
    }
#ifdef TESSARA_COUNT_INSTRUCTIONS
    constexpr bool counting = true;
#else
    constexpr bool counting = false;
#endif
    if (counting) return count_main(workload);
    // atoi gives 0 for text that is not a number, which max raises to one run.
    return measure_main(workload, argc > 1 ? std::max(1, std::atoi(argv[1])) : 10);
}

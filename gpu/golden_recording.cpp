/*
 * Boots one guest program over zeroed video memory, runs it while a recorder listens to the GE,
 * and turns the first failed step into a message. The recorder starts only after the boot has
 * succeeded and is stopped before the result of the run is judged.
 */
#include "gpu/golden_recording.h"

#include <cstring>

#include "cpu/guest_memory.h"
#include "gpu/ge.h"
#include "gpu/ge_recorder.h"
#include "gpu/rasteriser.h"
#include "kernel/kernel.h"
#include "kernel/test_boot.h"

namespace psp::test {

std::string record_golden_program(const std::string& name, const std::filesystem::path& recording) {
    std::memset(guest_pointer(kVideoMemory.start), 0, kVideoMemory.size);
    hle::Kernel kernel;
    Ge ge;
    SoftwareRasteriser raster(1);
    ge.set_sink(&raster);
    std::string error;
    const std::string module = "guest_golden_" + name + ".prx";
    if (!hle::boot_test_module(kernel, hle::guest_module_path(module), {}, error)) return error;
    hle::register_ge();
    GeRecorder recorder;
    if (!recorder.start(ge, recording, error)) return error;
    const hle::TestRun run = hle::run_test_module(kernel);
    if (!recorder.stop()) return "the recording of " + name + " could not be written";
    if (run.last != hle::SliceResult::Stopped) return name + " did not run to its end";
    // Printed text counts as a failure even when the program reached its end.
    if (!run.output.empty()) return name + " printed: " + run.output;
    return "";
}

}  // namespace psp::test

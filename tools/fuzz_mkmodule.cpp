// Fuzzes the module maker with damaged linked guest programs.

#include <cstddef>
#include <cstdint>

#include "tools/module_maker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    psp::ModuleOptions options;
    options.name = "fuzz";
    options.executable = size > 0 && (data[size - 1] & 1);
    std::vector<uint8_t> out;
    psp::ModuleSummary summary;
    std::string error;
    psp::make_module({data, size}, options, out, summary, error);
    return 0;
}

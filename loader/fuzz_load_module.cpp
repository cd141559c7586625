// Any byte string either loads or fails with a text; a load that succeeds gives a consistent
// module.
#include <cstdlib>
#include <span>
#include <string>

#include "loader/module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    psp::LoadedModule module;
    std::string error;
    const bool ok =
        psp::load_module(std::span<const uint8_t>(data, size), psp::kModuleLoadBase, module, error);
    // A failure always names its reason, and a success leaves none.
    if (ok != error.empty()) std::abort();
    if (ok && (module.image.size() > psp::kMaxImageSize || module.segment_bases.empty())) {
        std::abort();
    }
    if (ok) (void)psp::stub_list(module);
    return 0;
}

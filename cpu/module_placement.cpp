/*
 * Turns a module file into a guest program that is ready to run: the file is read whole, loaded at
 * kModuleLoadBase, copied into guest memory and decoded together with its stub addresses. Each
 * step works on the result of earlier ones, and the first failure returns false with a reason.
 * `program` is filled in at the very end, so a failed call leaves it as it was.
 */
#include "cpu/module_placement.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "cpu/decoder.h"
#include "cpu/guest_memory.h"
#include "loader/module.h"

namespace psp {

bool place_guest_program(const std::string& module_path, GuestProgram& program,
                         std::string& error) {
    std::ifstream file(module_path, std::ios::binary);
    if (!file) {
        error = "cannot open " + module_path;
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    if (!reserve_guest_memory()) {
        error = "cannot reserve guest memory";
        return false;
    }
    LoadedModule module;
    if (!load_module(bytes, kModuleLoadBase, module, error)) return false;
    if (!guest_range_valid(module.load_address, module.image.size())) {
        error = "image larger than PSP RAM";
        return false;
    }
    // Decoding below gets just an address and a size, so the image has to be in guest memory
    // first.
    copy_to_guest(module.load_address, module.image.data(), module.image.size());
    std::vector<HleStub> stubs;
    for (auto [address, nid] : stub_list(module)) stubs.push_back({address, nid});
    if (!predecode_module_code(module.load_address, static_cast<uint32_t>(module.image.size()),
                               stubs)) {
        error = "cannot decode the module's code";
        return false;
    }
    program.entry = module.entry;
    program.gp = module.gp;
    program.load_address = module.load_address;
    program.size = module.image.size();
    return true;
}

}  // namespace psp

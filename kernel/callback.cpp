// sceKernelCreateCallback and sceKernelDeleteCallback.

#include "kernel/callback.h"

#include <memory>

#include "kernel/errors.h"
#include "kernel/hle_table.h"
#include "kernel/kernel.h"
#include "kernel/waiters.h"

namespace psp::hle {
namespace {

void sceKernelCreateCallback(CpuContext& c) {
    // The name pointer is tested before an object is made, so this error leaves nothing behind.
    if (arg(c, 0) == 0) return result(c, kErrorNoName);
    Kernel& k = kernel();
    auto callback = std::make_unique<Callback>();
    callback->name = read_object_name(arg(c, 0));
    callback->entry = arg(c, 1);
    callback->argument = arg(c, 2);
    // A callback can be created with no current thread, hence the test before the id is read; 0
    // then marks it as ownerless.
    callback->owner = k.current_thread() ? k.current_thread()->id : 0;
    // The move empties the local pointer, so the id has to come from the object that add_object
    // returns.
    result(c, k.add_object(std::move(callback)).id);
}

void sceKernelDeleteCallback(CpuContext& c) {
    Kernel& k = kernel();
    const Callback* callback = k.find<Callback>(arg(c, 0));
    if (!callback) return result(c, kErrorUnknownCallback);
    k.remove_object(callback->id);
    result(c, 0);
}

constexpr HleFunction kCallbackFunctions[] = {
    {"sceKernelCreateCallback", sceKernelCreateCallback},
    {"sceKernelDeleteCallback", sceKernelDeleteCallback},
};

}  // namespace

void register_callback_functions() { register_table(kCallbackFunctions); }

}  // namespace psp::hle

#pragma once
// Kernel objects: everything the game names by an id.

#include <cstdint>
#include <deque>
#include <string>

namespace psp::hle {

struct Object {
    virtual ~Object() = default;
    uint32_t id = 0;
    std::string name;
};

// An object that threads queue on (semaphores, event flags, pools): the kernel takes a thread out
// of this queue when its wait ends by timeout, termination or wake.
struct Waitable : Object {
    std::deque<uint32_t> waiters;  // thread ids, front first
};

struct MemBlock final : Object {
    uint32_t address = 0;
    uint32_t size = 0;  // a multiple of 256
};

// Stands in for a PRX module: system modules are answered by the HLE functions themselves.
struct FakeModule final : Object {};

}  // namespace psp::hle

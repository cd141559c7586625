#pragma once
// The guest thread record.

#include <cstdint>
#include <memory>

#include "cpu/cpu_context.h"
#include "kernel/object.h"
#include "platform/fiber.h"

namespace psp::hle {

enum class ThreadState : uint32_t { Dormant = 0, Ready = 1, Running = 2, Waiting = 3, Dead = 4 };

enum class WaitReason : uint32_t {
    None = 0,
    Delay = 1,
    Wakeup = 2,
    Semaphore = 3,
    EventFlag = 4,
    ThreadEnd = 5,
    MemoryPool = 6,
    Vblank = 7,
    File = 8,
};

inline constexpr uint64_t kNoDeadline = ~uint64_t{0};

struct Thread final : Object {
    CpuContext context;
    uint32_t entry = 0;
    uint32_t priority = 0;  // lower is more urgent; compared unsigned
    uint32_t attributes = 0;
    uint32_t stack_size = 0;
    uint32_t stack_base = 0;
    uint32_t stack_top = 0;
    uint32_t stack_block = 0;  // id of the MemBlock that holds the stack
    uint32_t gp = 0;
    ThreadState state = ThreadState::Dormant;
    int32_t exit_status = 0;
    std::unique_ptr<Fiber> fiber;

    WaitReason wait_reason = WaitReason::None;
    uint32_t wait_object = 0;  // the thread id for ThreadEnd
    uint64_t deadline = kNoDeadline;
    uint32_t timeout_pointer = 0;
    uint32_t wait_count = 0;  // semaphore count or event-flag bits wanted
    uint32_t wait_mode = 0;
    uint32_t result_pointer = 0;
};

const char* state_name(ThreadState state);
const char* wait_reason_name(WaitReason reason);

}  // namespace psp::hle

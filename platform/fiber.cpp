/*
 * Switches between stacks on one host thread using Boost's fcontext. `create` maps a stack and
 * prepares a context that enters `FiberEntry::run` on the first `switch_to`. A context is good for
 * one jump, so whichever side gains control stores the context of the side that just stopped. The
 * running fiber is tracked per host thread, and in address sanitizer builds each jump is bracketed
 * by `announce_switch` and `finish_switch`.
 */
#include "platform/fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <boost/context/detail/fcontext.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSARA_FIBER_ASAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define TESSARA_FIBER_ASAN 1
#endif

#if defined(TESSARA_FIBER_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace psp {

namespace ctx = boost::context::detail;

struct Fiber::State {
    ctx::fcontext_t context = nullptr;
    // Null for a host thread's own fiber, which is how the destructor tells it from a created one.
    uint8_t* mapping = nullptr;  // guard page, then the stack
    size_t mapping_size = 0;
    Body body = nullptr;
    void* parameter = nullptr;
    // The sanitizer needs each stack's extent at every switch.
    const void* stack_bottom = nullptr;
    size_t stack_extent = 0;
    void* fake_stack = nullptr;
};

namespace {

thread_local Fiber* t_running = nullptr;
thread_local std::unique_ptr<Fiber> t_thread_fiber;

void announce_switch([[maybe_unused]] Fiber::State& from, [[maybe_unused]] Fiber::State& to) {
#if defined(TESSARA_FIBER_ASAN)
    __sanitizer_start_switch_fiber(&from.fake_stack, to.stack_bottom, to.stack_extent);
#endif
}

void finish_switch([[maybe_unused]] void* fake_stack, [[maybe_unused]] Fiber::State& previous) {
#if defined(TESSARA_FIBER_ASAN)
    // Also fills in the stack extent of the fiber just left. For a host thread's own fiber this is
    // the only source of it, and it is needed to switch back.
    __sanitizer_finish_switch_fiber(fake_stack, &previous.stack_bottom, &previous.stack_extent);
#endif
}

size_t page_size() {
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

// The fcontext entry: record where the switch came from, then run the body on the new stack.
struct FiberEntry {
    static void run(ctx::transfer_t transfer) {
        Fiber::State& previous = *static_cast<Fiber*>(transfer.data)->state_;
        previous.context = transfer.fctx;
        // A fiber entered for the first time has no saved fake stack to restore, hence the null.
        finish_switch(nullptr, previous);
        Fiber::State& self = *Fiber::running().state_;
        self.body(self.parameter);
        std::fputs("[fiber] a fiber body returned\n", stderr);
        // There is no caller's frame below this one to return to.
        std::abort();
    }
};

std::unique_ptr<Fiber> Fiber::create(Body body, void* parameter, std::string& error) {
    const size_t guard = page_size();
    const size_t total = kStackSize + guard;
    void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) {
        error = std::string("mmap failed (") + std::strerror(errno) + ")";
        return nullptr;
    }
    // A stack overflow then faults into the crash handling instead of running into other memory.
    if (mprotect(mapping, guard, PROT_NONE) != 0) {
        // `errno` is read before `munmap`, which could overwrite it.
        error = std::string("mprotect failed (") + std::strerror(errno) + ")";
        munmap(mapping, total);
        return nullptr;
    }
    std::unique_ptr<Fiber> fiber(new Fiber);
    fiber->state_ = std::make_unique<State>();
    State& state = *fiber->state_;
    state.mapping = static_cast<uint8_t*>(mapping);
    state.mapping_size = total;
    state.body = body;
    state.parameter = parameter;
    state.stack_bottom = state.mapping + guard;
    state.stack_extent = kStackSize;
    // The stack grows downwards, so the context takes the top of the mapping and overflow runs
    // into the guard page at the bottom.
    state.context = ctx::make_fcontext(state.mapping + total, kStackSize, &FiberEntry::run);
    return fiber;
}

Fiber& Fiber::thread_fiber() {
    if (!t_thread_fiber) {
        t_thread_fiber.reset(new Fiber);
        t_thread_fiber->state_ = std::make_unique<State>();
        if (!t_running) t_running = t_thread_fiber.get();
    }
    return *t_thread_fiber;
}

Fiber& Fiber::running() {
    if (!t_running) return thread_fiber();
    return *t_running;
}

void Fiber::switch_to() {
    Fiber& from = running();
    if (&from == this) return;
    // Set before the jump because a new fiber finds itself through `running()` on entry.
    t_running = this;
    announce_switch(*from.state_, *state_);
    ctx::transfer_t transfer = ctx::jump_fcontext(state_->context, &from);
    // Resumed: `transfer` names the fiber that switched back to this one.
    State& previous = *static_cast<Fiber*>(transfer.data)->state_;
    previous.context = transfer.fctx;
    // `from` is this fiber again, now resumed, so the fake stack restored is the one saved when it
    // was suspended.
    finish_switch(from.state_->fake_stack, previous);
}

Fiber::~Fiber() {
    if (!state_) return;
    if (!state_->mapping) {
        // The host thread's own fiber, going away with the thread.
        if (t_running == this) t_running = nullptr;
        return;
    }
    // Unmapping the stack this code is running on would crash at once, so it stops with a message
    // instead.
    if (t_running == this) {
        std::fputs("[fiber] the running fiber cannot be deleted\n", stderr);
        std::abort();
    }
#if defined(TESSARA_FIBER_ASAN)
    // Frames left on the abandoned stack keep their poisoning otherwise.
    __asan_unpoison_memory_region(state_->stack_bottom, state_->stack_extent);
#endif
    munmap(state_->mapping, state_->mapping_size);
}

}  // namespace psp

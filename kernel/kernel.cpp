/*
 * Schedules guest threads cooperatively, each on its own fiber, against a simulated microsecond
 * clock. run_slice fires the due timers, picks the most urgent ready thread and switches to its
 * fiber; control comes back through switch_to_scheduler when the thread blocks, is preempted or
 * exits. The clock moves by one microsecond per system call and jumps ahead when no thread is
 * ready. objects_ owns the threads, threads_ holds plain pointers to them and ready_ holds ids, so
 * an id may outlive its thread but a pointer must not. A wait ends through wake or a timeout, and
 * both put the result in the thread's saved v0 before queueing it.
 */
#include "kernel/kernel.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/interpreter.h"
#include "kernel/errors.h"
#include "kernel/guest_access.h"

namespace psp::hle {
namespace {

Kernel* g_kernel = nullptr;

uint64_t wall_clock_us() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

// Integer division drops the remainder: 1000 to a multiple of 256 is 1255 / 256 = 4, then 1024.
// The sum must not overflow, which the callers ensure by passing bounded or 32-bit values.
uint64_t round_up(uint64_t value, uint64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

Kernel* kernel_or_null() {
    return g_kernel;
}

void kernel_fatal(std::string_view text) {
    // The precision bounds the read, because a string_view need not end in a null character.
    std::fprintf(stderr, "[kernel] fatal: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    std::abort();
}

const char* state_name(ThreadState state) {
    switch (state) {
        case ThreadState::Dormant:
            return "dormant";
        case ThreadState::Ready:
            return "ready";
        case ThreadState::Running:
            return "running";
        case ThreadState::Waiting:
            return "waiting";
        case ThreadState::Dead:
            return "dead";
    }
    return "?";
}

const char* wait_reason_name(WaitReason reason) {
    switch (reason) {
        case WaitReason::Delay:
            return "delay";
        case WaitReason::Wakeup:
            return "wakeup";
        case WaitReason::Semaphore:
            return "semaphore";
        case WaitReason::EventFlag:
            return "event flag";
        case WaitReason::ThreadEnd:
            return "end of thread";
        case WaitReason::MemoryPool:
            return "memory pool";
        case WaitReason::Vblank:
            return "vblank";
        case WaitReason::File:
            return "file";
        case WaitReason::None:
            break;
    }
    return "other";
}

Kernel::Kernel() : free_list_{{kUserMemoryStart, kUserMemorySize}} {
    g_kernel = this;
    host_start_time_us = wall_clock_us();
}

Kernel::~Kernel() {
    // Threads own their fibers; none of them is running while the session is torn down.
    threads_.clear();
    // Clearing threads_ and ready_ frees nothing; the threads and their fibers go with objects_.
    ready_.clear();
    objects_.clear();
    // A kernel constructed later has already taken the pointer, and it must keep it.
    if (g_kernel == this) g_kernel = nullptr;
}

// --- objects -------------------------------------------------------------------------------

void Kernel::insert_object(std::unique_ptr<Object> object) {
    object->id = next_id_++;
    const uint32_t id = object->id;
    objects_.emplace(id, std::move(object));
}

void Kernel::remove_object(uint32_t id) {
    // Threads and memory blocks have state outside objects_. Erasing a thread directly would leave
    // a dangling pointer in threads_.
    if (Thread* thread = find_thread(id)) {
        delete_thread(*thread);
        return;
    }
    if (const MemBlock* block = find<MemBlock>(id)) {
        free_block(block->address);  // its range goes back to the free list
        return;
    }
    objects_.erase(id);
}

// --- threads -------------------------------------------------------------------------------

Thread* Kernel::create_thread(std::string name, uint32_t entry, uint32_t priority,
                              uint64_t stack_size, uint32_t attributes, uint32_t gp) {
    // Checked in 64 bits before rounding, so a huge request fails here instead of wrapping to a
    // small stack.
    if (stack_size > kUserMemorySize) return nullptr;
    const uint64_t size = stack_size < 512 ? 512 : round_up(stack_size, kBlockGranularity);
    MemBlock* stack = alloc_block(size, true, "stack:" + name, std::nullopt, kBlockGranularity);
    if (!stack) return nullptr;

    auto thread = std::make_unique<Thread>();
    thread->name = std::move(name);
    thread->entry = entry;
    thread->priority = priority;
    thread->attributes = attributes;
    thread->gp = gp;
    thread->stack_size = stack->size;
    thread->stack_base = stack->address;
    thread->stack_top = stack->address + stack->size;
    thread->stack_block = stack->id;
    // objects_ takes ownership and assigns the id; threads_ then keeps a plain pointer, which
    // delete_thread has to remove before the object dies.
    Thread& added = add_object(std::move(thread));
    threads_.push_back(&added);
    return &added;
}

uint32_t Kernel::start_thread(Thread& thread, uint32_t length, uint32_t address) {
    if (thread.state != ThreadState::Dormant) return kErrorNotDormant;
    const bool has_arguments = address != 0 && length != 0;
    // The reserve is the 256-byte area at the top plus 64 bytes below the arguments. The smallest
    // stack, 512, leaves 192 bytes, so the subtraction cannot wrap. The limit is a multiple of 16,
    // so rounding the length up to 16 later cannot exceed it.
    if (has_arguments && uint64_t{length} > thread.stack_size - kStackArgumentReserve) {
        return kErrorIllegalArgument;
    }
    // A thread that ran before still has its old fiber, suspended inside exit_current. It is
    // dropped before the context is reset for the new run.
    thread.fiber.reset();
    thread.context = CpuContext{};

    // Lays the stack out from the top down: 256 zeroed bytes with the thread id at top - 64, the
    // arguments rounded to 16, then 64 bytes down to sp. With top 0x0A000000 and 20 bytes of
    // arguments, k0 is 0x09FFFF00, a1 is 0x09FFFEE0 and sp is 0x09FFFEA0.
    const uint32_t top = thread.stack_top;
    std::fill_n(guest_pointer(top - 256), 256, uint8_t{0});
    write32(top - 64, thread.id);
    uint32_t arguments = top - 256;
    if (has_arguments) {
        check_guest_range(address, length);
        arguments = top - 256 - static_cast<uint32_t>(round_up(length, 16));
        // The block may lie on the stack's own top: copy as memmove.
        std::memmove(guest_pointer(arguments), guest_pointer(address), length);
        thread.context.gpr[reg::a1] = arguments;
    }
    // The length is passed on even when the address is null; a1 is then 0 from the cleared
    // context.
    thread.context.gpr[reg::a0] = length;
    thread.context.gpr[26] = top - 256;  // k0
    thread.context.gpr[reg::sp] = arguments - 64;
    thread.context.gpr[reg::gp] = thread.gp;
    thread.context.gpr[reg::ra] = 0;
    thread.context.pc = thread.entry;

    std::string error;
    thread.fiber = Fiber::create(&Kernel::fiber_body, &thread, error);
    if (!thread.fiber) kernel_fatal(error);
    make_ready(thread);
    return 0;
}

// The entry is checked when the thread first runs, not when it is started. If the guest function
// returns, its v0 becomes the exit status, and exit_current never returns, so control does not run
// off the end of the fiber.
void Kernel::fiber_body(void* parameter) {
    Thread& thread = *static_cast<Thread*>(parameter);
    if (!is_runnable(thread.entry)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "thread '%s' entry 0x%08" PRIX32 " is not a known function",
                      thread.name.c_str(), thread.entry);
        kernel_fatal(text);
    }
    run_guest(thread.context, thread.entry);
    kernel().exit_current(static_cast<int32_t>(thread.context.gpr[reg::v0]), false);
}

// Queues at the tail, behind ready threads of equal priority. It does not look for an existing
// entry, so the thread must not be queued already.
void Kernel::make_ready(Thread& thread) {
    thread.state = ThreadState::Ready;
    thread.wait_reason = WaitReason::None;
    ready_.push_back(thread.id);
}

// A lower number is more urgent, and the strict comparison keeps the earliest entry among equals:
// priorities 32, 16, 16 give index 1. Ids of deleted or no longer ready threads are skipped, and
// the queue is emptied when nothing in it qualifies.
Thread* Kernel::pick_next() {
    Thread* best = nullptr;
    size_t best_index = 0;
    uint32_t best_priority = 0xFFFFFFFF;
    for (size_t i = 0; i < ready_.size(); ++i) {
        Thread* thread = find_thread(ready_[i]);
        if (!thread || thread->state != ThreadState::Ready) continue;
        if (thread->priority < best_priority) {
            best = thread;
            best_index = i;
            best_priority = thread->priority;
        }
    }
    if (!best) {
        ready_.clear();
        return nullptr;
    }
    if (best_index == 0) {
        ready_.pop_front();  // the usual case, and much cheaper than a middle erase
    } else {
        ready_.erase(ready_.begin() + static_cast<std::ptrdiff_t>(best_index));
    }
    return best;
}

SliceResult Kernel::run_slice(uint64_t slice_us) {
    // The caller's fiber is where switch_to_scheduler returns to, so it must be recorded before
    // any thread runs.
    scheduler_ = &Fiber::running();
    const uint64_t start = now_;
    const uint64_t end = start + slice_us;
    bool idle_seen = false;
    bool idle_without_hope = true;
    while (!stop_requested) {
        // Timers run before the end test, so a blank or deadline that falls exactly on the slice's
        // end is still handled in this slice.
        process_timers();
        if (now_ >= end) {
            // A slice counts as hopeless only if it went idle and each idle moment was hopeless;
            // any other completed slice resets the count. The count stays after AllWaiting, so a
            // further hopeless slice reports it again at once.
            if (!idle_seen || !idle_without_hope) {
                hopeless_slices_ = 0;
            } else if (++hopeless_slices_ >= kHopelessSlices) {
                return SliceResult::AllWaiting;
            }
            return SliceResult::SliceDone;
        }
        // The thread runs until it switches back by itself. The slice's end is not tested
        // meanwhile, so now_ may be past it on return.
        if (Thread* thread = pick_next()) {
            current_ = thread;
            thread->state = ThreadState::Running;
            if (switch_hook) switch_hook(thread);
            set_active_context(&thread->context);
            thread->fiber->switch_to();
            set_active_context(nullptr);
            current_ = nullptr;
            if (switch_hook) switch_hook(nullptr);
            // Only the thread itself can end its life while it runs, by exiting as Dead.
            if (thread->state == ThreadState::Dead) delete_thread(*thread);
            continue;
        }
        // With nothing ready, time jumps to the next event. At 5000 with a deadline of 9000 and
        // both blank and slice end at 16683, now_ becomes 9000 and the next pass wakes the thread.
        // The max keeps the clock from running backwards.
        uint64_t wake_at = next_vblank_;
        for (const Thread* thread : threads_) {
            if (thread->state == ThreadState::Waiting)
                wake_at = std::min(wake_at, thread->deadline);
        }
        idle_seen = true;
        idle_without_hope = idle_without_hope && hopeless();
        now_ = std::max(now_, std::min(end, wake_at));
    }
    return SliceResult::Stopped;
}

// A ready thread, a wait with a deadline or a wait for the vertical blank is sure to go on, so
// each rules out a deadlock. The wake sources are asked last.
bool Kernel::hopeless() const {
    for (const Thread* thread : threads_) {
        if (thread->state == ThreadState::Ready) return false;
        if (thread->state != ThreadState::Waiting) continue;
        if (thread->deadline != kNoDeadline || thread->wait_reason == WaitReason::Vblank)
            return false;
    }
    for (const auto& may_wake : wake_sources_) {
        if (may_wake()) return false;
    }
    return true;
}

void Kernel::process_timers() {
    // Catches up one tick at a time: a jump from 0 to 40000 gives ticks for 16683 and 33366 and
    // leaves next_vblank_ at 50049. The fields move first, so listeners already see the new count
    // and the coming tick.
    while (now_ >= next_vblank_) {
        next_vblank_ += kVblankPeriodUs;
        ++vblank_count_;
        // A listener may add listeners; they run from the next tick on.
        const size_t listeners = vblank_listeners_.size();
        for (size_t i = 0; i < listeners; ++i) vblank_listeners_[i]();
        for (size_t i = 0; i < threads_.size(); ++i) {
            Thread& thread = *threads_[i];
            if (thread.state == ThreadState::Waiting && thread.wait_reason == WaitReason::Vblank) {
                wake(thread, 0);
            }
        }
    }
    // Spares the scan of all threads on most calls. A bound that is too early costs one extra
    // scan, which corrects it.
    if (now_ >= earliest_deadline_) wake_timed_out();
}

void Kernel::wake_timed_out() {
    uint64_t earliest = kNoDeadline;
    for (Thread* thread : threads_) {
        if (thread->state != ThreadState::Waiting || thread->deadline == kNoDeadline) continue;
        if (thread->deadline > now_) {
            earliest = std::min(earliest, thread->deadline);
            continue;
        }
        // An expired delay is a normal end and returns 0. Other waits return the timeout error,
        // with 0 written as the time left.
        uint32_t result = 0;
        if (thread->wait_reason != WaitReason::Delay) {
            if (thread->timeout_pointer) checked_write32(thread->timeout_pointer, 0);
            result = kErrorWaitTimeout;
        }
        // Must come before make_ready, which clears the wait_reason that remove_waiter goes by;
        // otherwise the id would stay in the object's waiters.
        remove_waiter(*thread);
        thread->context.gpr[reg::v0] = result;
        make_ready(*thread);
    }
    earliest_deadline_ = earliest;
}

void Kernel::switch_to_scheduler() {
    if (!scheduler_) kernel_fatal("scheduler not running");
    // The active context is shared by all fibers, and run_slice changes it while this one is
    // suspended, so it is kept on this fiber's stack and put back on resumption.
    CpuContext* mine = active_context();
    scheduler_->switch_to();
    set_active_context(mine);
}

void Kernel::leave_for_wait() {
    Thread& thread = *current_;
    thread.state = ThreadState::Waiting;
    // Without this the new deadline could lie below the bound, and process_timers would skip the
    // scan that ends the wait.
    earliest_deadline_ = std::min(earliest_deadline_, thread.deadline);
    switch_to_scheduler();
}

// Does not add the thread to the object's waiters. A null timeout pointer waits without limit;
// otherwise the relative time it points to becomes an absolute deadline, so 500 at time 1000 gives
// 1500.
void Kernel::block_current(WaitReason reason, uint32_t object_id, uint32_t timeout_pointer) {
    if (!current_ || callback_depth != 0) {
        kernel_fatal("blocking call outside a thread (callback or interrupt handler)");
    }
    Thread& thread = *current_;
    thread.wait_reason = reason;
    thread.wait_object = object_id;
    thread.timeout_pointer = timeout_pointer;
    thread.deadline = timeout_pointer ? now_ + checked_read32(timeout_pointer) : kNoDeadline;
    leave_for_wait();
}

void Kernel::delay_current(uint64_t microseconds) {
    if (!current_ || callback_depth != 0) kernel_fatal("delay outside a thread");
    Thread& thread = *current_;
    thread.wait_reason = WaitReason::Delay;
    thread.wait_object = 0;
    thread.timeout_pointer = 0;
    // A delay of 0 becomes 1, so the deadline always lies ahead and the thread really gives up its
    // turn.
    thread.deadline = now_ + std::max<uint64_t>(microseconds, 1);
    leave_for_wait();
}

void Kernel::wake(Thread& thread, uint32_t result) {
    // Ignoring a thread that is not waiting keeps it from being queued twice.
    if (thread.state != ThreadState::Waiting) return;
    // Only a successful wake reports the time left: a deadline of 1500 reached at 1200 writes 300.
    // An error result leaves the game's variable alone.
    if (result == 0 && thread.timeout_pointer != 0 && thread.deadline != kNoDeadline) {
        const uint64_t left = thread.deadline > now_ ? thread.deadline - now_ : 0;
        checked_write32(thread.timeout_pointer, static_cast<uint32_t>(left));
    }
    remove_waiter(thread);
    thread.context.gpr[reg::v0] = result;
    make_ready(thread);
}

void Kernel::remove_waiter(Thread& thread) {
    // Only these three reasons use a waiters list. Threads waiting for another's end are found by
    // scanning threads_ in wake_end_waiters.
    switch (thread.wait_reason) {
        case WaitReason::Semaphore:
        case WaitReason::EventFlag:
        case WaitReason::MemoryPool:
            break;
        default:
            return;
    }
    if (Waitable* object = find<Waitable>(thread.wait_object)) {
        std::erase(object->waiters, thread.id);
    }
}

// Due timers are handled first, so a thread whose delay has just ended can take over now. Equal
// priority never preempts.
void Kernel::preempt_check() {
    if (!current_ || callback_depth != 0) return;
    process_timers();
    Thread& running = *current_;
    for (uint32_t id : ready_) {
        const Thread* other = find_thread(id);
        if (!other || other->state != ThreadState::Ready || other->priority >= running.priority) {
            continue;
        }
        // Goes to the front, unlike make_ready, so the preempted thread resumes before others of
        // its priority. The push invalidates the loop's iterators, so the function must return
        // without another step.
        ready_.push_front(running.id);
        running.state = ThreadState::Ready;
        switch_to_scheduler();
        return;
    }
}

void Kernel::after_system_call() {
    // A thread that polls without blocking still moves the clock, so timers come due.
    ++now_;
    preempt_check();
}

// In thread-list order, as every scan of the kernel.
void Kernel::wake_end_waiters(const Thread& ended, uint32_t result) {
    for (Thread* waiter : threads_) {
        if (waiter->state == ThreadState::Waiting && waiter->wait_reason == WaitReason::ThreadEnd &&
            waiter->wait_object == ended.id) {
            wake(*waiter, result);
        }
    }
}

void Kernel::exit_current(int32_t status, bool and_delete) {
    // Leaving from inside a call into guest code would strand the call's nesting.
    if (!current_ || callback_depth != 0) kernel_fatal("thread exit outside a thread");
    Thread& thread = *current_;
    // A dormant thread can be started again. A dead one is deleted by run_slice, because its fiber
    // cannot be destroyed while it is executing here.
    thread.state = and_delete ? ThreadState::Dead : ThreadState::Dormant;
    thread.wait_reason = WaitReason::None;
    thread.exit_status = status;
    wake_end_waiters(thread, static_cast<uint32_t>(status));
    switch_to_scheduler();
    kernel_fatal("exited thread resumed");
}

// Not for the running thread: nothing switches away here, and deletion destroys the fiber. The
// waiters entry goes while wait_reason is still set, and deletion comes last because it ends the
// reference.
void Kernel::terminate(Thread& thread, bool and_delete) {
    if (thread.state == ThreadState::Waiting) remove_waiter(thread);
    std::erase(ready_, thread.id);
    thread.state = ThreadState::Dormant;
    thread.wait_reason = WaitReason::None;
    wake_end_waiters(thread, kErrorThreadTerminated);
    if (and_delete) delete_thread(thread);
}

// Neither wakes end waiters nor cleans ready_; a leftover id is skipped by pick_next. The
// reference is dead after the final erase.
void Kernel::delete_thread(Thread& thread) {
    std::erase(threads_, &thread);
    thread.fiber.reset();
    // The game may have freed the stack block itself, and the range may belong to a new block.
    if (find<MemBlock>(thread.stack_block)) free_block(thread.stack_base);
    objects_.erase(thread.id);
}

// --- time ----------------------------------------------------------------------------------

void Kernel::add_vblank_listener(std::function<void()> listener) {
    vblank_listeners_.push_back(std::move(listener));
}

void Kernel::add_wake_source(std::function<bool()> may_wake) {
    wake_sources_.push_back(std::move(may_wake));
}

// --- dump ----------------------------------------------------------------------------------

std::string Kernel::thread_dump() const {
    std::vector<const Thread*> listed;
    for (const auto& [id, object] : objects_) {
        if (const Thread* thread = find_thread(id)) listed.push_back(thread);
    }
    // The hash map has no useful order; ids only grow, so sorting by them lists threads by
    // creation.
    std::sort(listed.begin(), listed.end(),
              [](const Thread* a, const Thread* b) { return a->id < b->id; });
    std::string text = "threads:\n";
    char line[256];
    for (const Thread* thread : listed) {
        std::snprintf(line, sizeof line, "  0x%04" PRIX32 " %-24s prio 0x%02" PRIX32 "  %-8s",
                      thread->id, thread->name.c_str(), thread->priority,
                      state_name(thread->state));
        text += line;
        if (thread->state == ThreadState::Waiting) {
            text += " for ";
            text += wait_reason_name(thread->wait_reason);
            const auto object = objects_.find(thread->wait_object);
            // Delays and blanks are not waits on an object, so no name is printed for them. The
            // lookup may also fail when the object has been deleted.
            if (object != objects_.end() && thread->wait_reason != WaitReason::Delay &&
                thread->wait_reason != WaitReason::Vblank) {
                std::snprintf(line, sizeof line, " 0x%04" PRIX32 " '%s'", object->second->id,
                              object->second->name.c_str());
                text += line;
            }
        }
        std::snprintf(line, sizeof line, "  (pc 0x%08" PRIX32 " ra 0x%08" PRIX32 ")\n",
                      thread->context.pc, thread->context.gpr[reg::ra]);
        text += line;
    }
    return text;
}

}  // namespace psp::hle

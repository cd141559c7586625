#pragma once
// The kernel: the object table, guest threads on fibers and their scheduler, guest time and the
// vertical-blank tick, user memory and the stop/exec request. One per session; everything runs
// on the host thread that calls run_slice.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/object.h"
#include "kernel/thread.h"

namespace psp {
class DiscImage;
}

namespace psp::hle {

inline constexpr uint64_t kVblankPeriodUs = 16683;
inline constexpr uint32_t kUserMemoryStart = 0x08800000;
inline constexpr uint32_t kUserMemorySize = 0x01800000;
inline constexpr uint32_t kUserMemoryEnd = kUserMemoryStart + kUserMemorySize;
inline constexpr uint32_t kBlockGranularity = 256;
// Bytes at the top of a new thread's stack that start_thread reserves below its arguments.
inline constexpr uint32_t kStackArgumentReserve = 320;

enum class SliceResult : uint32_t { Stopped = 0, SliceDone = 1, AllWaiting = 2 };

// What the game asked to run next through sceKernelLoadExec.
struct ExecRequest {
    std::string path;
    std::vector<uint8_t> arguments;
};

struct FreeRange {
    uint32_t address = 0;
    uint32_t size = 0;
    bool operator==(const FreeRange&) const = default;
};

class Kernel {
  public:
    // Sets the process-wide kernel pointer; the destructor deletes every fiber and object and
    // clears it.
    Kernel();
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // --- objects ---------------------------------------------------------------------------
    // Gives the object the next id (from 0x100, never reused) and takes ownership.
    template <class T>
    T& add_object(std::unique_ptr<T> object) {
        T& added = *object;
        insert_object(std::move(object));
        return added;
    }
    // Destroys the object, a thread as delete_thread and a memory block as free_block do;
    // nothing for an unknown id.
    void remove_object(uint32_t id);
    // The object when the id names one of class T (or derived from it), else null.
    template <class T>
    T* find(uint32_t id) const {
        auto found = objects_.find(id);
        if (found == objects_.end()) return nullptr;
        Object* object = found->second.get();
        if constexpr (std::is_final_v<T>) {
            return typeid(*object) == typeid(T) ? static_cast<T*>(object) : nullptr;
        } else {
            return dynamic_cast<T*>(object);
        }
    }
    // The scheduler's lookup: a scan of the few live threads beats hashing.
    Thread* find_thread(uint32_t id) const {
        for (Thread* thread : threads_) {
            if (thread->id == id) return thread;
        }
        return nullptr;
    }
    const std::unordered_map<uint32_t, std::unique_ptr<Object>>& objects() const {
        return objects_;
    }
    uint32_t next_id() const { return next_id_; }

    // --- threads ---------------------------------------------------------------------------
    // Null when no stack block is free. The stack size is rounded up to 256 (at least 512).
    Thread* create_thread(std::string name, uint32_t entry, uint32_t priority, uint64_t stack_size,
                          uint32_t attributes, uint32_t gp);
    // 0, kErrorNotDormant, or kErrorIllegalArgument when the arguments do not fit the stack.
    uint32_t start_thread(Thread& thread, uint32_t length, uint32_t address);
    void make_ready(Thread& thread);

    // The frame loop's step: runs guest threads for `slice_us` microseconds of guest time.
    SliceResult run_slice(uint64_t slice_us);

    // Blocking primitives; each returns when the thread runs again, with its v0 already set.
    void block_current(WaitReason reason, uint32_t object_id, uint32_t timeout_pointer);
    void delay_current(uint64_t microseconds);
    void wake(Thread& thread, uint32_t result);
    void remove_waiter(Thread& thread);
    void preempt_check();
    // The post-call step of every system call: one microsecond passes, then a more urgent thread
    // may take over.
    void after_system_call();

    [[noreturn]] void exit_current(int32_t status, bool and_delete);
    void terminate(Thread& thread, bool and_delete);
    void delete_thread(Thread& thread);

    std::string thread_dump() const;

    Thread* current_thread() const { return current_; }
    const std::vector<Thread*>& threads() const { return threads_; }
    const std::deque<uint32_t>& ready_queue() const { return ready_; }

    // --- time ------------------------------------------------------------------------------
    uint64_t now() const { return now_; }
    uint64_t vblank_count() const { return vblank_count_; }
    uint64_t next_vblank() const { return next_vblank_; }
    // Called at every vertical blank, in the order added, before the vblank waiters wake.
    void add_vblank_listener(std::function<void()> listener);
    // Asked when no thread can run and none waits for a time: true while something outside the
    // threads (an enabled interrupt handler, say) could still wake one. Without such a source
    // the run ends with AllWaiting after kHopelessSlices slices.
    void add_wake_source(std::function<bool()> may_wake);
    static constexpr int kHopelessSlices = 60;

    // --- user memory -----------------------------------------------------------------------
    // Alignment below 256 or not a power of two becomes 256; sizes round up to 256 (0 gives
    // 256). The first free range that fits wins, from the low or the high end.
    MemBlock* alloc_block(uint64_t size, bool from_high_end, std::string name,
                          std::optional<uint32_t> fixed_address, uint32_t alignment);
    void free_block(uint32_t address);
    // Takes exactly [address, address + size); a failure is logged and the run goes on.
    MemBlock* reserve_range(uint32_t address, uint64_t size, std::string name);
    const std::vector<FreeRange>& free_list() const { return free_list_; }
    uint32_t max_free_block() const;

    // --- session state, read and written by the HLE families --------------------------------
    ExecRequest next_program;
    bool stop_requested = false;
    bool interrupts_enabled = true;
    bool verbose_file_log = false;
    DiscImage* disc = nullptr;
    uint32_t callback_gp = 0;
    uint32_t main_module_id = 0;
    uint32_t interrupt_stack_base = 0;
    uint32_t callback_depth = 0;
    // Wall-clock microseconds since 1970 at program start; the guest clock starts there.
    uint64_t host_start_time_us = 0;
    // Told the thread that is about to run and, with null, that it has left; lets the
    // diagnostics follow the current thread without reading the kernel from another thread.
    void (*switch_hook)(const Thread* thread) = nullptr;

  private:
    void insert_object(std::unique_ptr<Object> object);
    Thread* pick_next();
    void process_timers();
    void wake_timed_out();
    void switch_to_scheduler();
    void leave_for_wait();
    void wake_end_waiters(const Thread& ended, uint32_t result);
    bool hopeless() const;
    static void fiber_body(void* parameter);

    std::unordered_map<uint32_t, std::unique_ptr<Object>> objects_;
    uint32_t next_id_ = 0x100;
    std::vector<Thread*> threads_;
    std::deque<uint32_t> ready_;
    Thread* current_ = nullptr;
    Fiber* scheduler_ = nullptr;

    uint64_t now_ = 0;
    uint64_t next_vblank_ = kVblankPeriodUs;
    uint64_t vblank_count_ = 0;
    // No waiting thread has an earlier deadline (it may be earlier than the true minimum).
    uint64_t earliest_deadline_ = kNoDeadline;
    std::vector<std::function<void()>> vblank_listeners_;
    std::vector<std::function<bool()>> wake_sources_;
    int hopeless_slices_ = 0;

    std::vector<FreeRange> free_list_;
};

// The session's kernel, set by its constructor; HLE functions reach the kernel through it.
Kernel* kernel_or_null();
inline Kernel& kernel() {
    return *kernel_or_null();
}

// "[kernel] fatal: <text>" on standard error, then abort (the crash handling ends with code 3).
[[noreturn]] void kernel_fatal(std::string_view text);

// HLE families of the kernel, registered with the system-call gate.
void register_thread_functions();  // threads, time and console output
void register_memory_functions();  // memory blocks
void register_module_functions();  // modules, exit and load-exec
// All of the kernel's families; called by register_all.
void register_threadman();

}  // namespace psp::hle

/*
 * Shares a primitive's rows between the calling thread and long-lived workers. dispatch stores the
 * job in plain members, publishes it by raising generation_, draws its own rows and waits for
 * pending_ to reach zero; work wakes, draws its rows and counts itself off. No lock guards the
 * job, so dispatch calls must not overlap.
 */
#include "gpu/raster_rows.h"

namespace psp::raster {
namespace {

// How long a waiting thread polls before it sleeps: long enough to bridge the gap between the
// primitives of a draw, short enough not to hold a core while the guest runs.
constexpr int kSpins = 4000;

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Returns once `value` no longer holds `old`.
template <class T>
T wait_for_change(const std::atomic<T>& value, T old) {
    for (int i = 0; i < kSpins; ++i) {
        const T now = value.load(std::memory_order_acquire);
        if (now != old) return now;
        pause();
    }
    value.wait(old, std::memory_order_acquire);
    return value.load(std::memory_order_acquire);
}

}  // namespace

RowWorkers::RowWorkers(unsigned threads) {
    for (unsigned i = 1; i < threads; ++i) spans_.push_back(std::make_unique<Span>());
    for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this, i] { work(i); });
}

RowWorkers::~RowWorkers() {
    stopping_.store(true, std::memory_order_release);
    // Workers wait on generation_, not stopping_, so it must change to wake them.
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void RowWorkers::dispatch(int first, int last, Span& span, Job job, void* context) {
    const int n = static_cast<int>(threads());
    // With n = 4, rows 0 to 3 stay on the caller and rows 0 to 4 are shared.
    if (n == 1 || last - first < n) {
        for (int y = first; y <= last; ++y) job(context, y, span);
        return;
    }
    first_ = first;
    last_ = last;
    job_ = job;
    context_ = context;
    // Relaxed suffices: the release increment below publishes this count with the job.
    pending_.store(static_cast<unsigned>(n - 1), std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (int y = first; y <= last; y += n) job(context, y, span);
    // Workers use the caller's context until they count off, so returning sooner could leave it
    // dangling.
    for (unsigned left = pending_.load(std::memory_order_acquire); left != 0;)
        left = wait_for_change(pending_, left);
}

void RowWorkers::work(unsigned index) {
    const int n = static_cast<int>(threads());
    Span& span = *spans_[index - 1];
    uint64_t seen = 0;
    for (;;) {
        seen = wait_for_change(generation_, seen);
        if (stopping_.load(std::memory_order_acquire)) return;
        // For n = 4 and first_ = 10, worker 1 draws rows 11, 15, 19.
        for (int y = first_ + static_cast<int>(index); y <= last_; y += n) job_(context_, y, span);
        if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_one();
    }
}

}  // namespace psp::raster

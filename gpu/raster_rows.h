#pragma once
// The rows of one primitive shared out among threads: row y goes to thread (y - first) mod n,
// the calling thread included, and the call returns when every row is drawn. Each pixel is
// drawn by one thread in primitive order, so the picture is the same for any thread count.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "gpu/raster_state.h"

namespace psp::raster {

class RowWorkers {
public:
    // `threads` counts the caller; 1 runs every row on the caller.
    explicit RowWorkers(unsigned threads);
    ~RowWorkers();
    RowWorkers(const RowWorkers&) = delete;
    RowWorkers& operator=(const RowWorkers&) = delete;

    unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // Calls row(y, span) for every y in first … last; `span` is the caller's for its rows.
    template <class Row>
    void run(int first, int last, Span& span, Row& row) {
        const auto call = [](void* context, int y, Span& s) { (*static_cast<Row*>(context))(y, s); };
        dispatch(first, last, span, call, &row);
    }

private:
    using Job = void (*)(void* context, int y, Span& span);
    void dispatch(int first, int last, Span& span, Job job, void* context);
    void work(unsigned index);

    // The job of the current generation; written before the generation is published.
    int first_ = 0, last_ = 0;
    Job job_ = nullptr;
    void* context_ = nullptr;
    std::atomic<uint64_t> generation_{0};
    std::atomic<unsigned> pending_{0};
    std::atomic<bool> stopping_{false};
    std::vector<std::unique_ptr<Span>> spans_;
    std::vector<std::thread> workers_;
};

}  // namespace psp::raster

#pragma once
// The graphics engine: its register file, matrices and palette, the display lists the game
// queued and its signal and finish callbacks, and the command processor that runs the lists.
// Lists run at once, inside the system call that queued or un-stalled them.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "gpu/draw_state.h"

namespace psp {

class Ge;
class GeBackend;
class PrimitiveSink;

struct GeList {
    uint32_t id = 0;
    uint32_t pc = 0;
    uint32_t stall = 0;  // 0: no stall address
    int32_t callback_id = -1;
    uint32_t argument = 0;
    bool done = false;
    std::vector<uint32_t> call_stack;  // pairs of (return address, saved offset)
    uint32_t start = 0;                // the enqueued address, for messages
};

inline constexpr size_t kGeCallStackPairs = 16;
// Commands one run may execute before its list counts as runaway and is ended.
inline constexpr uint64_t kGeCommandLimit = 50'000'000;

struct GeCallbackEntry {
    uint32_t signal_function = 0;
    uint32_t signal_argument = 0;
    uint32_t finish_function = 0;
    uint32_t finish_argument = 0;
};

// Matrices of 4 rows of 3 (rows 0-2 the linear part, row 3 the translation) or 4 of 4, in the
// order the game loads their elements.
using Matrix43 = std::array<float, 12>;
using Matrix44 = std::array<float, 16>;

// Told what the processor does, for the display-list recorder.
class GeObserver {
public:
    virtual ~GeObserver() = default;
    // At the start of every run, before its first command.
    virtual void run_starts(const Ge& ge, const GeList& list) = 0;
    // Around every signal and finish function the processor calls.
    virtual void guest_call_starts(uint32_t address, uint32_t a0, uint32_t a1) = 0;
    virtual void guest_call_ends() = 0;
    // Around every draw command.
    virtual void draw_starts(const Ge& ge) = 0;
    virtual void draw_ends(const Ge& ge) = 0;
    // The processor itself wrote guest memory (a block transfer).
    virtual void memory_changed(uint32_t address, uint32_t size) = 0;
};

class Ge {
public:
    // Runs a guest function to completion with two arguments.
    using GuestCall = std::function<void(uint32_t address, uint32_t a0, uint32_t a1)>;

    Ge();
    ~Ge();
    Ge(const Ge&) = delete;
    Ge& operator=(const Ge&) = delete;

    // Runs `list`, one of `lists`, until it ends, reaches its stall address or runs away. After
    // a signal function returns, the run goes on only if the list is still in the table.
    void run(GeList& list);
    DrawState build_draw_state(bool through, bool flat) const;
    // The GPU renderer, or null for the software path. Not owned.
    void attach_backend(GeBackend* backend) { backend_ = backend; }
    GeBackend* backend() const { return backend_; }
    // Where primitives go without a backend. Not owned; null drops them.
    void set_sink(PrimitiveSink* sink) { sink_ = sink; }
    PrimitiveSink* sink() const { return sink_; }
    // The recorder, or null. Not owned. Command reads are noted through note_read while one is
    // set, so it must also set read_observer.
    void set_observer(GeObserver* observer) { observer_ = observer; }

    GuestCall guest_call;  // installed at the first use of a sceGe function
    uint64_t command_limit = kGeCommandLimit;  // lowered by the fuzzer

    std::array<uint32_t, 256> registers{};
    std::map<uint32_t, GeList> lists;
    uint32_t next_list_id = 1;
    std::map<uint32_t, GeCallbackEntry> callbacks;
    uint32_t next_callback_id = 0;

    uint32_t base = 0;
    uint32_t offset = 0;
    uint32_t vertex_address = 0;
    uint32_t index_address = 0;
    uint32_t pending = 0;  // 0x0E or 0x0F since the last end, else 0

    Matrix43 world{};
    Matrix43 view{};
    Matrix44 projection{};
    Matrix43 texture_generation{};
    std::array<Matrix43, 8> bones{};
    uint32_t world_index = 0, view_index = 0, projection_index = 0;
    uint32_t texture_generation_index = 0, bone_index = 0;
    std::array<float, 8> morph_weights{};

    std::array<uint8_t, 1024> palette{};
    uint32_t palette_load_counter = 1;
    bool palette_dirty = true;

    // Told about every guest range a draw reads (vertices, indices, textures, palettes, block
    // transfer sources), for the display-list recorder; empty when nothing records.
    std::function<void(uint32_t address, uint32_t size)> read_observer;
    void note_read(uint32_t address, uint32_t size) const {
        if (read_observer) read_observer(address, size);
    }

    // Reused from draw to draw: the transformed vertices and the batch for a backend.
    std::vector<ScreenVertex> transformed;
    std::vector<ScreenVertex> batch;

private:
    void forget_done_lists(uint32_t running_id);
    template <bool kObserved>
    void execute_list(GeList& list);
    template <bool kObserved>
    void draw(uint32_t number, uint32_t parameter);
    void call_guest_function(uint32_t address, uint32_t a0, uint32_t a1);
    // Both kinds of call share the limit of kGeCallStackPairs; a call on a full stack is
    // skipped. An empty stack makes a return do nothing.
    void call(GeList& list, uint32_t& pc, uint32_t target) const;
    void return_from_call(GeList& list, uint32_t& pc);
    // Command 0x0C on list.pc; false when the run stops.
    bool end_list(GeList& list, uint32_t parameter);
    // False when the list is gone or done once the guest function returns.
    bool call_signal_handler(const GeList& list, GeCallbackEntry entry, uint32_t signal);
    void flush_backend();
    void block_transfer(uint32_t parameter);
    void load_palette(uint32_t parameter);

    GeBackend* backend_ = nullptr;
    PrimitiveSink* sink_ = nullptr;
    GeObserver* observer_ = nullptr;
};

// The session's GE, set by its constructor; the sceGe functions reach it through it.
Ge* ge_or_null();

// The float a register holds: its 24-bit parameter is the top of the float's bit pattern.
float register_float(uint32_t value);

}  // namespace psp

namespace psp::hle {

// sceGe.
void register_ge();

}  // namespace psp::hle

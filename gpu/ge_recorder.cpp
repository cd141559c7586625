/*
 * Records what a Ge does into a file and plays such a file back on another Ge. After the magic and
 * one state block come tagged records: M for changed memory, R for a list run, C and E around a
 * guest call. While recording, a shadow of guest memory tracks what a replay would hold, so note
 * stores only differing blocks and absorb takes over what the GE drew or copied itself. The replay
 * restores the state, then consumes the records in file order. Guest calls made during a run read
 * on from the same position, so records nest as the calls did.
 */
#include "gpu/ge_recorder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "cpu/guest_memory.h"
#include "gpu/texture_decoder.h"

namespace psp {
namespace {

constexpr char kMagic[8] = {'T', 'S', 'G', 'E', 'R', 'E', 'C', '1'};
// The order matters: Shadow::regions uses the same indices, and at() finds its index from the
// pointer region_of returns into this array.
constexpr std::array<GuestRegion, 3> kRegions{kScratchpad, kVideoMemory, kMainMemory};
// Compared a block at a time, so a run of changed bytes becomes one record.
constexpr size_t kCompareBlock = 64;

// Null for an address outside the three regions. Subtracting the start before comparing keeps the
// test free of overflow.
const GuestRegion* region_of(uint32_t address) {
    for (const GuestRegion& region : kRegions) {
        if (address >= region.start && address - region.start < region.size) return &region;
    }
    return nullptr;
}

// The state block, in the order the file keeps it.
template <typename Visit>
void visit_state(Visit&& visit, auto& ge) {
    // StateWriter and StateReader both pass through here, so what is written is read back in the
    // same order. Adding, dropping or moving a field changes the file format.
    for (auto& r : ge.registers) visit.word(r);
    for (auto* w : {&ge.base, &ge.offset, &ge.vertex_address, &ge.index_address, &ge.pending}) {
        visit.word(*w);
    }
    for (auto& f : ge.world) visit.real(f);
    for (auto& f : ge.view) visit.real(f);
    for (auto& f : ge.texture_generation) visit.real(f);
    for (auto& f : ge.projection) visit.real(f);
    for (auto& bone : ge.bones) {
        for (auto& f : bone) visit.real(f);
    }
    for (auto* w : {&ge.world_index, &ge.view_index, &ge.projection_index,
                    &ge.texture_generation_index, &ge.bone_index}) {
        visit.word(*w);
    }
    for (auto& f : ge.morph_weights) visit.real(f);
    // The 1024 palette bytes travel as 256 words.
    for (size_t i = 0; i < ge.palette.size(); i += 4) visit.bytes(&ge.palette[i], 4);
    visit.word(ge.palette_load_counter);
    visit.flag(ge.palette_dirty);
}

struct StateWriter {
    std::vector<uint32_t> words;
    void word(uint32_t w) { words.push_back(w); }
    // The bit pattern is stored, so the value comes back exactly, NaNs included.
    void real(float f) { words.push_back(std::bit_cast<uint32_t>(f)); }
    void bytes(const uint8_t* b, size_t) {
        uint32_t w;
        std::memcpy(&w, b, 4);
        words.push_back(w);
    }
    void flag(bool b) { words.push_back(b ? 1 : 0); }
};

// The frame and depth buffer rows a draw may write: those inside the scissor.
struct Written {
    uint32_t address;
    uint64_t size;
};

// Whole rows count, whatever the scissor's x range. With rows 10 to 19, a width of 512 and format
// 3, the frame range starts 10 * 512 * 4 = 20480 bytes into the buffer and is 20480 bytes long; a
// depth buffer of the same width gives 10240 and 10240.
std::array<Written, 2> buffers_written(const DrawState& s) {
    const uint32_t pixel = s.frame_buffer_format == 3 ? 4 : 2;
    // A scissor whose end lies above its start gives no rows, so both sizes are 0 and neither note
    // nor absorb touches anything.
    const uint64_t first = s.scissor_y1,
                   rows = s.scissor_y2 >= first ? s.scissor_y2 + 1 - first : 0;
    return {
        Written{
            static_cast<uint32_t>(s.frame_buffer_address + first * s.frame_buffer_width * pixel),
            rows * s.frame_buffer_width * pixel},
        Written{static_cast<uint32_t>(s.depth_buffer_address + first * s.depth_buffer_width * 2),
                rows * s.depth_buffer_width * 2}};
}

DrawState draw_state_of(const Ge& ge) {
    return ge.build_draw_state((ge.registers[0x12] >> 23) & 1, (ge.registers[0x50] & 1) == 0);
}

}  // namespace

// What a replay's guest memory holds at the point the recording has reached, region by region;
// zero before anything is written, as the replay clears guest memory.
struct GeRecorder::Shadow {
    std::array<std::vector<uint8_t>, 3> regions;

    // The shadow bytes of [address, address + size), clipped to the address's region.
    uint8_t* at(uint32_t address, uint64_t& size) {
        // `size` is also a result: it shrinks to what is left of the region, and the caller must
        // go on with the new value. The address must already be masked, as note and absorb do.
        const GuestRegion* region = region_of(address);
        if (!region) return nullptr;
        const size_t index = static_cast<size_t>(region - kRegions.data());
        // The region's end is computed in 64 bits so that it cannot wrap.
        size = std::min<uint64_t>(size, uint64_t{region->start} + region->size - address);
        return regions[index].data() + (address - region->start);
    }
};

GeRecorder::GeRecorder() = default;

// stop writes to the Ge being recorded, so that Ge must still exist here unless the recording was
// stopped earlier.
GeRecorder::~GeRecorder() {
    stop();
}

// Ends a recording already running, even if the new file then cannot be created. Write errors do
// not show in the result; they are kept in failed_ for stop to return.
bool GeRecorder::start(Ge& ge, const std::filesystem::path& path, std::string& error) {
    stop();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error = "cannot create " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    failed_ = false;
    shadow_ = std::make_unique<Shadow>();
    for (size_t i = 0; i < kRegions.size(); ++i) shadow_->regions[i].assign(kRegions[i].size, 0);
    put_bytes(kMagic, sizeof kMagic);
    StateWriter state;
    visit_state(state, ge);
    put_words(state.words);
    ge_ = &ge;
    ge.read_observer = [this](uint32_t address, uint32_t size) { note(address, size); };
    ge.set_observer(this);
    // Draws may build on pictures made before the recording began. Against the zeroed shadow only
    // blocks with a nonzero byte are written. This must follow the state block, which the replay
    // reads before any record.
    note(kVideoMemory.start, kVideoMemory.size);
    return true;
}

// Can be called again, or with nothing recording. The hooks go first, so that the GE cannot reach
// the shadow or the file once they are gone.
bool GeRecorder::stop() {
    if (ge_) {
        ge_->read_observer = nullptr;
        ge_->set_observer(nullptr);
        ge_ = nullptr;
    }
    if (file_) {
        // fclose comes first in the expression so that it runs even after an earlier failure; it
        // can also report buffered data that could not be written.
        failed_ = std::fclose(file_) != 0 || failed_;
        file_ = nullptr;
    }
    shadow_.reset();
    return !failed_;
}

// After the first failure nothing more is written, so later records never follow a gap.
void GeRecorder::put_bytes(const void* data, size_t size) {
    if (!failed_ && std::fwrite(data, 1, size, file_) != size) failed_ = true;
}

void GeRecorder::put_words(std::span<const uint32_t> words) {
    put_bytes(words.data(), words.size_bytes());
}

// Writes an M record for each run of differing blocks. For 200 bytes where only bytes 70 and 130
// changed, the blocks at 64 and 128 differ and the ones at 0 and 192 do not, which gives one
// record at address + 64 with length 128.
void GeRecorder::note(uint32_t address, uint64_t size) {
    address &= kAddressMask;
    uint8_t* shadow = shadow_->at(address, size);
    if (!shadow) return;
    const uint8_t* live = guest_pointer(address);
    uint64_t i = 0;
    const auto block_differs = [&](uint64_t at) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kCompareBlock, size - at));
        return std::memcmp(live + at, shadow + at, n) != 0;
    };
    while (i < size) {
        if (!block_differs(i)) {
            i += kCompareBlock;
            continue;
        }
        const uint64_t first = i;
        while (i < size && block_differs(i)) i += kCompareBlock;
        // `i` moves by whole blocks and can pass the end: with a size of 100 it stops at 128, and
        // the length is cut back to end at 100.
        const uint32_t length = static_cast<uint32_t>(std::min(i, size) - first);
        const char tag = 'M';
        put_bytes(&tag, 1);
        put_words(std::array<uint32_t, 2>{address + static_cast<uint32_t>(first), length});
        put_bytes(live + first, length);
        // From here on the replay holds these bytes too, so they are not written again until they
        // change.
        std::memcpy(shadow + first, live + first, length);
    }
}

// The replay produces these bytes by running the same commands, so they need no record. Without
// this copy the next note would store the GE's own output as if the guest had written it.
void GeRecorder::absorb(uint32_t address, uint64_t size) {
    address &= kAddressMask;
    if (uint8_t* shadow = shadow_->at(address, size))
        std::memcpy(shadow, guest_pointer(address), size);
}

void GeRecorder::run_starts(const Ge& ge, const GeList& list) {
    // The callback entry is stored with every run, since the guest may set or remove callbacks
    // between runs. Without an entry zeros fill its place, keeping the record's layout the same.
    const auto entry = list.callback_id < 0
                           ? ge.callbacks.end()
                           : ge.callbacks.find(static_cast<uint32_t>(list.callback_id));
    const bool has_entry = entry != ge.callbacks.end();
    const GeCallbackEntry e = has_entry ? entry->second : GeCallbackEntry{};
    const char tag = 'R';
    put_bytes(&tag, 1);
    put_words(std::array<uint32_t, 8>{
        list.id, list.pc, list.stall, static_cast<uint32_t>(list.callback_id), list.argument,
        list.done ? 1u : 0u, list.start, static_cast<uint32_t>(list.call_stack.size())});
    put_words(list.call_stack);
    put_words(std::array<uint32_t, 5>{has_entry ? 1u : 0u, e.signal_function, e.signal_argument,
                                      e.finish_function, e.finish_argument});
}

// Opens a bracket that guest_call_ends closes. Records between the two come from what the guest
// function did, including runs of lists it queued.
void GeRecorder::guest_call_starts(uint32_t address, uint32_t a0, uint32_t a1) {
    const char tag = 'C';
    put_bytes(&tag, 1);
    put_words(std::array<uint32_t, 3>{address, a0, a1});
}

void GeRecorder::guest_call_ends() {
    const char tag = 'E';
    put_bytes(&tag, 1);
}

// The texture as the draw will read it, and the buffers it draws over (blending and the depth
// test read them; the guest may have drawn there itself).
void GeRecorder::draw_starts(const Ge& ge) {
    // The M records made here follow the R record of the running list, and the replay applies them
    // before it starts that run.
    const DrawState state = draw_state_of(ge);
    if (state.texture_enable) note(state.texture_address, texture_read_extent(state));
    for (const Written& w : buffers_written(state)) note(w.address, w.size);
}

void GeRecorder::draw_ends(const Ge& ge) {
    for (const Written& w : buffers_written(draw_state_of(ge))) absorb(w.address, w.size);
}

void GeRecorder::memory_changed(uint32_t address, uint32_t size) {
    absorb(address, size);
}

namespace {

// The first error sticks: from then on take returns null, and words and tags read as zero. Callers
// can therefore read several fields and check ok() once before using them.
class Reader {
  public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    bool at_end() const { return position_ == bytes_.size(); }
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    void fail(std::string why) {
        if (error_.empty()) error_ = std::move(why);
    }

    const uint8_t* take(size_t size) {
        // Comparing with the bytes left, instead of adding to the position, keeps a huge size from
        // a damaged file from overflowing.
        if (!ok() || bytes_.size() - position_ < size) {
            fail("the recording ends in the middle of a record");
            return nullptr;
        }
        position_ += size;
        return bytes_.data() + position_ - size;
    }
    uint32_t word() {
        const uint8_t* at = take(4);
        uint32_t w = 0;
        if (at) std::memcpy(&w, at, 4);
        return w;
    }
    char tag() {
        const uint8_t* at = take(1);
        return at ? static_cast<char>(*at) : '\0';
    }
    // Gives a zero character at the end without raising an error, so callers can test for a tag
    // freely.
    char peek() const { return at_end() ? '\0' : static_cast<char>(bytes_[position_]); }

  private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
    std::string error_;
};

// The counterpart of StateWriter. A short file leaves zeros in the remaining fields, and run sees
// the error afterwards.
struct StateReader {
    Reader& in;
    void word(uint32_t& w) { w = in.word(); }
    void real(float& f) { f = std::bit_cast<float>(in.word()); }
    void bytes(uint8_t* b, size_t n) {
        const uint32_t w = in.word();
        std::memcpy(b, &w, n);
    }
    void flag(bool& b) { b = in.word() != 0; }
};

class Replay {
  public:
    Replay(std::span<const uint8_t> bytes, Ge& ge) : in_(bytes), ge_(ge) {}

    bool run(std::string& error) {
        const uint8_t* magic = in_.take(sizeof kMagic);
        if (!magic || std::memcmp(magic, kMagic, sizeof kMagic) != 0) {
            error = "not a GE recording";
            return false;
        }
        StateReader state{in_};
        visit_state(state, ge_);
        // Each index must lie inside what it points into: 12 floats for a 4x3 matrix, 16 for the
        // projection, and 8 bones of 12 floats, so 96.
        if (in_.ok() &&
            (ge_.world_index >= 12 || ge_.view_index >= 12 || ge_.texture_generation_index >= 12 ||
             ge_.projection_index >= 16 || ge_.bone_index >= 96)) {
            in_.fail("the recorded state is damaged");
        }
        // Matches the recorder's zeroed shadow. Records hold only differences from it, so old
        // contents would survive wherever the recording had zeros.
        for (const GuestRegion& region : kRegions) {
            std::memset(guest_pointer(region.start), 0, region.size);
        }
        ge_.guest_call = [this](uint32_t address, uint32_t a0, uint32_t a1) {
            guest_call(address, a0, a1);
        };
        while (in_.ok() && !in_.at_end()) {
            // Calls that match are consumed inside guest_call, during a run. One left over at this
            // level means the run ended without making it.
            if (in_.peek() == 'C' || in_.peek() == 'E') {
                in_.fail("the recording calls a guest function where the replay does not");
            } else {
                play_record();
            }
        }
        // The hook captures this object, which does not outlive the replay.
        ge_.guest_call = nullptr;
        error = in_.error();
        return in_.ok();
    }

  private:
    void play_record() {
        switch (in_.tag()) {
            case 'M':
                return play_memory();
            case 'R':
                return play_run();
            default:
                return in_.fail("unknown record in the recording");
        }
    }

    void play_memory() {
        const uint32_t address = in_.word(), size = in_.word();
        if (!in_.ok()) return;
        if (!guest_range_valid(address, size)) {
            return in_.fail("the recording writes outside guest memory");
        }
        if (const uint8_t* bytes = in_.take(size)) std::memcpy(guest_pointer(address), bytes, size);
    }

    void play_run() {
        // Filled locally and moved into the table only once the whole record has been read and
        // checked.
        GeList list;
        list.id = in_.word();
        list.pc = in_.word();
        list.stall = in_.word();
        list.callback_id = static_cast<int32_t>(in_.word());
        list.argument = in_.word();
        list.done = in_.word() != 0;
        list.start = in_.word();
        const uint32_t stack = in_.word();
        if (!in_.ok()) return;
        // At most 16 pairs, so 32 words, and an even number of them. The check comes before the
        // loop, so a damaged count cannot make the stack grow.
        if (stack > 2 * kGeCallStackPairs || stack % 2 != 0) {
            return in_.fail("the recording holds a damaged call stack");
        }
        for (uint32_t i = 0; i < stack; ++i) list.call_stack.push_back(in_.word());
        const bool has_entry = in_.word() != 0;
        // Braces evaluate their items from left to right, which keeps the four reads in file
        // order; function arguments would not promise that.
        const GeCallbackEntry entry{in_.word(), in_.word(), in_.word(), in_.word()};
        if (!in_.ok()) return;
        if (list.callback_id >= 0) {
            const auto key = static_cast<uint32_t>(list.callback_id);
            if (has_entry) {
                ge_.callbacks[key] = entry;
            } else {
                // An entry left from an earlier run would make the replay call a function the
                // recording did not.
                ge_.callbacks.erase(key);
            }
        }
        // An un-stalled list comes back under its old id and replaces the earlier state. The
        // reference stays valid while nested runs add other lists to the map.
        GeList& target = ge_.lists[list.id];
        target = std::move(list);
        play_reads();
        ge_.run(target);
    }

    // The memory a run reads before it next calls the guest was all there when it started:
    // nothing but the GE itself, which the replay repeats, changes memory in between.
    void play_reads() {
        while (in_.ok() && in_.peek() == 'M') play_record();
    }

    // What the guest function did while it ran: the records up to its end.
    void guest_call(uint32_t address, uint32_t a0, uint32_t a1) {
        // A failure cannot break off the run that called this, so later calls just return and the
        // run goes on to its own end.
        if (!in_.ok()) return;
        if (in_.peek() != 'C') {
            return in_.fail("the replay calls a guest function where the recording does not");
        }
        in_.tag();
        const uint32_t recorded[3] = {in_.word(), in_.word(), in_.word()};
        if (in_.ok() && (recorded[0] != address || recorded[1] != a0 || recorded[2] != a1)) {
            return in_.fail("the replay calls another guest function than the recording");
        }
        // In C, R, C, E, E the run started by R consumes the inner pair through its own
        // guest_call, and the last E ends this loop. A C seen here therefore belongs to no run.
        while (in_.ok() && in_.peek() != 'E') {
            if (in_.at_end() || in_.peek() == 'C') {
                return in_.fail("a guest function of the recording does not return");
            }
            play_record();
        }
        if (!in_.ok()) return;
        in_.tag();
        // The interrupted run goes on after this return, and what it reads up to its next guest
        // call was recorded right behind the E.
        play_reads();
    }

    Reader in_;
    Ge& ge_;
};

}  // namespace

// Replaces the state of `ge` and clears guest memory. On false, both may be left partly replayed.
bool replay_ge_recording(std::span<const uint8_t> recording, Ge& ge, std::string& error) {
    return Replay(recording, ge).run(error);
}

bool replay_ge_recording_file(const std::filesystem::path& path, Ge& ge, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path.string();
        return false;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    return replay_ge_recording(bytes, ge, error);
}

}  // namespace psp

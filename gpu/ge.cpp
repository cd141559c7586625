/*
 * Runs the GE's command lists: it reads 32-bit words from guest memory, takes the top byte as the
 * command and the low 24 bits as its parameter, and mostly just stores the parameter in a
 * register. Draws, palette loads, block transfers and jumps act at once, using the registers as
 * they stand, so the order of commands matters. Signal and finish only leave a pending mark, which
 * the next end command acts on by jumping, calling a guest function or ending the list. An
 * optional backend is flushed before guest code or a block transfer can look at video memory, and
 * an optional observer is told of each step. A list stopped at its stall address keeps its
 * position and goes on from there in a later run.
 */
#include "gpu/ge.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cpu/guest_memory.h"
#include "gpu/ge_backend.h"
#include "gpu/vertex_pipeline.h"

namespace psp {
namespace {

// The Ge built last. The destructor clears it only if it still points to the dying object, so an
// older Ge can go without taking the newer one's place.
Ge* current_ge = nullptr;

constexpr uint32_t kListAddressMask = 0x0FFFFFFF;
// Lists kept once done, before the oldest done ones are forgotten.
constexpr size_t kKeptLists = 64;

constexpr uint32_t kSignal = 0x0E;
constexpr uint32_t kFinish = 0x0F;
// These three are values of bits 16-23 of the signal parameter, not command numbers; command 0x10
// sets the address base and has nothing to do with the jump.
constexpr uint32_t kSignalJump = 0x10;
constexpr uint32_t kSignalCall = 0x11;
constexpr uint32_t kSignalReturn = 0x12;

// The guest region a list is read from, cached so that most commands cost two compares.
struct ListWindow {
    // Start above end makes an empty window, so the first command has to look up its region.
    uint32_t start = 1;
    uint32_t end = 0;

    bool holds_word(uint32_t address) const { return address >= start && address + 4 <= end; }
};

ListWindow window_of(uint32_t address) {
    for (const GuestRegion& region : {kScratchpad, kVideoMemory, kMainMemory}) {
        // The start is compared first, so the subtraction cannot wrap and the size test needs no
        // sum that could overflow.
        if (address >= region.start && address - region.start < region.size) {
            return {region.start, region.start + region.size};
        }
    }
    return {};
}

constexpr Matrix43 kIdentity43{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
constexpr Matrix44 kIdentity44{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

uint32_t bits(uint32_t value, int first, int count) {
    // Count must stay below 32, as a shift by the full width is undefined. For 0x043DDF, bits 0-9
    // give 479 and bits 10-19 give 271.
    return (value >> first) & ((1u << count) - 1);
}

}  // namespace

Ge::Ge() : world(kIdentity43), view(kIdentity43), projection(kIdentity44) {
    registers[0x50] = 1;  // Gouraud shading
    registers[0x55] = 0xFFFFFF;
    registers[0x56] = 0xFFFFFF;
    registers[0x58] = 255;
    registers[0x5D] = 255;
    registers[0xD5] = 0x043DDF;  // scissor end 479, 271
    morph_weights[0] = 1;
    current_ge = this;
}

Ge::~Ge() {
    if (current_ge == this) current_ge = nullptr;
}

Ge* ge_or_null() {
    return current_ge;
}

float register_float(uint32_t value) {
    // The parameter carries the upper 24 bits of a float and the lowest 8 mantissa bits become
    // zero: 0x3F8000 turns into 0x3F800000, which is 1.0.
    return std::bit_cast<float>(value << 8);
}

void Ge::run(GeList& list) {
    if (observer_) observer_->run_starts(*this, list);
    if (backend_) backend_->begin_list();
    // Done before the list starts; the running id is passed so that its own entry is not erased
    // while a reference to it is in use.
    forget_done_lists(list.id);
    // The choice is made once per run, so without an observer the command loop has no test for
    // one.
    if (observer_) {
        execute_list<true>(list);
    } else {
        execute_list<false>(list);
    }
    // Reached for stalled lists too, so what has been drawn so far arrives in video memory. The
    // list itself is not touched any more, because a guest function may have removed it.
    flush_backend();
}

void Ge::forget_done_lists(uint32_t running_id) {
    while (lists.size() > kKeptLists) {
        const auto oldest = lists.begin();
        // Stops at the first entry that is not done, even when later ones are, so the map can stay
        // above the limit for a while.
        if (!oldest->second.done || oldest->first == running_id) return;
        lists.erase(oldest);
    }
}

void Ge::flush_backend() {
    if (!backend_) return;
    backend_->flush();
    backend_->sync_vram();
}

template <bool kObserved>
void Ge::draw(uint32_t number, uint32_t p) {
    if constexpr (kObserved) observer_->draw_starts(*this);
    if (number == 0x04) {
        // Bits 16-18 hold the primitive type and the low 16 bits the vertex count: 0x030006 is
        // type 3 with 6 vertices.
        draw_primitive(*this, (p >> 16) & 7, p & 0xFFFF);
    } else {
        // Only splines carry the two extra 2-bit fields at bits 16 and 18; command 0x05 passes
        // zeros.
        const bool spline = number == 0x06;
        draw_patch(*this, p & 0xFF, (p >> 8) & 0xFF, spline ? (p >> 16) & 3 : 0,
                   spline ? (p >> 18) & 3 : 0, spline);
    }
    if constexpr (kObserved) observer_->draw_ends(*this);
}

void Ge::call_guest_function(uint32_t address, uint32_t a0, uint32_t a1) {
    if (observer_) observer_->guest_call_starts(address, a0, a1);
    // Both callers test guest_call before coming here, and it has to be set.
    guest_call(address, a0, a1);
    if (observer_) observer_->guest_call_ends();
}

// The loop keeps pc in a local; only end (which may call the guest, and the guest may run this
// list again) writes it back and reads it anew.
template <bool kObserved>
void Ge::execute_list(GeList& list) {
    if (list.done) return;  // a done list never runs again
    uint32_t pc = list.pc;
    uint64_t executed = 0;
    ListWindow window;
    for (;;) {
        // Tested before the word is read, so the command at the stall address is not run yet. The
        // list is left not done, and 0 means no stall address.
        if (pc == list.stall && list.stall != 0) break;
        const uint32_t address = pc & kAddressMask;
        if (!window.holds_word(address)) {
            window = window_of(address);
            if (!window.holds_word(address)) {
                std::fprintf(stderr,
                             "[ge] list %" PRIu32 " (from 0x%08" PRIX32
                             "): command address 0x%08" PRIX32
                             " outside guest memory, list ended\n",
                             list.id, list.start, pc);
                // No finish function is called on this path; the list just counts as done.
                list.done = true;
                break;
            }
        }
        if constexpr (kObserved) note_read(address, 4);
        const uint32_t command = read32(address);
        // Moved on before the switch, so calls save the address after themselves, and command 0x14
        // has to take 4 off to get its own address.
        pc += 4;
        const uint32_t number = command >> 24;
        const uint32_t p = command & 0xFFFFFF;
        switch (number) {
            case 0x00:
            case 0x09:
                break;
            case 0x01:
                // The base supplies bits 24-27 and the offset is added after it. With base
                // 0x08000000 and offset 0, the parameter 0x123450 gives 0x08123450.
                vertex_address = ((p | base) + offset) & kListAddressMask;
                break;
            case 0x02:
                index_address = ((p | base) + offset) & kListAddressMask;
                break;
            case 0x04:
            case 0x05:
            case 0x06:
                draw<kObserved>(number, p);
                break;
            case 0x08:
                // The low two bits of the parameter are dropped, so the jump does not take a
                // misaligned position from it.
                pc = (((p & 0xFFFFFC) | base) + offset) & kListAddressMask;
                break;
            case 0x0A:
                call(list, pc, (((p & 0xFFFFFC) | base) + offset) & kListAddressMask);
                break;
            case 0x0B:
                return_from_call(list, pc);
                break;
            case 0x0C:
                // end_list works on list.pc, both as the return address of a signal call and as
                // the place where a jump puts its target, so the local has to be written back
                // first.
                list.pc = pc;
                // Returns without the final write to list.pc: the list may have been erased by the
                // guest function, or already run further by it.
                if (!end_list(list, p)) return;
                pc = list.pc;
                break;
            case kSignal:
            case kFinish:
                registers[number] = p;
                // The mark belongs to the Ge and stays through any commands in between, until an
                // end command takes it.
                pending = number;
                break;
            case 0x10:
                // Parameter bits 16-19 move to address bits 24-27; 0x080000 becomes 0x08000000.
                base = (p & 0x0F0000) << 8;
                registers[number] = p;
                break;
            case 0x13:
                offset = p << 8;
                break;
            case 0x14:
                offset = pc - 4;
                break;
            case 0x2A:
                bone_index = p % 96;
                break;
            case 0x2B:
                // The 96 floats are eight matrices of 12, so index 30 is element 6 of matrix 2.
                // The index moves on by itself and wraps to 0 after 95.
                bones[bone_index / 12][bone_index % 12] = register_float(p);
                bone_index = (bone_index + 1) % 96;
                break;
            case 0x2C:
            case 0x2D:
            case 0x2E:
            case 0x2F:
            case 0x30:
            case 0x31:
            case 0x32:
            case 0x33:
                morph_weights[number - 0x2C] = register_float(p);
                registers[number] = p;
                break;
            case 0x3A:
                world_index = p % 12;
                break;
            case 0x3B:
                world[world_index] = register_float(p);
                world_index = (world_index + 1) % 12;
                break;
            case 0x3C:
                view_index = p % 12;
                break;
            case 0x3D:
                view[view_index] = register_float(p);
                view_index = (view_index + 1) % 12;
                break;
            case 0x3E:
                projection_index = p & 15;
                break;
            case 0x3F:
                projection[projection_index] = register_float(p);
                projection_index = (projection_index + 1) & 15;
                break;
            case 0x40:
                texture_generation_index = p % 12;
                break;
            case 0x41:
                texture_generation[texture_generation_index] = register_float(p);
                texture_generation_index = (texture_generation_index + 1) % 12;
                break;
            case 0xC4:
                load_palette(p);
                break;
            case 0xC5:
                registers[number] = p;
                // A new format changes how the same palette bytes are read, so it marks the
                // palette dirty without a load.
                palette_dirty = true;
                break;
            case 0xEA:
                registers[number] = p;
                block_transfer(p);
                break;
            default:
                registers[number] = p;
                break;
        }
        // Stops a list that jumps in a circle. The count is local, so a list that resumes after a
        // stall starts again from 0.
        if (++executed > command_limit) {
            std::fprintf(stderr,
                         "[ge] list %" PRIu32 " (from 0x%08" PRIX32 ") ran %" PRIu64
                         " commands without ending, ended at 0x%08" PRIX32 "\n",
                         list.id, list.start, command_limit, pc);
            list.done = true;
            break;
        }
    }
    list.pc = pc;
}

void Ge::call(GeList& list, uint32_t& pc, uint32_t target) const {
    // When the stack is full the call is skipped and the list goes on with the next command. Each
    // level takes two entries, hence the factor 2.
    if (list.call_stack.size() >= 2 * kGeCallStackPairs) return;
    list.call_stack.push_back(pc);
    list.call_stack.push_back(offset);
    pc = target;
}

void Ge::return_from_call(GeList& list, uint32_t& pc) {
    if (list.call_stack.size() < 2) return;
    // Popped in the reverse order of call: offset first, then the address. The base is not saved,
    // so a change made in the called list stays.
    offset = list.call_stack.back();
    list.call_stack.pop_back();
    pc = list.call_stack.back();
    list.call_stack.pop_back();
}

bool Ge::end_list(GeList& list, uint32_t parameter) {
    const uint32_t ended = pending;
    // Cleared before anything else happens, so a guest function that runs another list does not
    // hand it this mark.
    pending = 0;
    const auto found = list.callback_id < 0
                           ? callbacks.end()
                           : callbacks.find(static_cast<uint32_t>(list.callback_id));
    // A copy: the guest function may unset its own entry.
    const GeCallbackEntry entry = found != callbacks.end() ? found->second : GeCallbackEntry{};
    if (ended == kSignal) {
        const uint32_t signal = registers[kSignal];
        // The signal's low 16 bits form the upper half of the address and the end parameter the
        // lower half. Signal 0x100880 with parameter 0x1234 gives 0x08801234; the kind byte is
        // shifted out, and base and offset play no part.
        const uint32_t target = ((signal << 16) | (parameter & 0xFFFF)) & kListAddressMask;
        switch ((signal >> 16) & 0xFF) {
            case kSignalJump:
                list.pc = target;
                return true;
            case kSignalCall:
                call(list, list.pc, target);
                return true;
            case kSignalReturn:
                return_from_call(list, list.pc);
                return true;
            default:
                // Without a handler the signal is ignored and the list goes on after the end
                // command.
                if (entry.signal_function == 0 || !guest_call) return true;
                return call_signal_handler(list, entry, signal & 0xFFFF);
        }
    }
    // Set before the guest function is called, so a nested run of this list returns at once. An
    // end with no mark pending comes here as well, but calls no function.
    list.done = true;
    flush_backend();
    if (ended == kFinish && entry.finish_function != 0 && guest_call) {
        call_guest_function(entry.finish_function, registers[kFinish] & 0xFFFF,
                            entry.finish_argument);
    }
    return false;
}

bool Ge::call_signal_handler(const GeList& list, GeCallbackEntry entry, uint32_t signal) {
    // Copied first, because the reference may be dead once the guest function returns.
    const uint32_t id = list.id;
    // The handler may read video memory, so finished drawing has to be there before it starts.
    flush_backend();
    call_guest_function(entry.signal_function, signal, entry.signal_argument);
    if (backend_) backend_->begin_list();
    const auto still = lists.find(id);
    // The list goes on only if its id still leads to this same object. The order of the tests
    // matters: list.done may be read only after the lookup has shown that the object exists.
    return still != lists.end() && &still->second == &list && !list.done;
}

void Ge::load_palette(uint32_t parameter) {
    registers[0xC4] = parameter;
    const uint32_t address = ((registers[0xB1] & 0xFF0000) << 8) | (registers[0xB0] & 0xFFFFF0);
    const uint32_t count = parameter & 0x3F;
    // The count is in blocks of 32 bytes, so 16 loads 512. Above 32 it is held at 1024, the size
    // of the palette.
    const uint32_t bytes = count <= 32 ? count * 32 : 1024;
    // A load that fails these tests leaves the old palette bytes, yet the counter and the dirty
    // mark below still change.
    if (address != 0 && count != 0 && guest_range_valid(address, bytes)) {
        note_read(address & kAddressMask, bytes);
        std::memcpy(palette.data(), guest_pointer(address), bytes);
    }
    ++palette_load_counter;
    palette_dirty = true;
}

// Rows are copied in order, each as memmove does; a transfer whose rows do not all lie inside
// one region is skipped as a whole.
void Ge::block_transfer(uint32_t parameter) {
    const auto& r = registers;
    const uint32_t source = ((r[0xB3] & 0xFF0000) << 8) | (r[0xB2] & 0xFFFFF0);
    const uint32_t source_width = r[0xB3] & 0x7F8;
    const uint32_t destination = ((r[0xB5] & 0xFF0000) << 8) | (r[0xB4] & 0xFFFFF0);
    const uint32_t destination_width = r[0xB5] & 0x7F8;
    const uint32_t source_x = bits(r[0xEB], 0, 10), source_y = bits(r[0xEB], 10, 10);
    const uint32_t destination_x = bits(r[0xEC], 0, 10), destination_y = bits(r[0xEC], 10, 10);
    // Both are stored less one, so 0 means 1 and 1023 means 1024; neither can be empty.
    const uint32_t width = bits(r[0xEE], 0, 10) + 1, height = bits(r[0xEE], 10, 10) + 1;
    const uint32_t pixel_bytes = (parameter & 1) != 0 ? 4 : 2;
    const uint64_t row_bytes = uint64_t{width} * pixel_bytes;
    const auto row_address = [&](uint32_t start, uint32_t stride, uint32_t x, uint64_t y) {
        // Kept in 64 bits so that large coordinates run past the region and fail the check instead
        // of wrapping back into it.
        return uint64_t{start & kAddressMask} + (x + y * stride) * pixel_bytes;
    };
    // From the first byte of the first row to the last byte of the last.
    struct Span {
        uint64_t first, size;
        bool valid() const {
            // The first test must come before the cast, which would otherwise cut a too large
            // address to one that looks valid.
            return first <= kAddressMask && guest_range_valid(static_cast<uint32_t>(first), size);
        }
    };
    const auto span = [&](uint32_t start, uint32_t stride, uint32_t x, uint32_t y) {
        const uint64_t first = row_address(start, stride, x, y);
        // The gap after the last row is not counted: 480x272 pixels of 4 bytes with a stride of
        // 512 span 271 * 2048 + 1920 = 556928 bytes.
        return Span{first,
                    row_address(start, stride, x, uint64_t{y} + height - 1) + row_bytes - first};
    };
    const Span from = span(source, source_width, source_x, source_y);
    const Span to = span(destination, destination_width, destination_x, destination_y);
    if (!from.valid() || !to.valid()) return;
    // The renderer's pictures reach video memory before the copy reads them.
    flush_backend();
    note_read(static_cast<uint32_t>(from.first), static_cast<uint32_t>(from.size));
    for (uint32_t row = 0; row < height; ++row) {
        std::memmove(
            guest_pointer(static_cast<uint32_t>(row_address(
                destination, destination_width, destination_x, uint64_t{destination_y} + row))),
            guest_pointer(static_cast<uint32_t>(
                row_address(source, source_width, source_x, uint64_t{source_y} + row))),
            row_bytes);
    }
    // Told only after the copy, so observer and backend find the new bytes in guest memory.
    if (observer_) {
        observer_->memory_changed(static_cast<uint32_t>(to.first), static_cast<uint32_t>(to.size));
    }
    if (backend_) {
        backend_->block_transfer(source, source_width, source_x, source_y, destination,
                                 destination_width, destination_x, destination_y, width, height,
                                 pixel_bytes);
    }
}

DrawState Ge::build_draw_state(bool through, bool flat) const {
    const auto& r = registers;
    DrawState s;
    // The mask and the fixed top bits keep the address within the 2 MB from 0x04000000, whatever
    // the register holds.
    s.frame_buffer_address = (r[0x9C] & 0x1FFFF0) | 0x04000000;
    s.frame_buffer_width = r[0x9D] & 0x7FC;
    s.frame_buffer_format = r[0xD2] & 3;
    s.depth_buffer_address = (r[0x9E] & 0x1FFFF0) | 0x04000000;
    s.depth_buffer_width = r[0x9F] & 0x7FC;
    s.scissor_x1 = bits(r[0xD4], 0, 10);
    s.scissor_y1 = bits(r[0xD4], 10, 10);
    s.scissor_x2 = bits(r[0xD5], 0, 10);
    s.scissor_y2 = bits(r[0xD5], 10, 10);
    s.clear_mode = r[0xD3] & 1;
    s.clear_flags = r[0xD3] >> 8;
    s.through = through;
    s.flat = flat;
    s.cull_enable = r[0x1D] & 1;
    s.cull_face = r[0x9B] & 1;

    s.texture_enable = r[0x1E] & 1;
    s.texture_address = ((r[0xA8] & 0x0F0000) << 8) | (r[0xA0] & 0xFFFFF0);
    // A width of 0 becomes 1, so the state never carries a zero row width for the texture.
    s.texture_buffer_width = (r[0xA8] & 0x7FF) != 0 ? r[0xA8] & 0x7FF : 1;
    // The register holds the power of two, and 9 is the limit: 8 gives 256, and 9 to 15 give 512.
    s.texture_width = 1u << std::min<uint32_t>(r[0xB8] & 0xF, 9);
    s.texture_height = 1u << std::min<uint32_t>((r[0xB8] >> 8) & 0xF, 9);
    s.texture_format = r[0xC3] & 0xF;
    s.swizzled = r[0xC2] & 1;
    s.linear_magnification = bits(r[0xC6], 8, 1);
    s.clamp_u = r[0xC7] & 1;
    s.clamp_v = bits(r[0xC7], 8, 1);
    s.texture_function = r[0xC9] & 7;
    s.use_texture_alpha = bits(r[0xC9], 8, 1);
    s.colour_doubling = bits(r[0xC9], 16, 1);
    s.texture_environment_colour = r[0xCA];
    s.palette_format = r[0xC5];
    s.palette_load_counter = palette_load_counter;
    // A pointer into this Ge, not a copy: a later load changes the bytes behind an older state.
    // The load counter taken with it is what makes states from before and after a load compare
    // unequal.
    s.palette_data = palette.data();

    s.alpha_test_enable = r[0x22] & 1;
    s.alpha_function = r[0xDB] & 7;
    s.alpha_reference = bits(r[0xDB], 8, 8);
    s.alpha_mask = bits(r[0xDB], 16, 8);
    s.colour_test_enable = r[0x27] & 1;
    s.colour_function = r[0xD8] & 3;
    s.colour_reference = r[0xD9] & 0xFFFFFF;
    s.colour_mask = r[0xDA] & 0xFFFFFF;
    s.depth_test_enable = r[0x23] & 1;
    s.depth_function = r[0xDE] & 7;
    s.depth_writes_disabled = r[0xE7] & 1;
    s.stencil_test_enable = r[0x24] & 1;
    s.stencil_function = r[0xDC] & 7;
    s.stencil_reference = bits(r[0xDC], 8, 8);
    s.stencil_mask = bits(r[0xDC], 16, 8);
    s.stencil_fail = r[0xDD] & 7;
    s.stencil_depth_fail = bits(r[0xDD], 8, 3);
    s.stencil_pass = bits(r[0xDD], 16, 3);
    s.blend_enable = r[0x21] & 1;
    s.blend_source = r[0xDF] & 0xF;
    s.blend_destination = bits(r[0xDF], 4, 4);
    s.blend_equation = bits(r[0xDF], 8, 4);
    s.fixed_colour_a = r[0xE0];
    s.fixed_colour_b = r[0xE1];
    s.fog_enable = r[0x1F] & 1;
    s.fog_colour = r[0xCF] & 0xFFFFFF;
    s.colour_write_mask = r[0xE8] & 0xFFFFFF;
    s.alpha_write_mask = r[0xE9] & 0xFF;
    return s;
}

}  // namespace psp

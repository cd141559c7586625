#include "input/ctrl_hle.h"

#include <algorithm>
#include <array>
#include <optional>

#include "cpu/guest_memory.h"
#include "kernel/hle_table.h"
#include "kernel/kernel.h"

namespace psp::hle {
namespace {

struct Published {
    uint32_t buttons = 0;
    uint8_t stick_x = 128;
    uint8_t stick_y = 128;
};
Published g_published;

// The vertical-blank count at the previous sceCtrlReadBufferPositive; none before the first.
std::optional<uint64_t> g_last_read_vblank;

void put_le32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Counts are unsigned: 0 still writes one record, and none passes the bound.
uint32_t record_count(uint32_t asked) {
    return std::clamp<uint32_t>(asked, 1, kCtrlMaxRecords);
}

// The whole range is checked before anything is written, so a buffer that runs off guest memory
// is the guest fault and leaves no partial records.
void write_records(CpuContext& c) {
    const uint32_t buffer = arg(c, 0);
    const uint32_t count = record_count(arg(c, 1));
    std::array<uint8_t, kCtrlRecordSize> record{};
    put_le32(&record[0], static_cast<uint32_t>(kernel().now()));
    put_le32(&record[4], g_published.buttons);
    record[8] = g_published.stick_x;
    record[9] = g_published.stick_y;
    std::array<uint8_t, kCtrlRecordSize * kCtrlMaxRecords> records{};
    for (uint32_t i = 0; i < count; ++i) {
        std::copy(record.begin(), record.end(), records.begin() + i * kCtrlRecordSize);
    }
    copy_to_guest(buffer, records.data(), size_t{count} * kCtrlRecordSize);
    result(c, count);
}

void sceCtrlSetSamplingCycle(CpuContext& c) {
    result(c, 0);
}

void sceCtrlSetSamplingMode(CpuContext& c) {
    result(c, 0);
}

void sceCtrlPeekBufferPositive(CpuContext& c) {
    write_records(c);
}

// A game that reads in a loop is paced at one read per frame.
void sceCtrlReadBufferPositive(CpuContext& c) {
    Kernel& k = kernel();
    if (g_last_read_vblank == k.vblank_count()) k.block_current(WaitReason::Vblank, 0, 0);
    g_last_read_vblank = k.vblank_count();
    write_records(c);
}

constexpr HleFunction kCtrlFunctions[] = {
    {"sceCtrlSetSamplingCycle", sceCtrlSetSamplingCycle},
    {"sceCtrlSetSamplingMode", sceCtrlSetSamplingMode},
    {"sceCtrlPeekBufferPositive", sceCtrlPeekBufferPositive},
    {"sceCtrlReadBufferPositive", sceCtrlReadBufferPositive},
};

}  // namespace

void register_ctrl() {
    // One registration per run: a new run starts with no read seen.
    g_last_read_vblank.reset();
    register_table(kCtrlFunctions);
}

void publish_controls(uint32_t buttons, uint8_t stick_x, uint8_t stick_y) {
    g_published = {buttons, stick_x, stick_y};
}

}  // namespace psp::hle

#pragma once
// The controller functions the game reads (sceCtrl): the frame's button word and stick bytes as
// 16-byte records, and the read that paces its caller at one call per vertical blank.

#include <cstdint>

namespace psp::hle {

inline constexpr uint32_t kCtrlRecordSize = 16;
// The most records one call writes, whatever count the game asks for.
inline constexpr uint32_t kCtrlMaxRecords = 64;

void register_ctrl();

// The frame's controller state, set by the frame loop after it sampled the input.
void publish_controls(uint32_t buttons, uint8_t stick_x, uint8_t stick_y);

}  // namespace psp::hle

#pragma once
// The sceMpeg and scePsmf functions with which the game plays its movies.

#include <cstdint>

namespace psp::hle {

inline constexpr uint32_t kMpegErrorBadHandle = 0x806101FE;
inline constexpr uint32_t kMpegErrorNoData = 0x80618001;
inline constexpr uint32_t kPsmfErrorBadMagic = 0x80615001;

// Drops every stream and PSMF record (for tests, which share one process).
void reset_mpeg_state();

// The 25 sceMpeg and 2 scePsmf functions; called by register_all.
void register_mpeg();

}  // namespace psp::hle

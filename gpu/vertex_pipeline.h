#pragma once
// The draw commands: vertices read from guest memory, decoded, transformed and lit, assembled
// into primitives and handed to the attached backend or to the GE's primitive sink.

#include <cstdint>

namespace psp {

class Ge;

// Command 0x04: primitive type (p >> 16) & 7, count p & 0xFFFF.
void draw_primitive(Ge& ge, uint32_t type, uint32_t count);
// Commands 0x05 (Bezier: no end fields) and 0x06 (spline).
void draw_patch(Ge& ge, uint32_t u_count, uint32_t v_count, uint32_t u_ends, uint32_t v_ends,
                bool spline);

}  // namespace psp

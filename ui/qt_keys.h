#pragma once
// Qt's key events as the Windows virtual-key numbers that the bindings are written in, the same
// numbers the game window gives its keys.

class QKeyEvent;

namespace psp {

// 0 when the key has no virtual key.
int virtual_key_of(const QKeyEvent& event);

}  // namespace psp

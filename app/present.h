#pragma once
// The software present: the 480x272 picture stretched into the window with black bars.

#include "app/window.h"

namespace psp {

// Where the picture goes in a client area of W x H: the PSP's 480:272 shape, centred, and whether
// it is stretched smoothly (any size but a whole multiple of 480 x 272).
struct PicturePlacement {
    int x = 0, y = 0, width = 0, height = 0;
    bool smooth = false;
};
PicturePlacement place_picture(int client_width, int client_height);

// Shows the window's picture buffer; nothing when the client area is empty.
void present_software(GameWindow& window);

}  // namespace psp

#include "disc/hle_registry.h"

#include "audio/audio_hle.h"
#include "audio/sas.h"
#include "fonts/font_hle.h"
#include "gpu/display.h"
#include "gpu/ge.h"
#include "input/ctrl_hle.h"
#include "io/io_hle.h"
#include "kernel/clocks.h"
#include "kernel/kernel.h"
#include "utility/net_stubs.h"
#include "utility/utility_hle.h"

namespace psp {

// Order: threads and the rest of the kernel; files and UMD; display, controller, GE, DMAC, power,
// impose, clock and utility; MPEG and PSMF; fonts; audio; SAS; network. Each family has its call
// at its place.
void register_all() {
    hle::register_threadman();
    hle::register_io();
    hle::register_display();
    hle::register_ctrl();
    hle::register_ge();
    hle::register_clocks();
    hle::register_utility();
    hle::register_fonts();
    hle::register_audio();
    hle::register_sas();
    hle::register_net();
}

}  // namespace psp

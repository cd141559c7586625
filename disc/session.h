#pragma once
// One run of the game: everything that lives from the boot to the end of the run.

#include <cstdint>
#include <filesystem>
#include <string>

#include "disc/disc_image.h"
#include "gpu/ge.h"
#include "gpu/rasteriser.h"
#include "kernel/kernel.h"
#include "loader/module.h"

namespace psp {

// The host folders of the memory stick and the PSP fonts. The start-up fills them before the
// boot; the file and font code read them from here. (The language and nickname the game is told
// are the kernel's system parameters, kernel/clocks.h.)
struct SessionHost {
    std::filesystem::path memstick_root;
    std::filesystem::path font_folder;
};

// Members are destroyed in reverse order, so the kernel (and every guest thread's fiber) goes
// before the module and the disc it reads from, and the GE goes before the kernel its
// callbacks call into. The software rasteriser draws the GE's primitives whenever no GPU
// renderer is attached.
struct Session {
    DiscImage disc;
    LoadedModule module;
    hle::Kernel kernel;
    Ge ge;
    SoftwareRasteriser rasteriser;

    std::string disc_id;
    std::string boot_sha1;  // of PSP_GAME/SYSDIR/BOOT.BIN, 40 lower-case hex digits
    bool interpreted = false;

    SessionHost host;
};

}  // namespace psp

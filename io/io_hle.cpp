/*
 * Connects the game's file and UMD drive calls to one process-wide FileSystem. A handler takes its
 * arguments from the guest registers, passes them to the table and leaves the answer in v0, with
 * v1 added for 64-bit positions. Handlers reach the table through files(), which first gives it
 * the current session's disc and log setting. Async calls finish their work at once and park the
 * result on the handle until collect_async fetches it. The two tables at the end pair names with
 * handlers and must be registered before a game can call them.
 */
#include "io/io_hle.h"

#include <cstdio>
#include <iterator>

#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "kernel/guest_access.h"
#include "kernel/hle_table.h"
#include "kernel/kernel.h"
#include "platform/program_dir.h"

namespace psp::hle {
namespace {

// Upper limit handed to read_guest_string for a path, so that text without a terminator cannot run
// on through guest memory.
constexpr size_t kPathLimit = 1024;

// The first four arguments are in a0 to a3, the fifth and sixth in t0 and t1. The index must be 0
// to 5.
uint32_t arg(const CpuContext& context, int index) {
    static constexpr int kRegisters[] = {reg::a0, reg::a1, reg::a2, reg::a3, reg::t0, reg::t1};
    return context.gpr[kRegisters[index]];
}

// Read as signed, so an error code that a game passes on as a handle, such as 0x80010002, becomes
// negative.
int32_t handle_arg(const CpuContext& context) { return static_cast<int32_t>(arg(context, 0)); }

std::string path_arg(const CpuContext& context, int index) {
    return read_guest_string(arg(context, index), kPathLimit);
}

void set_result(CpuContext& context, int32_t result) {
    context.gpr[reg::v0] = static_cast<uint32_t>(result);
}

// The low word goes to v0 and the high word to v1. A negative error keeps its sign across both:
// 0x80020323 in v0 comes with 0xFFFFFFFF in v1.
void set_result64(CpuContext& context, int64_t result) {
    context.gpr[reg::v0] = static_cast<uint32_t>(result);
    context.gpr[reg::v1] = static_cast<uint32_t>(static_cast<uint64_t>(result) >> 32);
}

// The 64-bit offset argument of the seek calls, in the a2:a3 pair.
int64_t offset_arg(const CpuContext& context) {
    return static_cast<int64_t>(uint64_t{arg(context, 2)} | uint64_t{arg(context, 3)} << 32);
}

// The table, brought up to date with the session before each call.
FileSystem& files() {
    FileSystem& table = file_system();
    const Kernel* session = kernel_or_null();
    // Without a session the disc is cleared, so the shared table does not go on using the disc of
    // a kernel that is gone.
    table.set_disc(session ? session->disc : nullptr);
    table.set_verbose(session && session->verbose_file_log);
    return table;
}

void sceIoOpen(CpuContext& c) { set_result(c, files().open(path_arg(c, 0), arg(c, 1))); }
// The open itself is done here. v0 gets the handle, and the same number waits as the result to
// collect.
void sceIoOpenAsync(CpuContext& c) { set_result(c, files().open(path_arg(c, 0), arg(c, 1), true)); }
void sceIoClose(CpuContext& c) { set_result(c, files().close(handle_arg(c))); }
// The handle stays usable until this close is collected.
void sceIoCloseAsync(CpuContext& c) { set_result(c, files().close_async(handle_arg(c))); }
void sceIoRead(CpuContext& c) { set_result(c, files().read(handle_arg(c), arg(c, 1), arg(c, 2))); }
void sceIoReadAsync(CpuContext& c) {
    set_result(c, files().read_async(handle_arg(c), arg(c, 1), arg(c, 2)));
}
void sceIoWrite(CpuContext& c) { set_result(c, files().write(handle_arg(c), arg(c, 1), arg(c, 2))); }
// A 64-bit argument starts at an even register, so a1 is skipped and the whence value arrives as
// argument 4, in t0.
void sceIoLseek(CpuContext& c) {
    set_result64(c, files().seek(handle_arg(c), offset_arg(c), arg(c, 4)));
}
void sceIoLseekAsync(CpuContext& c) {
    set_result(c, files().seek_async(handle_arg(c), offset_arg(c), arg(c, 4)));
}

// sceIoPollAsync, sceIoWaitAsync and sceIoWaitAsyncCB: everything finished inside its call, so
// none of them ever waits.
void collect_async(CpuContext& c) {
    // Collecting uses the result up; a second call without new work in between reports 0x80020329.
    const AsyncCollect collected = files().collect(handle_arg(c));
    const uint32_t pointer = arg(c, 1);
    if (collected.status == 0 && pointer != 0) {
        // Both words are checked before either is written. With 0x0BFFFFFC the low word would fit
        // and the high word would not, leaving half a result.
        check_guest_range(pointer, 8);
        const auto result = static_cast<uint64_t>(collected.result);
        write32(pointer, static_cast<uint32_t>(result));
        write32(pointer + 4, static_cast<uint32_t>(result >> 32));
    }
    // v0 tells only whether there was something to collect. A failed operation gives 0 here and
    // its error code in the stored result.
    set_result(c, collected.status);
}

void sceIoDopen(CpuContext& c) { set_result(c, files().open_directory(path_arg(c, 0))); }
void sceIoDread(CpuContext& c) { set_result(c, files().read_directory(handle_arg(c), arg(c, 1))); }
// The mode in a1 is not used, just as sceIoOpen ignores its third argument.
void sceIoMkdir(CpuContext& c) { set_result(c, files().make_directory(path_arg(c, 0))); }
void sceIoRename(CpuContext& c) {
    set_result(c, files().rename(path_arg(c, 0), path_arg(c, 1)));
}

// A length of 4 or more holds the whole word. With less room, or a null address, nothing is stored
// and the request still succeeds.
void store_if_room(uint32_t out_address, uint32_t out_length, uint32_t value) {
    if (out_address != 0 && out_length > 3) checked_write32(out_address, value);
}

// The requests games make of the memory-stick and UMD drivers; all succeed.
void sceIoDevctl(CpuContext& c) {
    const uint32_t command = arg(c, 1);
    const uint32_t in_address = arg(c, 2);
    const uint32_t out_address = arg(c, 4);
    const uint32_t out_length = arg(c, 5);
    switch (command) {
    case 0x02015804:
    case 0x02015805:
    case 0x02415821:
    case 0x02415822:
        break;
    case 0x02025801:
        store_if_room(out_address, out_length, 4);
        break;
    case 0x02025806:
    case 0x02425823:
        store_if_room(out_address, out_length, 1);
        break;
    case 0x02425818:
        // A card with 2 GiB free: 0x10000 free clusters of 64 sectors of 512 bytes.
        if (in_address != 0) {
            // The input does not hold the answer's place but a pointer to it, so there are two
            // addresses to check: the input word, then the 20 bytes for five words.
            const uint32_t info = checked_read32(in_address);
            check_guest_range(info, 20);
            const uint32_t values[] = {0x10000, 0x10000, 0x10000, 512, 64};
            for (uint32_t i = 0; i < 5; ++i) write32(info + 4 * i, values[i]);
        }
        break;
    default:
        // Unknown requests are logged with their device name and still answer 0.
        std::printf("[io] devctl %s cmd 0x%08X (ignored)\n", path_arg(c, 0).c_str(), command);
        break;
    }
    set_result(c, 0);
}

// Drive status 0x32: a disc is present, ready and readable.
void sceUmdGetDriveStat(CpuContext& c) { c.gpr[reg::v0] = 0x32; }
void sceUmdCheckMedium(CpuContext& c) { c.gpr[reg::v0] = 1; }

// sceIoDclose shares its handler with sceIoClose, because files and listings use the same handles
// and the same close.
constexpr HleFunction kIoFunctions[] = {
    {"sceIoOpen", sceIoOpen},
    {"sceIoOpenAsync", sceIoOpenAsync},
    {"sceIoClose", sceIoClose},
    {"sceIoDclose", sceIoClose},
    {"sceIoCloseAsync", sceIoCloseAsync},
    {"sceIoRead", sceIoRead},
    {"sceIoReadAsync", sceIoReadAsync},
    {"sceIoWrite", sceIoWrite},
    {"sceIoLseek", sceIoLseek},
    {"sceIoLseekAsync", sceIoLseekAsync},
    {"sceIoPollAsync", collect_async},
    {"sceIoWaitAsync", collect_async},
    {"sceIoWaitAsyncCB", collect_async},
    {"sceIoDopen", sceIoDopen},
    {"sceIoDread", sceIoDread},
    {"sceIoMkdir", sceIoMkdir},
    {"sceIoRename", sceIoRename},
    {"sceIoDevctl", sceIoDevctl},
    {"sceIoChstat", do_nothing},
};
// Adding a name means changing this count as well as the one given in the header.
static_assert(std::size(kIoFunctions) == 19);

// The disc is always in and ready, so nothing here needs to wait or call back.
constexpr HleFunction kUmdFunctions[] = {
    {"sceUmdGetDriveStat", sceUmdGetDriveStat},
    {"sceUmdCheckMedium", sceUmdCheckMedium},
    {"sceUmdActivate", do_nothing},
    {"sceUmdDeactivate", do_nothing},
    {"sceUmdWaitDriveStat", do_nothing},
    {"sceUmdWaitDriveStatWithTimer", do_nothing},
    {"sceUmdWaitDriveStatCB", do_nothing},
    {"sceUmdCancelWaitDriveStat", do_nothing},
    {"sceUmdGetErrorStat", do_nothing},
    {"sceUmdRegisterUMDCallBack", do_nothing},
    {"sceUmdUnRegisterUMDCallBack", do_nothing},
    {"sceUmdReplacePermit", do_nothing},
    {"sceUmdReplaceProhibit", do_nothing},
    {"sceUmdGetDiscInfo", do_nothing},
};
static_assert(std::size(kUmdFunctions) == 14);

}  // namespace

FileSystem& file_system() {
    // Made on the first call, so program_dir() is not asked during static initialisation. The
    // object then lasts until the process exits.
    static FileSystem table(program_dir() / "memstick");
    return table;
}

void set_memstick_root(const std::filesystem::path& root) { file_system().set_memstick_root(root); }

const std::filesystem::path& memstick_root() { return file_system().memstick().root(); }

void register_io_functions() { register_table(kIoFunctions); }
void register_umd_functions() { register_table(kUmdFunctions); }

void register_io() {
    register_io_functions();
    register_umd_functions();
}

}  // namespace psp::hle

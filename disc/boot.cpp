/*
 * Checks that a disc image holds the wanted game and turns it into a first guest thread that is
 * ready to run. The early steps of boot touch only the image and the session: open, identify, read
 * the module, load it and check its range. After that it claims process-wide state in a fixed
 * order: guest memory, kernel, image copy, decoded code, system calls and hooks, and last the
 * thread. It stops at the first failure with a text for the user, and what earlier steps stored in
 * the session stays there. Identification can also run alone, on an image opened just for it.
 */
#include "disc/boot.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "cpu/decoder.h"
#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "diag/trace_hook.h"
#include "disc/hle_registry.h"
#include "formats/hex_text.h"
#include "formats/sfo.h"
#include "loader/sha1.h"

namespace psp {
namespace {

constexpr const char* kParamSfoFile = "PSP_GAME/PARAM.SFO";
// One past the last byte, in 64 bits so that neither this sum nor the one compared with it wraps.
constexpr uint64_t kMainMemoryEnd = uint64_t{kMainMemory.start} + kMainMemory.size;

struct ModulePath {
    const char* requested;  // lower case
    const char* disc_file;
};
// The requests must be written in lower case here, because module_file_for lowers the incoming
// path and then compares it exactly. Both SYSDIR names lead to BOOT.BIN.
constexpr ModulePath kModulePaths[] = {
    {"disc0:/psp_game/sysdir/eboot.bin", kBootModuleFile},
    {"disc0:/psp_game/sysdir/boot.bin", kBootModuleFile},
    {"disc0:/psp_game/usrdir/x9/bonus.prx", kTrialModuleFile},
};

// Changes A to Z only and ignores the locale, so bytes of 0x80 and above pass through unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Disc ids and titles come from the image: control characters in them would act on the
// terminal or the log viewer when printed, so the texts show them as '?'.
std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20. The
        // cast keeps UTF-8 titles from turning into question marks.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return out;
}

// An absent key and an empty value give the same result, so callers cannot tell them apart.
std::string sfo_text_of(const SfoMap& sfo, std::string_view key) {
    auto found = sfo.find(key);
    return found == sfo.end() ? std::string() : value_as_text(found->second);
}

enum class FileRead { Read, Missing, Damaged };

// A file the directory lists but the image cannot give whole (cut short, or an extent past its
// end) is damage, not absence.
FileRead read_disc_file(DiscImage& disc, const char* path, std::vector<uint8_t>& out) {
    const DiscEntry* entry = disc.find(path);
    // A directory that bears the file's name counts as missing.
    if (!entry || entry->is_directory) return FileRead::Missing;
    return disc.read_file(*entry, out) ? FileRead::Read : FileRead::Damaged;
}

std::string damaged_text(const std::string& path_text, const char* file) {
    return "Cannot read the disc image:\n" + path_text + "\n\n" + kDamagedImage + " (" + file +
           " lies past its end)";
}

// Fills in either the names or param_sfo_problem. Only a file that cannot be read whole sets
// damaged; one that is read but does not parse leaves it false and passes on the parser's text.
void read_param_sfo(DiscImage& disc, DiscIdentity& identity) {
    std::vector<uint8_t> bytes;
    const FileRead read = read_disc_file(disc, kParamSfoFile, bytes);
    if (read != FileRead::Read) {
        identity.damaged = read == FileRead::Damaged;
        // param_sfo_text compares with the word "missing" to choose its message, so the two must
        // change together.
        identity.param_sfo_problem = read == FileRead::Missing ? "missing" : kDamagedImage;
        return;
    }
    SfoMap sfo;
    std::string error;
    if (!parse_sfo(bytes, sfo, error)) {
        identity.param_sfo_problem = error;
        return;
    }
    identity.disc_id = sfo_text_of(sfo, "DISC_ID");
    identity.title = sfo_text_of(sfo, "TITLE");
    // One of the two is enough, since identify_disc accepts a disc by its id or by its title.
    if (identity.disc_id.empty() && identity.title.empty()) {
        identity.param_sfo_problem = "it names no game (no DISC_ID, no TITLE)";
    }
}

// Why the disc is not the game, when its PARAM.SFO cannot say which game it is.
std::string param_sfo_text(const DiscIdentity& identity, const std::string& path_text) {
    if (identity.damaged) return damaged_text(path_text, kParamSfoFile);
    if (identity.param_sfo_problem == "missing") {
        return "This is not a PSP game disc image (PSP_GAME/PARAM.SFO is missing):\n" + path_text;
    }
    return "The disc image's PSP_GAME/PARAM.SFO cannot be read (" + identity.param_sfo_problem +
           "):\n" + path_text;
}

// The image is copied into main memory as a whole, so all of it must lie there.
bool fits_main_memory(const LoadedModule& module) {
    // The sum is 64 bits wide and may equal the end: 0x2000 bytes at 0x0BFFE000 end exactly there
    // and fit, while 0x1001 bytes at 0x0BFFF000 are one too many.
    const uint64_t start = module.load_address & kAddressMask;
    return start >= kMainMemory.start && start + module.image.size() <= kMainMemoryEnd;
}

// Needs the loaded module, whose gp, name and range it passes on. The kernel gets a plain pointer
// to the session's disc, so the disc must stay in place while the kernel uses it.
void prepare_kernel(Session& session, bool trace) {
    hle::Kernel& kernel = session.kernel;
    kernel.verbose_file_log = trace;
    kernel.disc = &session.disc;
    kernel.callback_gp = session.module.gp;
    // This comes before the argument block and the stack are allocated, so that they are not
    // placed over the image. A range that cannot be reserved does not stop the boot.
    kernel.reserve_range(session.module.load_address, session.module.image.size(),
                         session.module.name);

    auto module = std::make_unique<hle::FakeModule>();
    module->name = session.module.name;
    kernel.main_module_id = kernel.add_object(std::move(module)).id;
}

// Passes each import stub's address and nid along with the code range, so the decoder knows which
// places are system calls.
bool decode_code(const LoadedModule& module) {
    std::vector<HleStub> stubs;
    for (auto [address, nid] : stub_list(module)) stubs.push_back({address, nid});
    return predecode_module_code(module.load_address, static_cast<uint32_t>(module.image.size()),
                                 stubs);
}

// The kernel is reached through the process-wide pointer, so hooks left installed after a
// session has ended see no kernel instead of a destroyed one.
TraceState trace_state() {
    TraceState state;
    if (const hle::Kernel* kernel = hle::kernel_or_null()) {
        state.now_us = kernel->now();
        // Between threads the id and name keep their defaults. The name is a pointer into the
        // thread's own string, so it is good only while that thread exists.
        if (const hle::Thread* thread = kernel->current_thread()) {
            state.thread_id = thread->id;
            state.thread_name = thread->name.c_str();
        }
    }
    return state;
}

void after_call(CpuContext&) {
    if (hle::Kernel* kernel = hle::kernel_or_null()) kernel->after_system_call();
}

// Puts the arguments into a guest block, then creates and starts the thread on them. Starting only
// makes the thread ready; guest code runs later, in the kernel's slices.
bool start_module_thread(Session& session, std::string_view module_path,
                         std::span<const uint8_t> module_args, std::string& error) {
    hle::Kernel& kernel = session.kernel;
    const std::vector<uint8_t> args = module_arguments(module_path, module_args);
    // The thread copies its arguments onto its own stack, below the part it keeps for itself.
    if (args.size() > kStartThreadStackSize - hle::kStackArgumentReserve) {
        error = "The module arguments (" + std::to_string(args.size()) +
                " bytes) do not fit the first thread's stack.";
        return false;
    }
    // The size is raised to the minimum and then rounded up to the granularity: 33 bytes take a
    // block of 256, and 257 bytes take 512.
    const hle::MemBlock* block =
        kernel.alloc_block(std::max<uint64_t>(args.size(), kModuleArgsMinimum), false,
                           "module args", std::nullopt, hle::kBlockGranularity);
    if (!block) {
        error = "There is no room in guest memory for the module arguments.";
        return false;
    }
    copy_to_guest(block->address, args.data(), args.size());

    hle::Thread* thread =
        kernel.create_thread("module_start", session.module.entry, kStartThreadPriority,
                             kStartThreadStackSize, 0, session.module.gp);
    if (!thread) {
        error = "There is no room in guest memory for the first thread's stack.";
        return false;
    }
    // The thread gets the true argument length, not the block's size. Any result but zero is an
    // error code and is shown in hex.
    const uint32_t started =
        kernel.start_thread(*thread, static_cast<uint32_t>(args.size()), block->address);
    if (started != 0) {
        error = "The first thread could not be started (" + hex8(started) + ").";
        return false;
    }
    return true;
}

}  // namespace

bool is_tested_release(std::string_view disc_id) { return disc_id == kTestedDiscId; }

DiscIdentity identify_disc(DiscImage& disc) {
    DiscIdentity identity;
    read_param_sfo(disc, identity);
    const DiscEntry* boot_bin = disc.find(kBootModuleFile);
    identity.has_boot_bin = boot_bin && !boot_bin->is_directory;
    // BOOT.BIN is required in both cases. With it, the tested id is enough whatever the title
    // says, and any other id needs "tessara" somewhere in the title, in any case.
    identity.is_the_game =
        identity.has_boot_bin && (is_tested_release(identity.disc_id) ||
                                  ascii_lower(identity.title).find("tessara") != std::string::npos);
    return identity;
}

DiscIdentity identify_image(const std::filesystem::path& path) {
    DiscImage disc;
    DiscIdentity identity;
    if (!disc.open(path, identity.error)) return identity;
    return identify_disc(disc);
}

// The whole path must match apart from case, so even a trailing space makes it unknown.
const char* module_file_for(std::string_view requested_path) {
    const std::string lower = ascii_lower(requested_path);
    for (const ModulePath& path : kModulePaths) {
        if (lower == path.requested) return path.disc_file;
    }
    return nullptr;
}

std::vector<uint8_t> module_arguments(std::string_view requested_path,
                                      std::span<const uint8_t> given) {
    // Given bytes are passed on as they are, with no zero added. Only the path gets one: its 32
    // characters become 33 bytes on a normal first run.
    if (!given.empty()) return {given.begin(), given.end()};
    std::vector<uint8_t> out(requested_path.begin(), requested_path.end());
    out.push_back(0);
    return out;
}

bool boot(Session& session, const std::filesystem::path& image_path, bool trace, std::string& error,
          std::string_view module_path, std::span<const uint8_t> module_args) {
    const std::string path_text = image_path.string();
    std::string open_error;
    if (!session.disc.open(image_path, open_error)) {
        error = "Cannot read the disc image:\n" + path_text + "\n\n" + open_error;
        return false;
    }

    const DiscIdentity identity = identify_disc(session.disc);
    // Stored before the checks below, so a refused disc can still be named in a report.
    session.disc_id = identity.disc_id;

    std::vector<uint8_t> boot_bin;
    // BOOT.BIN is read even when the trial is wanted, because the fingerprint is always taken from
    // it.
    const FileRead boot_read = read_disc_file(session.disc, kBootModuleFile, boot_bin);
    if (boot_read == FileRead::Damaged) {
        error = damaged_text(path_text, kBootModuleFile);
        return false;
    }
    if (boot_read == FileRead::Missing) {
        error = "This is not a PSP game disc image (PSP_GAME/SYSDIR/BOOT.BIN is missing):\n" +
                path_text;
        return false;
    }
    session.boot_sha1 = sha1_hex(boot_bin);

    // Must come before the next check, which would otherwise print an empty title and id.
    if (!identity.is_the_game && !identity.param_sfo_problem.empty()) {
        error = param_sfo_text(identity, path_text);
        return false;
    }
    if (!identity.is_the_game) {
        error = "This is a disc of another game: " + printable(identity.title) + " (" +
                printable(identity.disc_id) +
                ").\n\nTessara is needed; the tested release is the European one, " +
                kTestedDiscId + ".";
        return false;
    }
    if (!is_tested_release(identity.disc_id)) {
        std::printf("[session] %s is not the tested release (%s), it may not work\n",
                    printable(identity.disc_id).c_str(), kTestedDiscId);
    }

    const char* module_file = module_file_for(module_path);
    if (!module_file) {
        error = "The game asked for a program this build does not know:\n" +
                std::string(module_path);
        return false;
    }
    std::vector<uint8_t> trial;
    const bool is_trial = std::string_view(module_file) == kTrialModuleFile;
    // When the trial is not wanted this counts as read, so both checks below let the boot go on.
    const FileRead trial_read =
        is_trial ? read_disc_file(session.disc, kTrialModuleFile, trial) : FileRead::Read;
    if (trial_read == FileRead::Damaged) {
        error = damaged_text(path_text, kTrialModuleFile);
        return false;
    }
    if (trial_read == FileRead::Missing) {
        error = "The disc image does not contain the \"Sparkfall\" trial (BONUS.PRX).";
        return false;
    }

    session.interpreted = true;
    if (!load_module(is_trial ? trial : boot_bin, kModuleLoadBase, session.module, error)) {
        return false;
    }
    // An executable with fixed addresses can land outside main memory whatever load base is
    // passed, so the range is checked before anything is copied.
    if (!fits_main_memory(session.module)) {
        error = "image larger than PSP RAM";
        return false;
    }
    if (!reserve_guest_memory()) {
        error = "cannot reserve guest memory";
        return false;
    }

    prepare_kernel(session, trace);
    session.ge.set_sink(&session.rasteriser);
    // The decoder is given an address and a size but no bytes, so the image must be in guest
    // memory before decode_code runs.
    copy_to_guest(session.module.load_address, session.module.image.data(),
                  session.module.image.size());
    if (!decode_code(session.module)) {
        error = "cannot decode the module's code";
        return false;
    }
    std::printf("[session] %s, %s code\n", printable(session.disc_id).c_str(), "interpreted");

    register_all();
    // after_call is installed whether or not tracing is on, since the kernel needs its turn after
    // system calls in both cases.
    install_hooks(make_trace_hook(trace, trace_state), after_call);

    return start_module_thread(session, module_path, module_args, error);
}

}  // namespace psp

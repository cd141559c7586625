// Fuzz target: the game's names and modes against the save-data utility, on a memory stick with
// a damaged save and links that lead out of it. Whatever the names say, nothing may appear or
// change outside the save root, and nothing may crash.
//
// Input: a mode byte, then game name, save name, file name and the save-name list separated by
// newlines (list names separated by '|'); the bytes after a fifth newline become the damaged
// save's PARAM.SFO.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "cpu/guest_memory.h"
#include "io/io_hle.h"
#include "utility/savedata.h"

namespace {

namespace fs = std::filesystem;
using namespace psp;
using namespace psp::hle;

// These guest areas start 0x10000 bytes apart, so the 0x600-byte request block and the 180-byte
// name list stay clear of their neighbours.
constexpr uint32_t kBlock = 0x08A00000;
constexpr uint32_t kList = 0x08A10000;
constexpr uint32_t kData = 0x08A20000;
constexpr uint32_t kRecords = 0x08A30000;
constexpr uint32_t kEntries = 0x08A40000;
// The mode byte selects by remainder over these twelve entries: a byte of 13 leaves 1 and so picks
// mode 1.
constexpr uint32_t kModes[] = {0, 1, 4, 5, 6, 8, 10, 11, 12, 19, 3, 22};

struct World {
    fs::path folder;
    fs::path stick;
    fs::path saves;
    fs::path outside;
};

// Builds the stick afresh for one input. The previous stick must be gone by then, because
// create_symlink throws when the link already exists.
void plant(const World& w, std::string_view param_sfo) {
    fs::create_directories(w.saves / "GAMEBROKEN");
    std::ofstream(w.saves / "GAMEBROKEN/DATA.BIN") << "data";
    std::ofstream(w.saves / "GAMEBROKEN/PARAM.SFO") << param_sfo;
    std::ofstream(w.saves / "GAMEBROKEN/.sfo_param.bin") << param_sfo;
    // One link stands in place of a save folder and the other in place of a file inside a save, so
    // folder and file lookups both meet a way out.
    fs::create_symlink(w.outside, w.saves / "GAMEOUT");
    fs::create_symlink(w.outside / "secret", w.saves / "GAMEBROKEN/LINK.BIN");
}

// Set up once per process and never deleted, so the exit handler, which calls world() again long
// after the initializer has finished, still finds a live object.
World& world() {
    static World* made = [] {
        auto* w = new World;
        w->folder = fs::temp_directory_path() / ("tessara-save-fuzz-" + std::to_string(getpid()));
        fs::remove_all(w->folder);
        w->stick = w->folder / "stick";
        w->saves = w->stick / "PSP/SAVEDATA";
        w->outside = w->folder / "outside";
        fs::create_directories(w->outside);
        std::ofstream(w->outside / "secret") << "secret";
        if (!reserve_guest_memory()) std::abort();
        set_memstick_root(w->stick);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(world().folder, ignored);
        });
        return w;
    }();
    return *made;
}

// Goes down one level at a time and aborts on a stray entry, which the fuzzer reports as a crash.
// What lies below SAVEDATA is not judged, since requests may write there.
void check_outside(const World& w) {
    for (const auto& entry : fs::directory_iterator(w.folder)) {
        const fs::path name = entry.path().filename();
        if (name != "stick" && name != "outside") std::abort();
    }
    for (const auto& entry : fs::directory_iterator(w.stick)) {
        if (entry.path().filename() != "PSP") std::abort();
    }
    for (const auto& entry : fs::directory_iterator(w.stick / "PSP")) {
        if (entry.path().filename() != "SAVEDATA") std::abort();
    }
    size_t outside = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(w.outside)) ++outside;
    std::ifstream secret(w.outside / "secret");
    std::string text;
    secret >> text;
    if (outside != 1 || text != "secret") std::abort();
}

// Gives at least one part, even for empty text, and at most `most`; the last part keeps any
// separators left over. With "a|b|c" and a limit of 2 the loop takes "a" and stops, leaving "b|c".
std::vector<std::string_view> split(std::string_view text, char separator, size_t most) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < most && text.find(separator) != std::string_view::npos) {
        parts.push_back(text.substr(0, text.find(separator)));
        text.remove_prefix(text.find(separator) + 1);
    }
    parts.push_back(text);
    return parts;
}

// Cuts the name to leave room for the terminator: a field of 13 takes 12 characters and the zero
// that c_str() supplies.
void put_name(uint32_t address, std::string_view name, size_t field) {
    std::string text(name.substr(0, field - 1));
    copy_to_guest(address, text.c_str(), text.size() + 1);
}

void make_block(uint32_t mode, const std::vector<std::string_view>& parts) {
    std::vector<uint8_t> zeros(0x600, 0);
    // Guest memory outlives an input, so the block is cleared before the fields are set, and
    // missing parts become empty names.
    copy_to_guest(kBlock, zeros.data(), zeros.size());
    write32(kBlock + save_block::kSize, 1536);
    write32(kBlock + save_block::kMode, mode);
    put_name(kBlock + save_block::kGameName, parts.size() > 0 ? parts[0] : "", 13);
    put_name(kBlock + save_block::kSaveName, parts.size() > 1 ? parts[1] : "", 20);
    put_name(kBlock + save_block::kFileName, parts.size() > 2 ? parts[2] : "", 13);
    std::vector<std::string_view> names;
    // Eight names at most, while nine entries of 20 bytes are cleared, so an empty entry follows
    // even a full list.
    if (parts.size() > 3) names = split(parts[3], '|', 8);
    copy_to_guest(kList, zeros.data(), 20 * 9);
    for (size_t i = 0; i < names.size(); ++i)
        put_name(kList + static_cast<uint32_t>(i) * 20, names[i], 20);
    write32(kBlock + save_block::kSaveNameList, kList);
    write32(kBlock + save_block::kDataBuffer, kData);
    write32(kBlock + save_block::kDataBufferSize, 0x1000);
    write32(kBlock + save_block::kDataSize, 16);
    for (const uint32_t record : {save_block::kFreeSpace, save_block::kExistingSave,
                                  save_block::kNewSave, save_block::kSizeInfo}) {
        write32(kBlock + record, kRecords + record * 0x40);
    }
    copy_to_guest(kRecords + save_block::kSizeInfo * 0x40, zeros.data(), 16);
    // Both list records share one entry area: the id list keeps its address at offset 8, the file
    // list, which starts at 0x20, at its own offset 0x20, hence 0x40.
    write32(kBlock + save_block::kIdList, kRecords);
    write32(kRecords, 8);
    write32(kRecords + 8, kEntries);
    write32(kBlock + save_block::kFileList, kRecords + 0x20);
    write32(kRecords + 0x24, 8);
    write32(kRecords + 0x40, kEntries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = world();
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Five parts at most, so everything after the fourth newline, further newlines included, goes
    // into PARAM.SFO.
    const std::vector<std::string_view> parts = split(text, '\n', 5);
    plant(w, parts.size() > 4 ? parts[4] : "");
    make_block(kModes[data[0] % std::size(kModes)], parts);
    std::fflush(stdout);
    run_savedata_request(kBlock);
    check_outside(w);
    std::error_code ignored;
    // Runs after the check, which needs the tree. remove_all deletes a link rather than its
    // target, so the planted links do not take the outside folder along.
    fs::remove_all(w.stick, ignored);
    forget_save_folder();
    return 0;
}

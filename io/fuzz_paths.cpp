// Fuzz target: the game's paths and arguments against the file functions. Whatever a path says,
// nothing may appear or change outside the memory-stick folder, and no read may leave the disc
// image or the guest buffer.
//
// Input: one operation character, one flags byte, then the path; a rename's second path follows
// the first newline.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "cpu/guest_memory.h"
#include "disc/disc_image.h"
#include "disc/iso_test_image.h"
#include "io/file_system.h"

namespace {

namespace fs = std::filesystem;
using namespace psp;
using namespace psp::hle;

// Guest address for the reads, writes and directory records made here. The largest transfer asked
// for is 65536 bytes, and the async read stays below it: 255 * 97 = 24735.
constexpr uint32_t kBuffer = 0x08800000;
constexpr uint32_t kBufferSize = 0x10000;

// files keeps a pointer to disc, so both sit in one object that world() neither moves nor deletes.
struct World {
    fs::path folder;
    fs::path stick;
    fs::path outside;
    DiscImage disc;
    FileSystem files{""};
};

// Puts two ways out onto the stick: a link to a folder and, one level down, a link to a file.
// create_symlink throws if the name exists, so the stick must be emptied first.
void plant_links(const World& world) {
    fs::create_directories(world.stick / "dir");
    fs::create_symlink(world.outside, world.stick / "out");
    fs::create_symlink(world.outside / "secret", world.stick / "dir" / "secret");
}

World& world() {
    // Built once, on the first input. The process id in the folder name keeps fuzzers running side
    // by side apart.
    static World* made = [] {
        auto* w = new World;
        w->folder = fs::temp_directory_path() / ("tessara-io-fuzz-" + std::to_string(getpid()));
        fs::remove_all(w->folder);
        w->stick = w->folder / "stick";
        w->outside = w->folder / "outside";
        fs::create_directories(w->outside);
        std::ofstream(w->outside / "secret") << "secret";
        plant_links(*w);
        test::IsoWriter iso;
        iso.put_bytes(30 * uint64_t{kSectorSize}, test::pattern(3000, 1));
        const uint32_t root = test::kFirstFreeSector;
        // A.BIN ends inside its second sector (3000 = 2048 + 952); FAR.BIN starts at a sector far
        // past the data written here, to try reads beyond the image.
        iso.set_root(root, iso.put_directory(root, root, {{"A.BIN;1", 30, 3000, false, 0},
                                                          {"FAR.BIN;1", 99999, 4096, false, 0}}));
        test::write_file(w->folder / "disc.iso", iso.bytes());
        std::string error;
        if (!reserve_guest_memory() || !w->disc.open(w->folder / "disc.iso", error)) std::abort();
        w->files.set_disc(&w->disc);
        w->files.set_memstick_root(w->stick);
        // By exit time world() returns the finished object. std::abort skips this handler, so a
        // failed check leaves its folder behind.
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(world().folder, ignored);
        });
        return w;
    }();
    return *made;
}

// Aborts on an unexpected name beside the stick, and unless the outside folder still holds one
// entry whose text begins with the same word.
void check_outside(const World& w) {
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(w.folder)) {
        const fs::path name = entry.path().filename();
        if (name != "stick" && name != "outside" && name != "disc.iso") std::abort();
        ++entries;
    }
    size_t outside = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(w.outside)) ++outside;
    std::ifstream secret(w.outside / "secret");
    std::string text;
    secret >> text;
    if (entries > 3 || outside != 1 || text != "secret") std::abort();
}

void use_file(FileSystem& files, int32_t handle, uint8_t flags) {
    if (handle < 0) return;
    // One byte picks both offset and origin: 0x80 gives -128 * 1021 = -130688 with origin 2.
    files.seek(handle, static_cast<int8_t>(flags) * int64_t{1021}, flags % 3);
    files.read(handle, kBuffer, kBufferSize);
    files.write(handle, kBuffer, flags);
    files.read_async(handle, kBuffer, flags * 97u);
    files.collect(handle);
    files.close(handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = world();
    if (size < 2) return 0;
    const char operation = static_cast<char>(data[0]);
    const uint8_t flags = data[1];
    const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string path(rest.substr(0, rest.find('\n')));
    const std::string second(rest.find('\n') == std::string_view::npos
                                 ? std::string_view()
                                 : rest.substr(rest.find('\n') + 1));
    FileSystem& files = w.files;
    // Where char is signed, a byte such as 0x81 (-127) leaves -3 and also lands in the default
    // case.
    switch (operation % 4) {
    case 0:
        // Flags byte 0x81, for example, opens with 0x0102 | 0x0600 = 0x0702.
        use_file(files, files.open(path, uint32_t{flags} << 1 | (flags & 0x80u ? 0x0600u : 0u)),
                 flags);
        break;
    case 1: {
        const int32_t handle = files.open_directory(path);
        while (handle >= 0 && files.read_directory(handle, kBuffer) == 1) {
        }
        files.close(handle);
        break;
    }
    case 2:
        files.make_directory(path);
        break;
    default:
        files.rename(path, second);
        break;
    }
    check_outside(w);
    std::error_code ignored;
    // remove_all deletes links without following them, so the outside folder survives and the next
    // input starts with a fresh stick.
    fs::remove_all(w.stick, ignored);
    plant_links(w);
    return 0;
}

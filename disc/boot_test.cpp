// The boot on disc images: the guest test discs of guest/CMakeLists.txt, and discs made here for
// what those cannot be (the tested release's id, no BOOT.BIN, a module at the wrong address).
#include "disc/boot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cpu/guest_memory.h"
#include "disc/iso_test_image.h"
#include "formats/sfo.h"
#include "loader/sha1.h"
#include "loader/test_module_builder.h"

namespace psp {
namespace {

namespace fs = std::filesystem;

// This path has 32 characters, so with its zero it makes the 33 argument bytes that several tests
// expect.
constexpr const char* kFirstRunPath = "disc0:/PSP_GAME/SYSDIR/EBOOT.BIN";
constexpr const char* kTrialPath = "disc0:/PSP_GAME/USRDIR/X9/BONUS.PRX";
// Stops a guest that never exits from hanging the test run.
constexpr int kMaxSlices = 600;

fs::path guest_file(const std::string& name) { return fs::path(TESSARA_GUEST_DIR) / name; }
fs::path guest_disc(const std::string& name) { return guest_file(name + ".iso"); }

// The BOOT.BIN of a guest disc is the module built for it.
std::string boot_bin_sha1(const std::string& disc_name) {
    return sha1_hex(test::read_whole_file(guest_file(disc_name + ".prx")));
}

// The tested id is spelled out here, so a change to kTestedDiscId fails the tests that compare
// this line.
std::string warning_line(const std::string& disc_id) {
    return "[session] " + disc_id + " is not the tested release (UCXS07310), it may not work\n";
}

struct BootResult {
    bool ok = false;
    std::string error;
    std::string out;  // standard output of the boot
};

// Boots with the usual first-run path unless told otherwise and keeps what was printed. It makes
// no check of its own, so the caller must look at ok before using the session.
BootResult boot_disc(Session& session, const fs::path& image,
                     const std::string& module_path = kFirstRunPath,
                     const std::vector<uint8_t>& args = {}, bool trace = false) {
    BootResult result;
    testing::internal::CaptureStdout();
    result.ok = boot(session, image, trace, result.error, module_path, args);
    // printf output can still sit in the C library's buffer, and flushing moves it into the
    // capture before that is read.
    std::fflush(stdout);
    result.out = testing::internal::GetCapturedStdout();
    return result;
}

// A run that reaches the slice limit keeps SliceDone in last, so a test that expects Stopped fails
// instead of passing by accident.
struct RunResult {
    hle::SliceResult last = hle::SliceResult::SliceDone;
    int slices = 0;
    std::string out;
};

// Runs slices until the game stops (or the kernel gives up on it), as the frame loop does.
RunResult run_guest(Session& session) {
    RunResult result;
    testing::internal::CaptureStdout();
    while (result.slices < kMaxSlices) {
        ++result.slices;
        // Each slice is given one vblank period of guest time. Any result other than SliceDone
        // ends the loop at once.
        result.last = session.kernel.run_slice(hle::kVblankPeriodUs);
        if (result.last != hle::SliceResult::SliceDone) break;
    }
    std::fflush(stdout);
    result.out = testing::internal::GetCapturedStdout();
    return result;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The kernel keeps objects of several kinds in one table, so the cast picks out the memory blocks.
// The result is the first match and still belongs to the kernel; it is null when no block has the
// name.
const hle::MemBlock* block_named(const hle::Kernel& kernel, const std::string& name) {
    for (const auto& [id, object] : kernel.objects()) {
        auto* block = dynamic_cast<const hle::MemBlock*>(object.get());
        if (block && block->name == name) return block;
    }
    return nullptr;
}

// Gives the first thread with this name, or null. The pointer is the kernel's, so look the thread
// up again after running the guest.
const hle::Thread* thread_named(const hle::Kernel& kernel, const std::string& name) {
    for (const hle::Thread* thread : kernel.threads()) {
        if (thread->name == name) return thread;
    }
    return nullptr;
}

// A disc made here: PSP_GAME/PARAM.SFO with the given id and title, and BOOT.BIN when given.
// The source folder of a made disc, for a test that puts more into it (or takes things out).
using FillSource = std::function<void(const fs::path& source)>;

// Writes a source tree and has xorriso turn it into an image. Both lie in the object's own
// temporary folder, so keep the object alive for as long as a test or a session reads the image.
class MadeDisc {
  public:
    MadeDisc(const std::string& disc_id, const std::string& title,
             const std::optional<std::vector<uint8_t>>& boot_bin, const FillSource& fill = {}) {
        const fs::path src = dir_.path() / "src";
        fs::create_directories(src / "PSP_GAME" / "SYSDIR");
        const std::vector<uint8_t> sfo =
            build_sfo({sfo_text("DISC_ID", disc_id, 16), sfo_text("TITLE", title, 128)});
        test::write_file(src / "PSP_GAME" / "PARAM.SFO", sfo);
        // Without a module the SYSDIR folder still exists but is empty, so such a disc lacks just
        // the file.
        if (boot_bin) test::write_file(src / "PSP_GAME" / "SYSDIR" / "BOOT.BIN", *boot_bin);
        // Runs after the standard files are written and before the image is made, so it can
        // replace or remove them as well as add others.
        if (fill) fill(src);
        path_ = dir_.path() / "made.iso";
        std::string error;
        made_ = test::run_xorriso({}, src, path_, error);
        // ASSERT macros return from the function and cannot be used in a constructor. After a
        // failure here the test goes on with a path that may hold no image.
        EXPECT_TRUE(made_) << error;
    }
    const fs::path& path() const { return path_; }

  private:
    test::TempDir dir_;
    fs::path path_;
    bool made_ = false;
};

std::vector<uint8_t> boot_args_module() { return test::read_whole_file(guest_file("boot_args.prx")); }

// A fixed-address executable whose one segment starts at `base` and takes `memory_size` bytes.
std::vector<uint8_t> executable_at(uint32_t base, uint32_t memory_size) {
    // The segment's memory size may exceed the bytes it has in the file, and the loader fills the
    // rest with zeros. That lets a test choose exactly where the image ends while the file stays
    // small.
    test::SegmentImage image;
    image.base = base;
    image.relocatable = false;
    test::sample_tables(image);
    test::ElfFile file;
    file.type = kElfTypeExecutable;
    // The entry is given as an absolute address inside the segment, so it moves with the base.
    file.entry = base + 0x10;
    file.segments.push_back(
        {kProgramLoad, base, base + test::kInfoAt, image.bytes, memory_size, std::nullopt, 5});
    return file.build();
}

TEST(DiscIdentity, TestedReleaseIsExactlyItsId) {
    EXPECT_TRUE(is_tested_release("UCXS07310"));
    // Each string is wrong in one way: lower case, one character short, one too long, a leading
    // space, and nothing at all.
    for (const char* id : {"ucxs07310", "UCXS0731", "UCXS073100", " UCXS07310", ""}) {
        EXPECT_FALSE(is_tested_release(id)) << id;
    }
}

// Shows that id and title each suffice and that BOOT.BIN is needed besides. The tested id wins
// with a foreign title, a matching title wins with a foreign id, and the last disc has the right
// title but no BOOT.BIN and is refused.
TEST(DiscIdentity, GuestAndMadeDiscs) {
    MadeDisc tested("UCXS07310", "Some other title", boot_args_module());
    MadeDisc no_boot_bin("TPRT00009", "Tessara", std::nullopt);
    struct Case {
        fs::path image;
        bool has_boot_bin;
        bool is_the_game;
        std::string disc_id;
        std::string title;
    };
    const Case cases[] = {
        {guest_disc("boot_args_disc"), true, true, "TPRT00001", "Tessara boot test"},
        {guest_disc("boot_other_game_disc"), true, false, "ULES01234", "Sparkfall"},
        {tested.path(), true, true, "UCXS07310", "Some other title"},
        {no_boot_bin.path(), false, false, "TPRT00009", "Tessara"},
    };
    for (const Case& c : cases) {
        // Names the image in any failure below, as all cases share the same checks.
        SCOPED_TRACE(c.image);
        const DiscIdentity identity = identify_image(c.image);
        EXPECT_EQ(identity.error, "");
        EXPECT_EQ(identity.has_boot_bin, c.has_boot_bin);
        EXPECT_EQ(identity.is_the_game, c.is_the_game);
        EXPECT_EQ(identity.disc_id, c.disc_id);
        EXPECT_EQ(identity.title, c.title);
    }
}

TEST(DiscIdentity, TitleIsMatchedWithoutCaseAnywhereInIt) {
    // The id used here is not the tested one, so only the title can make these discs the game.
    for (const char* title : {"TESSARA", "The tEsSaRa saga", "xtessarax"}) {
        MadeDisc disc("TPRT00009", title, boot_args_module());
        EXPECT_TRUE(identify_image(disc.path()).is_the_game) << title;
    }
    // One "s" is missing, so the search for the full word finds nothing.
    MadeDisc near("TPRT00009", "Tesara", boot_args_module());
    EXPECT_FALSE(identify_image(near.path()).is_the_game);
}

TEST(DiscIdentity, ImageThatDoesNotOpenGivesItsError) {
    const fs::path missing = fs::path(TESSARA_GUEST_DIR) / "no-such-disc.iso";
    DiscImage disc;
    std::string expected;
    // The expected text comes from opening the same path directly. The test therefore checks that
    // the error is passed on unchanged and does not depend on how the system words it.
    ASSERT_FALSE(disc.open(missing, expected));
    const DiscIdentity identity = identify_image(missing);
    EXPECT_EQ(identity.error, expected);
    EXPECT_FALSE(identity.has_boot_bin);
    EXPECT_FALSE(identity.is_the_game);
}

// Case is ignored but nothing else is: a trailing space, another file in a known folder, another
// device and an empty path all give null.
TEST(ModulePaths, KnownPathsInAnyCase) {
    struct Case {
        const char* requested;
        const char* file;  // null: unknown
    };
    const Case cases[] = {
        {"disc0:/PSP_GAME/SYSDIR/EBOOT.BIN", kBootModuleFile},
        {"DISC0:/psp_game/SysDir/Boot.Bin", kBootModuleFile},
        {"disc0:/psp_game/usrdir/x9/BONUS.prx", kTrialModuleFile},
        {"disc0:/PSP_GAME/SYSDIR/EBOOT.BIN ", nullptr},
        {"disc0:/PSP_GAME/USRDIR/X9/OTHER.PRX", nullptr},
        {"ms0:/PSP/GAME/EBOOT.PBP", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const char* file = module_file_for(c.requested);
        if (c.file) {
            EXPECT_STREQ(file, c.file) << c.requested;
        } else {
            EXPECT_EQ(file, nullptr) << c.requested;
        }
    }
}

TEST(ModulePaths, ArgumentsAreThePathAndAZeroWhenNoneAreGiven) {
    const std::vector<uint8_t> first = module_arguments(kFirstRunPath, {});
    // 32 characters of path and one zero.
    ASSERT_EQ(first.size(), 33u);
    EXPECT_EQ(std::string(first.begin(), first.end() - 1), kFirstRunPath);
    EXPECT_EQ(first.back(), 0);
    // Has a zero in the middle and none at the end, which shows that given bytes are neither cut
    // at a zero nor given another one.
    const std::vector<uint8_t> given{'a', 0, 'b'};
    EXPECT_EQ(module_arguments(kFirstRunPath, given), given);
}

// Everything that fails before guest memory is touched, each with its text.
TEST(BootFailure, EachStepHasItsText) {
    // The cases follow the order of the checks in boot. The first three stop before the warning
    // about an untested release and print nothing; the rest get past it, so their expected output
    // is that one line.
    const fs::path missing = fs::path(TESSARA_GUEST_DIR) / "no-such-disc.iso";
    std::string open_error;
    {
        DiscImage disc;
        ASSERT_FALSE(disc.open(missing, open_error));
    }
    MadeDisc no_boot_bin("TPRT00009", "Tessara", std::nullopt);
    const fs::path broken_trial = guest_disc("boot_broken_trial_disc");
    std::string loader_error;
    {
        // A plain text file gives the loader's own error text. The broken trial disc is expected
        // to give the same one, because boot hands the loader's text on without adding to it.
        LoadedModule module;
        const std::vector<uint8_t> text = test::read_whole_file(
            fs::path(TESSARA_SOURCE_DIR) / "guest" / "tests" / "greeting.txt");
        ASSERT_FALSE(text.empty());
        ASSERT_FALSE(load_module(text, kModuleLoadBase, module, loader_error));
        ASSERT_FALSE(loader_error.empty());
    }

    struct Case {
        const char* what;
        fs::path image;
        std::string module_path;
        std::string error;
        std::string out;
    };
    const std::string args_disc = guest_disc("boot_args_disc").string();
    const Case cases[] = {
        {"image missing", missing, kFirstRunPath,
         "Cannot read the disc image:\n" + missing.string() + "\n\n" + open_error, ""},
        {"no BOOT.BIN", no_boot_bin.path(), kFirstRunPath,
         "This is not a PSP game disc image (PSP_GAME/SYSDIR/BOOT.BIN is missing):\n" +
             no_boot_bin.path().string(),
         ""},
        {"another game", guest_disc("boot_other_game_disc"), kFirstRunPath,
         "This is a disc of another game: Sparkfall (ULES01234).\n\nTessara is needed; the "
         "tested release is the European one, UCXS07310.",
         ""},
        {"unknown module path", args_disc, "disc0:/PSP_GAME/USRDIR/Other.prx",
         "The game asked for a program this build does not know:\n"
         "disc0:/PSP_GAME/USRDIR/Other.prx",
         warning_line("TPRT00001")},
        {"no trial on the disc", args_disc, kTrialPath,
         "The disc image does not contain the \"Sparkfall\" trial (BONUS.PRX).",
         warning_line("TPRT00001")},
        {"trial that does not load", broken_trial, kTrialPath, loader_error,
         warning_line("TPRT00001")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new session, so nothing left over from one failed boot can reach the
        // next.
        Session session;
        const BootResult r = boot_disc(session, c.image, c.module_path);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.out, c.out);
        // No objects at all means that the boot stopped before prepare_kernel, which adds the
        // module object.
        EXPECT_TRUE(session.kernel.threads().empty());
        EXPECT_TRUE(session.kernel.objects().empty());
    }
}

// A PARAM.SFO that cannot say which game this is gets its own text, never "another game: ()".
TEST(BootFailure, ParamSfoThatNamesNoGameSaysWhy) {
    const auto without_sfo = [](const fs::path& src) {
        fs::remove(src / "PSP_GAME" / "PARAM.SFO");
    };
    const auto broken_sfo = [](const fs::path& src) {
        test::write_file(src / "PSP_GAME" / "PARAM.SFO", test::pattern(64, 9));
    };
    // The empty names do not matter for the first two discs, since their PARAM.SFO is removed or
    // overwritten before the image is made.
    MadeDisc missing("", "", boot_args_module(), without_sfo);
    MadeDisc broken("", "", boot_args_module(), broken_sfo);
    // This PARAM.SFO is well formed and parses, but both of its values are empty. That leads to
    // the third message instead of a parser error.
    MadeDisc nameless("", "", boot_args_module());
    struct Case {
        // A reference is enough and avoids copying an object that owns a temporary folder. The
        // discs are declared before the table and outlive it.
        const MadeDisc& disc;
        std::string error;
    };
    const Case cases[] = {
        {missing, "This is not a PSP game disc image (PSP_GAME/PARAM.SFO is missing):\n"},
        {broken, "The disc image's PSP_GAME/PARAM.SFO cannot be read (not a PARAM.SFO):\n"},
        {nameless,
         "The disc image's PSP_GAME/PARAM.SFO cannot be read (it names no game (no "
         "DISC_ID, no TITLE)):\n"},
    };
    for (const Case& c : cases) {
        Session session;
        const BootResult r = boot_disc(session, c.disc.path());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error + c.disc.path().string());
    }
}

// Deeper than real discs go, but finite: the disc is read whole and is the game.
TEST(DiscIdentity, DeepTreeBesideAnIntactGameFolder) {
    MadeDisc deep("TPRT00010", "Tessara deep", boot_args_module(), [](const fs::path& src) {
        fs::path folder = src / "EXTRA";
        // Each turn appends one more folder, so the file ends up 40 levels below EXTRA.
        for (int i = 0; i < 40; ++i) folder /= "D";
        fs::create_directories(folder);
        test::write_file(folder / "F.TXT", test::pattern(10, 3));
    });
    const DiscIdentity identity = identify_image(deep.path());
    EXPECT_EQ(identity.error, "");
    EXPECT_TRUE(identity.is_the_game);
    EXPECT_EQ(identity.param_sfo_problem, "");
}

TEST(BootFailure, ControlCharactersOfTheDiscAreNotPrinted) {
    MadeDisc disc("AB\x1b[2J", "Game\r\x7f", boot_args_module());
    Session session;
    const BootResult r = boot_disc(session, disc.path());
    ASSERT_FALSE(r.ok);
    EXPECT_TRUE(r.error.starts_with("This is a disc of another game: Game?? (AB?[2J).\n\n"))
        << r.error;
    // Only the printed text is changed; the session keeps the id's bytes as they are on the disc.
    EXPECT_EQ(session.disc_id, "AB\x1b[2J");
}

// The disc is refused for its name, but only after its id and the hash of BOOT.BIN have been
// stored. The interpreted flag is set later in boot and so is still false.
TEST(BootFailure, IdentityAndFingerprintAreKeptForTheReport) {
    Session session;
    const BootResult r = boot_disc(session, guest_disc("boot_other_game_disc"));
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(session.disc_id, "ULES01234");
    EXPECT_EQ(session.boot_sha1, boot_bin_sha1("boot_other_game_disc"));
    EXPECT_FALSE(session.interpreted);
}

// Executables at fixed addresses that the loader accepts: both ends of main memory are checked
// before anything is copied.
TEST(BootFailure, PrxWhoseDataRunsPastMainMemory) {
    // Zero-filled data takes no room in the file, so the loader lays out far more than it reads.
    test::ElfFile prx = test::sample_prx();
    // The number of bytes from the load base to the end of main memory, which is the largest image
    // that fits.
    const uint32_t room = uint32_t(kMainMemory.start + kMainMemory.size - kModuleLoadBase);
    // The second segment starts at its virtual address within the image, so this size makes it end
    // 0x100 bytes beyond the room.
    prx.segments[1].memory_size = room - prx.segments[1].virtual_address + 0x100;
    const std::vector<uint8_t> bytes = prx.build();
    LoadedModule loaded;
    std::string loader_error;
    // The loader has to accept the module, or the boot below would fail with the loader's text and
    // never reach the range check.
    ASSERT_TRUE(load_module(bytes, kModuleLoadBase, loaded, loader_error)) << loader_error;
    ASSERT_GT(loaded.image.size(), room);

    MadeDisc disc("TPRT00009", "Tessara", bytes);
    Session session;
    const BootResult r = boot_disc(session, disc.path());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "image larger than PSP RAM");
    // The warning shows that the disc itself was accepted and that only its module was refused.
    EXPECT_EQ(r.out, warning_line("TPRT00009"));
    EXPECT_TRUE(session.kernel.objects().empty());
}

TEST(BootFailure, ImageOutsideMainMemory) {
    struct Case {
        uint32_t base;
        uint32_t memory_size;
        bool boots;
    };
    // Main memory ends at 0x0C000000. The third image ends at 0x0C000001 and is refused, and the
    // fourth ends at 0x0C000000 and boots. The second overlaps main memory but starts 0x1000 bytes
    // too low.
    const Case cases[] = {
        {0x04000000, 0x1000, false},         // video memory
        {0x07FFF000, 0x2000, false},         // starts below main memory
        {0x0BFFF000, 0x1001, false},         // one byte past the end
        {0x0BFFE000, 0x2000, true},          // ends exactly at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        const std::vector<uint8_t> bytes = executable_at(c.base, c.memory_size);
        LoadedModule loaded;
        std::string loader_error;
        // Again the loader must succeed first, so that a refusal can only come from the range
        // check.
        ASSERT_TRUE(load_module(bytes, kModuleLoadBase, loaded, loader_error)) << loader_error;
        MadeDisc disc("TPRT00009", "Tessara", bytes);
        Session session;
        // The kernel's message goes to standard error, apart from the boot's own output, so it
        // needs a second capture.
        testing::internal::CaptureStderr();
        const BootResult r = boot_disc(session, disc.path());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.ok, c.boots) << r.error;
        if (c.boots) {
            // Outside user memory: the image's range cannot be reserved, which only costs a line.
            EXPECT_EQ(err, "[kernel] cannot reserve LoaderTest at 0x0BFFE000\n");
            EXPECT_NE(thread_named(session.kernel, "module_start"), nullptr);
        } else {
            EXPECT_EQ(r.error, "image larger than PSP RAM");
            EXPECT_TRUE(session.kernel.objects().empty());
        }
    }
}

TEST(Boot, FirstRunOfAGuestDisc) {
    Session session;
    const BootResult r = boot_disc(session, guest_disc("boot_args_disc"));
    // The checks below read kernel objects that exist only after a full boot, so the test stops
    // here if it failed.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, warning_line("TPRT00001") + "[session] TPRT00001, interpreted code\n");
    EXPECT_EQ(session.disc_id, "TPRT00001");
    EXPECT_EQ(session.boot_sha1, boot_bin_sha1("boot_args_disc"));
    EXPECT_TRUE(session.interpreted);
    EXPECT_EQ(session.module.name, "boot_args_disc");

    const hle::Kernel& kernel = session.kernel;
    EXPECT_FALSE(kernel.verbose_file_log);
    EXPECT_EQ(kernel.disc, &session.disc);
    EXPECT_EQ(kernel.callback_gp, session.module.gp);
    EXPECT_EQ(session.ge.sink(), &session.rasteriser);  // every run draws
    auto* module = kernel.find<hle::FakeModule>(kernel.main_module_id);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->name, "boot_args_disc");

    const hle::MemBlock* image = block_named(kernel, "boot_args_disc");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->address, session.module.load_address);
    // The block may be larger than the image because sizes are rounded up.
    EXPECT_GE(image->size, session.module.image.size());

    // The path of the first run and its zero, in a block of the minimum size.
    const hle::MemBlock* args = block_named(kernel, "module args");
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(args->size, 256u);
    EXPECT_EQ(args->address % 256, 0u);
    EXPECT_EQ(read_guest_string(args->address, 64), kFirstRunPath);
    // The path fills offsets 0 to 31, so its zero is at offset 32.
    EXPECT_EQ(read8(args->address + 32), 0);

    const hle::Thread* thread = thread_named(kernel, "module_start");
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->entry, session.module.entry);
    EXPECT_EQ(thread->priority, 0x20u);
    EXPECT_EQ(thread->stack_size, 0x40000u);
    EXPECT_EQ(thread->attributes, 0u);
    EXPECT_EQ(thread->gp, session.module.gp);
    // boot leaves the thread waiting to run. No guest code has been executed until run_guest gives
    // the kernel its first slice.
    EXPECT_EQ(thread->state, hle::ThreadState::Ready);
    // The first argument register holds the length of the arguments, 33, and not the 256 bytes of
    // their block.
    EXPECT_EQ(thread->context.gpr[reg::a0], 33u);

    // What the guest itself got, and its threads running to the game's exit.
    const RunResult run = run_guest(session);
    EXPECT_EQ(run.last, hle::SliceResult::Stopped);
    EXPECT_TRUE(contains(run.out, "[guest] argv[0]=disc0:/PSP_GAME/SYSDIR/EBOOT.BIN\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "[guest] 1 arguments, 33 bytes\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "[guest] worker: 10 bytes: from main\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "[guest] worker ended with 7\n")) << run.out;
}

// The id alone decides here, and as it is the tested one the output has no warning before the
// session line.
TEST(Boot, TestedReleaseWithAnotherTitleBootsWithoutWarning) {
    MadeDisc disc("UCXS07310", "Some other title", boot_args_module());
    Session session;
    const BootResult r = boot_disc(session, disc.path());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, "[session] UCXS07310, interpreted code\n");
    EXPECT_EQ(run_guest(session).last, hle::SliceResult::Stopped);
}

TEST(Boot, BootBinPathInMixedCaseGivesThatPathToTheGuest) {
    // Lower case is used only to find the file, and the guest gets the path as it was written. It
    // has 31 characters, one fewer than the usual path, hence 32 bytes.
    const std::string path = "DISC0:/psp_game/SysDir/Boot.Bin";
    Session session;
    const BootResult r = boot_disc(session, guest_disc("boot_args_disc"), path);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(session.module.name, "boot_args_disc");
    const RunResult run = run_guest(session);
    EXPECT_TRUE(contains(run.out, "[guest] argv[0]=" + path + "\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "[guest] 1 arguments, 32 bytes\n")) << run.out;
}

// Given argument bytes replace the path, in a block of at least 256 bytes rounded up to 256.
TEST(Boot, GivenArgumentsReplaceThePath) {
    // Building from a string's full range keeps zeros inside it. The first case gives the length
    // 13: "first", a zero, "second" and the literal's own closing zero.
    auto strings = [](std::string text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    // Makes one long argument: every byte is "x" except the last, which is zero. The size must be
    // at least one, because back() needs an element.
    auto filled = [](size_t size) {
        std::vector<uint8_t> bytes(size, 'x');
        bytes.back() = 0;
        return bytes;
    };
    struct Case {
        std::vector<uint8_t> args;
        uint32_t block_size;
        std::string printed;
    };
    // 13 bytes are raised to the minimum of 256, 256 bytes fill a block exactly, and one byte more
    // takes the next step to 512.
    const Case cases[] = {
        {strings(std::string("first\0second", 13)), 256,
         "[guest] argv[0]=first\n[guest] argv[1]=second\n[guest] 2 arguments, 13 bytes\n"},
        {filled(256), 256, "[guest] 1 arguments, 256 bytes\n"},
        {filled(257), 512, "[guest] 1 arguments, 257 bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size());
        Session session;
        const BootResult r = boot_disc(session, guest_disc("boot_args_disc"), kFirstRunPath, c.args);
        ASSERT_TRUE(r.ok) << r.error;
        const hle::MemBlock* block = block_named(session.kernel, "module args");
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->size, c.block_size);
        // The guest is told the exact byte count, whatever the size of the block.
        EXPECT_EQ(thread_named(session.kernel, "module_start")->context.gpr[reg::a0],
                  c.args.size());
        const RunResult run = run_guest(session);
        EXPECT_TRUE(contains(run.out, c.printed)) << run.out;
    }
}

TEST(Boot, ArgumentsLargerThanTheStackAreRefused) {
    // As large as the whole stack, 0x40000 or 262144 bytes. boot takes the kernel's reserve off
    // the stack size before it compares, so this is already too much.
    std::vector<uint8_t> args(kStartThreadStackSize, 'x');
    Session session;
    const BootResult r = boot_disc(session, guest_disc("boot_args_disc"), kFirstRunPath, args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "The module arguments (262144 bytes) do not fit the first thread's stack.");
    // Only the thread is checked, as the kernel already holds the module object and the image's
    // block when the arguments are refused.
    EXPECT_EQ(thread_named(session.kernel, "module_start"), nullptr);
}

// The name shows which file was loaded, and the guest's own output shows that the requested path
// reached it as its first argument.
TEST(Boot, TrialModuleIsLoadedInsteadOfBootBin) {
    Session session;
    const BootResult r = boot_disc(session, guest_disc("boot_trial_disc"), kTrialPath);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(session.module.name, "boot_bonus");
    // The fingerprint is always that of the disc's BOOT.BIN.
    EXPECT_EQ(session.boot_sha1, boot_bin_sha1("boot_trial_disc"));
    const RunResult run = run_guest(session);
    EXPECT_EQ(run.last, hle::SliceResult::Stopped);
    EXPECT_TRUE(contains(run.out, std::string("[guest] trial module: 1 arguments, first ") +
                                      kTrialPath + "\n"))
        << run.out;
}

// The flag has two effects, and both are checked: the kernel's file log is on after the boot, and
// system calls appear in the output once the guest runs.
TEST(Boot, TraceFlagPrintsTheCallsAndReachesTheKernel) {
    Session session;
    const BootResult r =
        boot_disc(session, guest_disc("boot_args_disc"), kFirstRunPath, {}, true);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(session.kernel.verbose_file_log);
    const RunResult run = run_guest(session);
    // Thread names are padded to ten characters and followed by a space. "worker" therefore has
    // five spaces after it, while "module_start" is longer than the column and is printed in full.
    EXPECT_TRUE(contains(run.out, " module_start sceKernelCreateThread(")) << run.out;
    EXPECT_TRUE(contains(run.out, " worker     sceKernelPrintf(")) << run.out;
}

}  // namespace
}  // namespace psp

/*
 * Tests MemstickFolder and HostFile against real temporary folders, checking the results through
 * std::filesystem and not only through the class under test. The Memstick fixture puts a root that
 * does not exist yet beside an outside folder, records the names in the latter before each test
 * and compares them afterwards. Test bodies prepare files with put_text, act through stick(), then
 * look at the disk with text_of and tree. They need a host file system that tells upper from lower
 * case and has symbolic links and pipes.
 */
#include "io/memstick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "disc/iso_test_image.h"

namespace psp::hle {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces earlier content. The temporary stream closes at the end of the statement, so the text
// is on disk for the next step.
void put_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Everything below `folder`, relative, with links shown as "name -> target".
std::set<std::string> tree(const fs::path& folder) {
    // A missing folder sets `ec` and gives an empty set. The iterator lists links to folders but
    // does not go into them.
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        std::string name = fs::relative(it->path(), folder).string();
        if (it->is_symlink()) name += " -> " + fs::read_symlink(it->path()).string();
        names.insert(name);
    }
    return names;
}

// A fresh temporary folder per test: the memory stick, not yet created, and beside it a folder
// that no memory-stick path may reach.
class Memstick : public ::testing::Test {
protected:
    void SetUp() override {
        put_text(outside() / "secret.txt", "secret");
        // Taken after secret.txt is written, so that file belongs to the expected state.
        before_ = tree(temp_.path() / "outside");
    }
    // Runs for each test of the fixture. It compares names only, so a test that could alter
    // content has to check the text itself.
    void TearDown() override { EXPECT_EQ(tree(outside()), before_) << "the outside folder changed"; }

    fs::path root() const { return temp_.path() / "memstick"; }
    fs::path outside() const { return temp_.path() / "outside"; }
    // A new object for each call: whatever carries over from one step to the next is on disk.
    MemstickFolder stick() const { return MemstickFolder(root()); }

    std::string read_all(std::string_view path) {
        std::optional<HostFile> file = stick().open_file(path, 0);
        // A marker, so that a failed open cannot pass for an empty file.
        if (!file) return "<cannot open>";
        std::string text(static_cast<size_t>(file->size()), '\0');
        EXPECT_EQ(file->read(text.data(), text.size()), static_cast<int64_t>(text.size()));
        return text;
    }

    // Does not truncate: text shorter than an existing file would leave the old tail behind.
    void write_new(std::string_view path, const std::string& text) {
        std::optional<HostFile> file = stick().open_file(path, kOpenWrite | kOpenCreate);
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_TRUE(file) << path;
        ASSERT_TRUE(file->write(text.data(), text.size()));
    }

    test::TempDir temp_;
    std::set<std::string> before_;
};

TEST_F(Memstick, FolderIsCreatedWhenFirstNeeded) {
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_TRUE(stick().make_directories("/"));
    EXPECT_TRUE(fs::is_directory(root()));
}

TEST_F(Memstick, CreateMakesMissingFoldersWithTheCaseGiven) {
    write_new("/PSP/SAVEDATA/Game0/Data.bin", "abc");
    EXPECT_EQ(text_of(root() / "PSP/SAVEDATA/Game0/Data.bin"), "abc");
}

TEST_F(Memstick, ExistingNamesMatchWhateverTheCase) {
    put_text(root() / "PSP/SaveData/GAME0/DATA.BIN", "old");
    EXPECT_EQ(read_all("/psp/savedata/game0/data.bin"), "old");
    // "new" is as long as "old", so it covers the old text completely even without the truncate
    // flag.
    write_new("/Psp/SAVEDATA/game0/Data.Bin", "new");
    EXPECT_EQ(tree(root()), (std::set<std::string>{"PSP", "PSP/SaveData", "PSP/SaveData/GAME0",
                                                    "PSP/SaveData/GAME0/DATA.BIN"}));
    EXPECT_EQ(text_of(root() / "PSP/SaveData/GAME0/DATA.BIN"), "new");
}

TEST_F(Memstick, ExactNameWinsOverOtherCases) {
    put_text(root() / "File", "upper");
    put_text(root() / "file", "lower");
    put_text(root() / "FILE", "all");
    // All three names match when case is ignored, and the exact one is taken before any scan.
    EXPECT_EQ(read_all("/file"), "lower");
    // Without an exact match the first in byte order: "FILE" < "File" < "file".
    EXPECT_EQ(read_all("/fILE"), "all");
}

TEST_F(Memstick, OpenFlags) {
    put_text(root() / "a.txt", "hello");
    // Write without create needs the file to exist.
    EXPECT_FALSE(stick().open_file("/missing.txt", kOpenWrite));
    EXPECT_FALSE(stick().open_file("/missing.txt", 0));
    EXPECT_FALSE(fs::exists(root() / "missing.txt"));
    {
        // The inner scope closes the file before its content is checked.
        std::optional<HostFile> file = stick().open_file("/a.txt", kOpenWrite);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->position(), 0);
        // Without append, writing starts at offset 0 and replaces one byte: "hello" becomes
        // "Jello".
        ASSERT_TRUE(file->write("J", 1));
    }
    EXPECT_EQ(text_of(root() / "a.txt"), "Jello");
    {
        std::optional<HostFile> file = stick().open_file("/a.txt", kOpenWrite | kOpenAppend);
        ASSERT_TRUE(file);
        // The append flag has moved the position to the end of the 5 bytes of "Jello".
        EXPECT_EQ(file->position(), 5);
        ASSERT_TRUE(file->write("!", 1));
    }
    EXPECT_EQ(text_of(root() / "a.txt"), "Jello!");
    // Create alone keeps an existing file; with truncate it is emptied.
    EXPECT_TRUE(stick().open_file("/a.txt", kOpenCreate));
    EXPECT_EQ(text_of(root() / "a.txt"), "Jello!");
    EXPECT_TRUE(stick().open_file("/a.txt", kOpenWrite | kOpenTruncate));
    EXPECT_EQ(text_of(root() / "a.txt"), "");
}

TEST_F(Memstick, ReadOnlyOpenCannotWrite) {
    put_text(root() / "a.txt", "hello");
    std::optional<HostFile> file = stick().open_file("/a.txt", 0);
    ASSERT_TRUE(file);
    // The descriptor was opened with O_RDONLY, so the host refuses the write and HostFile::write
    // returns false.
    EXPECT_FALSE(file->write("x", 1));
    EXPECT_EQ(text_of(root() / "a.txt"), "hello");
}

TEST_F(Memstick, FoldersAndTheRootDoNotOpenAsFiles) {
    fs::create_directories(root() / "dir");
    // "/" and "" have no components and fail before any lookup. "/dir" opens when only reading and
    // is then refused as not regular; for writing, the host already refuses to open a folder.
    for (uint32_t flags : {0u, uint32_t{kOpenWrite}, uint32_t{kOpenWrite | kOpenCreate}}) {
        EXPECT_FALSE(stick().open_file("/dir", flags)) << flags;
        EXPECT_FALSE(stick().open_file("/", flags)) << flags;
        EXPECT_FALSE(stick().open_file("", flags)) << flags;
    }
}

TEST_F(Memstick, PipesDoNotOpenAndDoNotBlock) {
    fs::create_directories(root());
    // Nobody opens the other end, so a blocking open for reading would hang the test here.
    ASSERT_EQ(mkfifo((root() / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(stick().open_file("/pipe", 0));
    EXPECT_FALSE(stick().open_file("/pipe", kOpenWrite));
}

TEST_F(Memstick, ListingIsSortedAndSkipsWhatCannotBeOpened) {
    put_text(root() / "b.bin", "12345");
    put_text(root() / "A.BIN", "1");
    put_text(root() / "_", "");
    fs::create_directories(root() / "sub");
    fs::create_directories(root() / "Zed");
    fs::create_symlink(outside(), root() / "link");
    ASSERT_EQ(mkfifo((root() / "pipe").c_str(), 0600), 0);
    const std::optional<std::vector<ListingEntry>> entries = stick().list("/");
    ASSERT_TRUE(entries);
    std::vector<std::string> names;
    for (const ListingEntry& e : *entries) names.push_back(e.name);
    // Byte order, not alphabetical order: capitals come first, then "_", then small letters. The
    // link and the pipe are missing because list_folder keeps only folders and regular files.
    EXPECT_EQ(names, (std::vector<std::string>{"A.BIN", "Zed", "_", "b.bin", "sub"}));
    EXPECT_FALSE((*entries)[0].is_directory);
    EXPECT_EQ((*entries)[0].size, 1u);
    EXPECT_TRUE((*entries)[1].is_directory);
    EXPECT_EQ((*entries)[1].size, 0u);
    // Index 3 is "b.bin" in the sorted order, with its 5 bytes.
    EXPECT_EQ((*entries)[3].size, 5u);
}

TEST_F(Memstick, ListingNeedsAFolder) {
    put_text(root() / "f", "x");
    // The name is found, but O_DIRECTORY makes the open fail on a regular file.
    EXPECT_FALSE(stick().list("/f"));
    EXPECT_FALSE(stick().list("/missing"));
    fs::create_directories(root() / "empty");
    ASSERT_TRUE(stick().list("/empty"));
    EXPECT_TRUE(stick().list("/empty")->empty());
}

TEST_F(Memstick, MakeDirectories) {
    EXPECT_TRUE(stick().make_directories("/PSP/SAVEDATA/X"));
    EXPECT_TRUE(fs::is_directory(root() / "PSP/SAVEDATA/X"));
    EXPECT_TRUE(stick().make_directories("/psp/savedata/x"));  // exists already
    // The lower-case call matched the existing folders level by level, so no second set was made.
    EXPECT_EQ(tree(root()), (std::set<std::string>{"PSP", "PSP/SAVEDATA", "PSP/SAVEDATA/X"}));
    put_text(root() / "file", "");
    // The name is taken by a file, so no mkdir is tried and opening it as a folder fails.
    EXPECT_FALSE(stick().make_directories("/file"));
    EXPECT_FALSE(stick().make_directories("/file/sub"));
}

TEST_F(Memstick, Rename) {
    put_text(root() / "dir/a.txt", "A");
    // Both the folder and the file are found in another case; the new name is spelled as given.
    EXPECT_TRUE(stick().rename("/DIR/A.TXT", "/dir/b.txt"));
    EXPECT_EQ(tree(root()), (std::set<std::string>{"dir", "dir/b.txt"}));
    // The target's folder must exist; it is not created.
    EXPECT_FALSE(stick().rename("/dir/b.txt", "/new/b.txt"));
    EXPECT_FALSE(stick().rename("/dir/missing", "/dir/c.txt"));
    // A target under another case is replaced in place.
    put_text(root() / "dir/C.TXT", "C");
    // The lookup of "c.txt" finds "C.TXT", which is not the source, so the old spelling stays and
    // the content becomes "A".
    EXPECT_TRUE(stick().rename("/dir/b.txt", "/dir/c.txt"));
    EXPECT_EQ(tree(root()), (std::set<std::string>{"dir", "dir/C.TXT"}));
    EXPECT_EQ(text_of(root() / "dir/C.TXT"), "A");
    // Renaming a file to its own name in another case changes the case.
    EXPECT_TRUE(stick().rename("/dir/c.txt", "/dir/c.txt"));
    EXPECT_EQ(tree(root()), (std::set<std::string>{"dir", "dir/c.txt"}));
    // Folders move too.
    EXPECT_TRUE(stick().rename("/dir", "/moved"));
    EXPECT_EQ(tree(root()), (std::set<std::string>{"moved", "moved/c.txt"}));
    // The root has no components, so it can be neither source nor target.
    EXPECT_FALSE(stick().rename("/", "/x"));
    EXPECT_FALSE(stick().rename("/moved", "/"));
}

// Paths a game could send, each either staying inside the folder or failing cleanly.
struct HostileCase {
    const char* name;
    std::string path;
    bool opens;
    // Null when the loop has no location to check, either because the open must fail or because
    // only its success matters there.
    const char* lands_at;  // the file that a create makes, relative to the root
};

TEST_F(Memstick, HostilePathsStayInside) {
    // Longer than the 255 bytes that common Linux file systems allow for a name, so the create
    // itself fails.
    const std::string long_name(300, 'n');
    std::string deep;
    for (int i = 0; i < 200; ++i) deep += "/d";
    const HostileCase cases[] = {
        {"climb", "/../../x.txt", true, "x.txt"},
        {"climb with backslashes", "\\..\\..\\y.txt", true, "y.txt"},
        {"mixed separators", "/a\\..\\b/../c.txt", true, "a/b/c.txt"},
        {"host absolute path", (temp_.path() / "outside" / "abs.txt").string(), true, nullptr},
        {"drive", "C:\\Windows\\w.txt", true, "Windows/w.txt"},
        {"drive in the middle", "/m/C:/n", true, "m/n"},
        {"network share", "\\\\server\\share\\s.txt", true, "server/share/s.txt"},
        {"dots", "/./././d.txt", true, "d.txt"},
        {"component too long", "/" + long_name, false, nullptr},
        {"deep", deep + "/deep.txt", true, nullptr},
        {"empty", "", false, nullptr},
        {"only separators", "//\\\\", false, nullptr},
        {"zero byte", std::string("/z.txt\0/../../q", 15), false, nullptr},
    };
    for (const HostileCase& c : cases) {
        std::optional<HostFile> file = stick().open_file(c.path, kOpenWrite | kOpenCreate);
        EXPECT_EQ(file.has_value(), c.opens) << c.name;
        if (c.lands_at) {
            EXPECT_TRUE(fs::is_regular_file(root() / c.lands_at)) << c.name;
        }
    }
    // The host path was taken as folders inside the stick.
    EXPECT_TRUE(fs::is_regular_file(root() / fs::relative(temp_.path(), "/") / "outside/abs.txt"));
    // Catches anything created beside the two known folders, which the comparison in TearDown
    // would not see.
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
        EXPECT_TRUE(entry.path() == root() || entry.path() == outside()) << entry.path();
    }
}

TEST_F(Memstick, HostileFolderAndRenamePathsStayInside) {
    EXPECT_TRUE(stick().make_directories("/../../up"));
    EXPECT_TRUE(stick().make_directories("C:\\..\\win"));
    // The host path becomes a chain of folders inside the stick. The rename to h.txt below relies
    // on it, since rename creates no folders.
    EXPECT_TRUE(stick().make_directories(outside().string()));
    put_text(root() / "f.txt", "f");
    EXPECT_TRUE(stick().rename("/../f.txt", "/../../g.txt"));
    EXPECT_TRUE(stick().rename("\\g.txt", (outside() / "h.txt").string()));
    // The target name is too long for the host, so the rename fails and "up" has to be still
    // there.
    EXPECT_EQ(stick().rename("/up", "/" + std::string(300, 'n')), false);
    EXPECT_TRUE(fs::is_directory(root() / "up"));
    EXPECT_TRUE(fs::is_directory(root() / "win"));
    EXPECT_TRUE(fs::is_regular_file(root() / fs::relative(outside(), "/") / "h.txt"));
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
        EXPECT_TRUE(entry.path() == root() || entry.path() == outside()) << entry.path();
    }
}

// No component that is a symbolic link is followed, whatever it points at.
TEST_F(Memstick, LinksAreNeverFollowed) {
    fs::create_directories(root() / "real");
    put_text(root() / "real/inside.txt", "inside");
    fs::create_symlink(outside(), root() / "out");
    fs::create_symlink(outside() / "secret.txt", root() / "secret");
    fs::create_symlink(outside() / "new.txt", root() / "dangling");
    // Points inside the stick, to show that a link is refused for being a link and not for where
    // it leads.
    fs::create_symlink(root() / "real", root() / "in");
    // "/OUT" and "/Secret" reach the links through the case-insensitive lookup. "/dangling" has no
    // target, yet the entry counts as existing, so the create flag makes nothing behind it.
    const char* paths[] = {"/out/secret.txt", "/OUT/secret.txt", "/secret", "/Secret",
                           "/dangling", "/in/inside.txt", "/out/new.txt"};
    for (const char* path : paths) {
        for (uint32_t flags : {0u, uint32_t{kOpenWrite}, uint32_t{kOpenWrite | kOpenCreate},
                               uint32_t{kOpenWrite | kOpenCreate | kOpenTruncate}}) {
            EXPECT_FALSE(stick().open_file(path, flags)) << path << " " << flags;
        }
        // The added part turns each path into one that would have to pass through a link.
        EXPECT_FALSE(stick().make_directories(std::string(path) + "/x")) << path;
    }
    EXPECT_FALSE(stick().list("/out"));
    EXPECT_FALSE(stick().list("/in"));
    EXPECT_FALSE(stick().make_directories("/out"));
    EXPECT_FALSE(stick().rename("/secret", "/taken"));
    EXPECT_FALSE(stick().rename("/out/secret.txt", "/taken"));
    EXPECT_FALSE(stick().rename("/real/inside.txt", "/out/stolen.txt"));
    // The host would replace the link with the file; rename refuses first, and the next check
    // finds the link still in place.
    EXPECT_FALSE(stick().rename("/real/inside.txt", "/secret"));
    EXPECT_TRUE(fs::is_symlink(root() / "secret"));
    // Needed besides TearDown, which would not notice that the file had been emptied or rewritten.
    EXPECT_EQ(text_of(outside() / "secret.txt"), "secret");
    EXPECT_EQ(text_of(root() / "real/inside.txt"), "inside");
}

TEST_F(Memstick, RootThatIsALinkIsTheUsersChoice) {
    fs::create_directories(temp_.path() / "elsewhere");
    fs::create_symlink(temp_.path() / "elsewhere", root());
    // The root is opened without O_NOFOLLOW, so the file ends up in the folder that the link
    // points to.
    write_new("/f.txt", "x");
    EXPECT_EQ(text_of(temp_.path() / "elsewhere/f.txt"), "x");
}

TEST(HostFileSeek, WhenceAndFailures) {
    test::TempDir temp;
    put_text(temp.path() / "f", "0123456789");
    // The MemstickFolder is a temporary and is gone after this statement; the file owns its
    // descriptor and stays usable.
    std::optional<HostFile> file = MemstickFolder(temp.path()).open_file("/f", 0);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->seek(4, 0), 4);
    // Counts from the current position: 4 + 2 = 6. The next call counts from the end: 10 - 1 = 9.
    EXPECT_EQ(file->seek(2, 1), 6);
    EXPECT_EQ(file->seek(-1, 2), 9);
    // A position before the start is refused and the old one is kept, so position() still gives 9.
    EXPECT_EQ(file->seek(-20, 0), -1);
    EXPECT_EQ(file->position(), 9);
    EXPECT_EQ(file->size(), 10);
    HostFile moved = std::move(*file);
    // The optional still holds a HostFile after the move, but its descriptor is -1, so only
    // `moved` will close the file.
    EXPECT_FALSE(file->is_open());
    EXPECT_TRUE(moved.is_open());
}

}  // namespace
}  // namespace psp::hle

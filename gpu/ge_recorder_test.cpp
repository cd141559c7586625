// The display-list recorder: a guest program's run, replayed without the guest, hands the sink
// the same primitives; damaged recordings are refused with a reason.

#include "gpu/ge_recorder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/guest_memory.h"
#include "gpu/recording_targets.h"
#include "kernel/kernel.h"
#include "kernel/test_boot.h"

namespace psp {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const fs::path& path) {
    const std::vector<uint8_t> bytes = read_bytes(path);
    return {bytes.begin(), bytes.end()};
}

fs::path temporary(const std::string& name) {
    return fs::path(testing::TempDir()) / (name + "_" + std::to_string(::getpid()));
}

size_t count_of(const RecordingSink& sink, RecordedPrimitive::Kind kind) {
    size_t n = 0;
    for (const RecordedPrimitive& p : sink.primitives) n += p.kind == kind;
    return n;
}

// What a draw state says about its draw, without the palette pointer (each GE has its own).
void expect_same_draws(const std::vector<DrawState>& live, const std::vector<DrawState>& replayed) {
    ASSERT_EQ(live.size(), replayed.size());
    for (size_t i = 0; i < live.size(); ++i) {
        const DrawState& a = live[i];
        const DrawState& b = replayed[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(a.through, b.through);
        EXPECT_EQ(a.clear_mode, b.clear_mode);
        EXPECT_EQ(a.frame_buffer_address, b.frame_buffer_address);
        EXPECT_EQ(a.texture_enable, b.texture_enable);
        EXPECT_EQ(a.texture_address, b.texture_address);
        EXPECT_EQ(a.texture_format, b.texture_format);
        EXPECT_EQ(a.palette_format, b.palette_format);
        EXPECT_EQ(a.palette_load_counter, b.palette_load_counter);
    }
}

void expect_same_primitives(const RecordingSink& live, const RecordingSink& replayed) {
    ASSERT_EQ(live.primitives.size(), replayed.primitives.size());
    for (size_t i = 0; i < live.primitives.size(); ++i) {
        const RecordedPrimitive& a = live.primitives[i];
        const RecordedPrimitive& b = replayed.primitives[i];
        ASSERT_EQ(a.kind, b.kind) << i;
        ASSERT_EQ(a.vertices.size(), b.vertices.size()) << i;
        EXPECT_EQ(std::memcmp(a.vertices.data(), b.vertices.data(),
                              a.vertices.size() * sizeof(ScreenVertex)),
                  0)
            << "primitive " << i;
    }
}

class GeRecorderTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(reserve_guest_memory()); }
    void TearDown() override { fs::remove(path); }

    // Runs the draws program with the recorder on; what reached the sink goes to `live`.
    void record_program() {
        hle::Kernel k;
        Ge ge;
        ge.set_sink(&live);
        std::string error;
        ASSERT_TRUE(
            hle::boot_test_module(k, hle::guest_module_path("guest_ge_draws.prx"), {}, error))
            << error;
        hle::register_ge();
        GeRecorder recorder;
        ASSERT_TRUE(recorder.start(ge, path, error)) << error;
        const hle::TestRun run = hle::run_test_module(k);
        EXPECT_TRUE(recorder.stop());
        EXPECT_EQ(run.output, read_text(fs::path(TESSARA_GE_PROGRAM_DIR) / "ge_draws.expected"));
        // The video memory the run ends with, and the last palette.
        vram_after.assign(guest_pointer(kVideoMemory.start),
                          guest_pointer(kVideoMemory.start) + kVideoMemory.size);
        palette_after = ge.palette;
    }

    fs::path path = temporary("ge_recording");
    RecordingSink live;
    std::vector<uint8_t> vram_after;
    std::array<uint8_t, 1024> palette_after{};
};

TEST_F(GeRecorderTest, ReplayGivesTheLiveRunsPrimitives) {
    record_program();
    // Per frame: a triangle in front, two from the one across the eye, one from the one mostly
    // behind, two of the strip, one after the signal; two rectangles and the signal's one;
    // two lines and three of the strip; four points.
    EXPECT_EQ(count_of(live, RecordedPrimitive::Kind::Triangle), 3u * 7);
    EXPECT_EQ(count_of(live, RecordedPrimitive::Kind::Sprite), 3u * 3);
    EXPECT_EQ(count_of(live, RecordedPrimitive::Kind::Line), 3u * 5);
    EXPECT_EQ(count_of(live, RecordedPrimitive::Kind::Point), 3u * 4);

    Ge replayed;
    RecordingSink sink;
    replayed.set_sink(&sink);
    std::string error;
    ASSERT_TRUE(replay_ge_recording_file(path, replayed, error)) << error;
    expect_same_primitives(live, sink);
    expect_same_draws(live.draws, sink.draws);
    EXPECT_EQ(replayed.palette, palette_after);
    // The block transfers copied the same frame-buffer rows.
    EXPECT_EQ(std::memcmp(guest_pointer(0x04100000), vram_after.data() + 0x100000, 64 * 4 * 4), 0);
    EXPECT_EQ(replayed.lists.size(), 6u);
}

struct Damage {
    const char* what;
    size_t keep;  // bytes of the good recording kept (0: all)
    std::vector<uint8_t> appended;
    const char* error;
};

std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), std::data(values), bytes.size());
    return bytes;
}

std::vector<uint8_t> record(char tag, std::vector<uint8_t> body) {
    body.insert(body.begin(), static_cast<uint8_t>(tag));
    return body;
}

TEST_F(GeRecorderTest, DamagedRecordingsAreRefusedWithAReason) {
    record_program();
    const std::vector<uint8_t> good = read_bytes(path);
    const Damage cases[] = {
        {"not a recording", 4, {}, "not a GE recording"},
        {"cut in the state", 100, {}, "the recording ends in the middle of a record"},
        // The last finish function's end is the last byte.
        {"cut in a guest call",
         good.size() - 1,
         {},
         "a guest function of the recording does not return"},
        {"outside memory", 0, record('M', words({0x0C000000, 4, 0})),
         "the recording writes outside guest memory"},
        {"too long", 0, record('M', words({0x08800000, 64})),
         "the recording ends in the middle of a record"},
        {"unknown", 0, {'X'}, "unknown record in the recording"},
        {"stack", 0, record('R', words({99, 0x08800000, 0, 0xFFFFFFFF, 0, 0, 0, 34})),
         "the recording holds a damaged call stack"},
        {"stray call", 0, record('C', words({1, 2, 3})),
         "the recording calls a guest function where the replay does not"},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bytes(good.begin(), good.begin() + (d.keep ? d.keep : good.size()));
        bytes.insert(bytes.end(), d.appended.begin(), d.appended.end());
        Ge ge;
        std::string error;
        EXPECT_FALSE(replay_ge_recording(bytes, ge, error));
        EXPECT_EQ(error, d.error);
    }
}

TEST_F(GeRecorderTest, UncreatableFileIsAnError) {
    Ge ge;
    GeRecorder recorder;
    std::string error;
    EXPECT_FALSE(recorder.start(ge, temporary("missing") / "folder" / "file", error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
    EXPECT_FALSE(static_cast<bool>(ge.read_observer));
}

}  // namespace
}  // namespace psp

// The SDL sound device: opened on SDL's dummy driver, and its failure text when no driver works.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "audio/host_output.h"

namespace psp::hle {
namespace {

TEST(HostAudio, OpensFeedsAndClosesOnTheDummyDriver) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    HostAudioOutput output;
    std::string error;
    ASSERT_TRUE(open_host_audio(output, error)) << error;
    EXPECT_TRUE(output.is_open());
    EXPECT_EQ(output.buffer_frames, kDeviceBufferFrames);
    feed_host_audio(output, std::vector<int16_t>(2 * 3000, 100));
    EXPECT_TRUE(output.started);
    EXPECT_TRUE(output.pending.empty());
    close_host_audio(output);
    EXPECT_FALSE(output.is_open());
    // Opened again after a close, as a new run would.
    ASSERT_TRUE(open_host_audio(output, error)) << error;
    close_host_audio(output);
}

TEST(HostAudio, FailureNamesTheStepAndLeavesTheOutputClosed) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    HostAudioOutput output;
    std::string error;
    EXPECT_FALSE(open_host_audio(output, error));
    EXPECT_EQ(error.rfind("SDL_InitSubSystem failed (", 0), 0u) << error;
    EXPECT_EQ(error.back(), ')');
    EXPECT_FALSE(output.is_open());
    feed_host_audio(output, std::vector<int16_t>(8, 1));
    EXPECT_TRUE(output.pending.empty());
    close_host_audio(output);
    unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
}  // namespace psp::hle

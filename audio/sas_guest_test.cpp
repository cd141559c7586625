// The SAS guest program against the same voices computed on the host with the mixer directly.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "audio/sas.h"
#include "cpu/guest_memory.h"
#include "guest/tests/sas_data.h"
#include "kernel/kernel.h"
#include "kernel/test_boot.h"

namespace psp::hle {
namespace {

// Host copies of the sources, above the user memory that the guest program lives in.
constexpr uint32_t kHostVag = 0x0B000000;
constexpr uint32_t kHostPcm = 0x0B001000;

std::string line(const char* format, auto... values) {
    char text[128];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// What sas_voices.c prints, from the same settings through the library.
std::string host_output() {
    copy_to_guest(kHostVag, kSasVag, sizeof kSasVag);
    std::vector<int16_t> pcm(kSasPcmSamples);
    for (int i = 0; i < kSasPcmSamples; ++i) pcm[static_cast<size_t>(i)] = sas_pcm_sample(i);
    copy_to_guest(kHostPcm, pcm.data(), pcm.size() * 2);

    SasInstance s;
    s.grain = kSasGrain;
    auto& v = s.voices;
    set_vag_source(v[0], kHostVag, sizeof kSasVag, true);
    v[0].vol_l = 0x1000, v[0].vol_r = 0x0800, v[0].fx_l = v[0].fx_r = 0x0400;
    set_simple_adsr(v[0].env, 0x0A36, 0x5FCE);

    set_vag_source(v[1], kHostVag, sizeof kSasVag, false);
    v[1].pitch = 0x2000;
    v[1].vol_l = v[1].vol_r = 0x0C00, v[1].fx_l = v[1].fx_r = 0;
    v[1].env.attack_mode = 5, v[1].env.release_mode = 3;
    v[1].env.attack_rate = 0x40000000, v[1].env.release_rate = 0x08000000;

    set_pcm_source(v[2], kHostPcm, kSasPcmSamples, kSasPcmLoop);
    v[2].pitch = 0x0C00;
    v[2].vol_l = 0x0800, v[2].vol_r = 0x1000, v[2].fx_l = v[2].fx_r = 0x0200;
    set_simple_adsr(v[2].env, 0x8F0F, 0x1FC5);

    set_noise_source(v[3], 20);
    v[3].vol_l = v[3].vol_r = 0x0100;
    set_simple_adsr(v[3].env, 0x000F, 0x1FC0);

    s.reverb.type = 3, s.reverb.delay = 4, s.reverb.feedback = 40;
    s.reverb.evol_l = 0x0C00, s.reverb.evol_r = 0x0A00;
    s.reverb.wet_on = true;
    for (int i = 0; i < 4; ++i) key_on(v[static_cast<size_t>(i)]);

    std::string text;
    std::vector<int16_t> frames(kSasGrain * 2);
    const auto checksum = [&] { return sas_checksum(frames.data(), kSasGrain * 4); };
    for (int g = 0; g < kSasGrains; ++g) {
        if (g == kSasKeyOffGrain) {
            key_off(v[0]);
            key_off(v[2]);
        }
        render_grain(s, frames, nullptr);
        uint32_t end = 0;
        for (int i = 0; i < kSasVoices; ++i) end |= v[static_cast<size_t>(i)].on ? 0 : 1u << i;
        text += line("grain %d: 0 %08x end %08x env0 %08x\n", g, checksum(), end,
                     static_cast<uint32_t>(v[0].env.height));
    }
    const SasMixIn mix{0x0800, 0x0400};
    render_grain(s, frames, &mix);
    text += line("mix: 0 %08x\n", checksum());
    text += line("bad voice: %08x\n", kSasErrorInvalidVoice);
    return text;
}

TEST(SasGuestProgram, PrintsTheGrainsTheHostComputes) {
    Kernel kernel;
    std::string error;
    ASSERT_TRUE(boot_test_module(kernel, guest_module_path("guest_sas_voices.prx"), {}, error))
        << error;
    reset_sas_instances();
    register_sas();
    const TestRun run = run_test_module(kernel);
    EXPECT_EQ(run.last, SliceResult::Stopped);
    const std::string expected = host_output();
    EXPECT_EQ(run.output, expected);
    // The run must show the voices' lives: the VAG voice that ran out is ended from the first
    // grain while the looped ones play on, and the PCM voice ends after its key-off.
    EXPECT_NE(expected.find("grain 0: 0 "), std::string::npos) << expected;
    EXPECT_NE(expected.find("end fffffff2 env0 1c000000\ngrain 1"), std::string::npos) << expected;
    EXPECT_NE(expected.find("end fffffff6 env0 1b000000\nmix"), std::string::npos) << expected;
}

}  // namespace
}  // namespace psp::hle

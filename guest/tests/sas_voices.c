// A SAS synthesiser with a looped VAG voice, a VAG voice that runs out, a looped PCM voice and a
// noise voice, with reverb: prints a checksum, the end flags and an envelope height for each
// grain, then one grain mixed over the previous buffer and the invalid-voice answer.

#include "guest/runtime/guest.h"
#include "guest/tests/sas_data.h"

// Sets up four voices and a reverb on one SAS core, renders eight grains and prints numbers that
// show whether the mix is right. Init comes first, then each voice's source, pitch, volume and
// envelope, then the reverb, and key-on last. Every rendered grain lands in the same stereo
// buffer, which is checksummed before the next one overwrites it. The final mix uses what the last
// grain left there.
PSP_IMPORT_STACK(sceSasCore, __sceSasInit, 1)
PSP_IMPORT(sceSasCore, __sceSasCore)
PSP_IMPORT(sceSasCore, __sceSasCoreWithMix)
PSP_IMPORT_STACK(sceSasCore, __sceSasSetVoice, 1)
PSP_IMPORT_STACK(sceSasCore, __sceSasSetVoicePCM, 1)
PSP_IMPORT(sceSasCore, __sceSasSetNoise)
PSP_IMPORT(sceSasCore, __sceSasSetPitch)
PSP_IMPORT_STACK(sceSasCore, __sceSasSetVolume, 2)
PSP_IMPORT(sceSasCore, __sceSasSetSimpleADSR)
PSP_IMPORT_STACK(sceSasCore, __sceSasSetADSRmode, 3)
PSP_IMPORT_STACK(sceSasCore, __sceSasSetADSR, 3)
PSP_IMPORT(sceSasCore, __sceSasSetSL)
PSP_IMPORT(sceSasCore, __sceSasSetKeyOn)
PSP_IMPORT(sceSasCore, __sceSasSetKeyOff)
PSP_IMPORT(sceSasCore, __sceSasGetEndFlag)
PSP_IMPORT(sceSasCore, __sceSasGetEnvelopeHeight)
PSP_IMPORT(sceSasCore, __sceSasRevType)
PSP_IMPORT(sceSasCore, __sceSasRevParam)
PSP_IMPORT(sceSasCore, __sceSasRevEVOL)
PSP_IMPORT(sceSasCore, __sceSasRevVON)

int __sceSasInit(void* core, int grain, int voices, int output_mode, int rate);
int __sceSasCore(void* core, void* out);
int __sceSasCoreWithMix(void* core, void* in_out, int left, int right);
int __sceSasSetVoice(void* core, int voice, const void* vag, int size, int loop);
int __sceSasSetVoicePCM(void* core, int voice, const void* pcm, int samples, int loop_pos);
int __sceSasSetNoise(void* core, int voice, int clock);
int __sceSasSetPitch(void* core, int voice, int pitch);
// The trailing number in PSP_IMPORT_STACK is the count of parameters past the fourth: six here
// give 2, and seven in __sceSasSetADSR give 3. Change both together.
int __sceSasSetVolume(void* core, int voice, int left, int right, int fx_left, int fx_right);
int __sceSasSetSimpleADSR(void* core, int voice, unsigned word1, unsigned word2);
int __sceSasSetADSRmode(void* core, int voice, int flags, int a, int d, int s, int r);
int __sceSasSetADSR(void* core, int voice, int flags, int a, int d, int s, int r);
int __sceSasSetSL(void* core, int voice, int level);
int __sceSasSetKeyOn(void* core, int voice);
int __sceSasSetKeyOff(void* core, int voice);
unsigned __sceSasGetEndFlag(void* core);
unsigned __sceSasGetEnvelopeHeight(void* core, int voice);
int __sceSasRevType(void* core, int type);
int __sceSasRevParam(void* core, int delay, int feedback);
int __sceSasRevEVOL(void* core, int left, int right);
int __sceSasRevVON(void* core, int dry, int wet);

static uint8_t core[256] __attribute__((aligned(64)));
static int16_t pcm[kSasPcmSamples];
static int16_t grain[kSasGrain * 2];

int main(void) {
    for (int i = 0; i < kSasPcmSamples; ++i) pcm[i] = sas_pcm_sample(i);

    __sceSasInit(core, kSasGrain, 32, 0, 44100);

    // Voices 0 and 1 share the same VAG bytes and differ in the last argument: 1 lets voice 0
    // loop, 0 lets voice 1 run out.
    __sceSasSetVoice(core, 0, kSasVag, sizeof kSasVag, 1);
    __sceSasSetPitch(core, 0, 0x1000);
    __sceSasSetVolume(core, 0, 0x1000, 0x0800, 0x0400, 0x0400);
    __sceSasSetSimpleADSR(core, 0, 0x0A36, 0x5FCE);

    __sceSasSetVoice(core, 1, kSasVag, sizeof kSasVag, 0);
    // Twice the normal 0x1000 pitch. Five blocks of 28 samples are at most 140, used up in 70
    // output samples, so this voice ends inside the first 256-sample grain.
    __sceSasSetPitch(core, 1, 0x2000);
    __sceSasSetVolume(core, 1, 0x0C00, 0x0C00, 0, 0);
    // Voice 1 sets its envelope phase by phase instead of with two packed words; 0xF selects all
    // four phases.
    __sceSasSetADSRmode(core, 1, 0xF, 5, 1, 1, 3);
    __sceSasSetADSR(core, 1, 0xF, 0x40000000, 0, 0, 0x08000000);
    __sceSasSetSL(core, 1, 0);

    // After sample 63 playback returns to sample 16, so the repeating part is 48 samples long.
    __sceSasSetVoicePCM(core, 2, pcm, kSasPcmSamples, kSasPcmLoop);
    __sceSasSetPitch(core, 2, 0x0C00);
    __sceSasSetVolume(core, 2, 0x0800, 0x1000, 0x0200, 0x0200);
    __sceSasSetSimpleADSR(core, 2, 0x8F0F, 0x1FC5);

    __sceSasSetNoise(core, 3, 20);
    __sceSasSetVolume(core, 3, 0x0100, 0x0100, 0, 0);
    __sceSasSetSimpleADSR(core, 3, 0x000F, 0x1FC0);

    __sceSasRevType(core, 3);
    // Only voices 0 and 2 have non-zero effect volumes, so only they feed the reverb.
    __sceSasRevParam(core, 4, 40);
    __sceSasRevEVOL(core, 0x0C00, 0x0A00);
    __sceSasRevVON(core, 1, 1);

    for (int v = 0; v < 4; ++v) __sceSasSetKeyOn(core, v);

    for (int g = 0; g < kSasGrains; ++g) {
        // Released before the render, so grain 4 is the first with voices 0 and 2 fading.
        if (g == kSasKeyOffGrain) {
            __sceSasSetKeyOff(core, 0);
            __sceSasSetKeyOff(core, 2);
        }
        // Rendered in its own statement because C does not fix the order in which printf's
        // arguments are evaluated.
        int r = __sceSasCore(core, grain);
        printf("grain %d: %d %08x end %08x env0 %08x\n", g, r, sas_checksum(grain, sizeof grain),
               __sceSasGetEndFlag(core), __sceSasGetEnvelopeHeight(core, 0));
    }
    int r = __sceSasCoreWithMix(core, grain, 0x0800, 0x0400);
    printf("mix: %d %08x\n", r, sas_checksum(grain, sizeof grain));
    // Voices run from 0 to 31, so 32 is the first invalid number.
    printf("bad voice: %08x\n", (unsigned)__sceSasSetPitch(core, 32, 0x1000));
    return 0;
}

// A 441 Hz triangle tone on an ordinary channel, played block after block with the blocking
// output, so that the recording shows both the samples and the pacing by guest time. The left
// side is the tone, the right side the tone at half volume through the panned output.

#include "guest/runtime/guest.h"

PSP_IMPORT(sceAudio, sceAudioChReserve)
PSP_IMPORT(sceAudio, sceAudioOutputPannedBlocking)

int sceAudioChReserve(int channel, int sample_count, int format);
int sceAudioOutputPannedBlocking(int channel, int left_volume, int right_volume, void* buffer);

enum { kFrames = 1024, kPeriod = 100 };

static int16_t block[2 * kFrames];

// Never exactly 0, so every change of sign is a crossing.
static int16_t triangle(unsigned phase) {
    const int distance = phase < kPeriod / 2 ? (int)phase : kPeriod - (int)phase;
    return (int16_t)(distance * 320 - 8000 + 160);
}

int main(void) {
    const int channel = sceAudioChReserve(-1, kFrames, 0);
    printf("channel %d\n", channel);
    unsigned phase = 0;
    for (;;) {
        for (int i = 0; i < kFrames; ++i) {
            const int16_t sample = triangle(phase);
            block[2 * i] = sample;
            block[2 * i + 1] = sample;
            phase = (phase + 1) % kPeriod;
        }
        const int result = sceAudioOutputPannedBlocking(channel, 0x8000, 0x4000, block);
        if (result != kFrames) {
            printf("output failed 0x%08x\n", (unsigned)result);
            sceKernelExitGame();
        }
    }
    return 0;
}

// Plays the test movie from the disc through sceMpeg as a game does: the ring buffer refilled
// from the file by its callback, video access units decoded into one of two frame buffers in
// video memory and shown for two vertical blanks each, audio units decoded and queued on a
// channel. Prints what it saw; the host checks the lines and the screenshots.

#include "guest/runtime/guest.h"
#include "guest/tests/movie_pattern.h"

// The main loop moves the movie along one video unit at a time: it tops up the ring, takes a unit,
// decodes it, handles at most one audio unit and then shows the picture if there is one. The file
// position is shared state, as the ring's callback reads on from wherever it stands. Setup has to
// follow the order in main, since the decoder is created on top of a finished ring. The frame
// number is read back from the decoded pixels, so the output proves the picture content and not
// just the calls.
PSP_IMPORT(sceAudio, sceAudioChReserve)
PSP_IMPORT(sceAudio, sceAudioOutputPanned)

int sceAudioChReserve(int channel, int sample_count, int format);
int sceAudioOutputPanned(int channel, int left_volume, int right_volume, void* buffer);

enum {
    kRingPackets = 16,
    kPacketBytes = 2048,
    kStride = 512,
    // The cast makes the code negative, so it compares equal to the int the calls return.
    kNoData = (int)0x80618001,
    kAudioBytes = 8192,
    kVideoMemory = 0x04000000,
};

static int movie_file;
static uint8_t header[kPacketBytes];
// Each packet gets 104 bytes more than its 2048 of data.
static uint8_t ring_data[kRingPackets * 2152];
static uint8_t mpeg_data[0x10000];
static uint8_t audio_es[2112];
static int16_t pcm[kAudioBytes / 2];
static uint32_t ring[11];
static uint32_t mpeg;
static uint32_t psmf[4];
static uint32_t video_au[6];
static uint32_t audio_au[6];

// The refill callback: whole packets from the file.
static int fill(void* data, int packets, void* argument) {
    (void)argument;
    const int got = sceIoRead(movie_file, data, (size_t)packets * kPacketBytes);
    // A read error is passed on as it is. Otherwise only whole packets count: 5000 bytes give 2.
    return got < 0 ? got : got / kPacketBytes;
}

static int refill(void) {
    const int free = sceMpegRingbufferAvailableSize(ring);
    // Asks for as many packets as there is room for. A result of 0 means that the ring was full or
    // the file had no more.
    return free > 0 ? sceMpegRingbufferPut(ring, free, free) : 0;
}

static unsigned audio_units, loud_samples;

static void play_audio(int channel) {
    int attribute = -1;
    // Having no audio unit ready is normal, so the function just leaves and the next video unit
    // tries again.
    if (sceMpegGetAtracAu(&mpeg, 0x10100, audio_au, &attribute) != 0) return;
    if (sceMpegAtracDecode(&mpeg, audio_au, pcm, 1) != 0) return;
    ++audio_units;
    // Adds 1 for each sample that is not 0, so the total tells sound from silence.
    for (int i = 0; i < kAudioBytes / 2; ++i) loud_samples += pcm[i] != 0;
    sceAudioOutputPanned(channel, 0x8000, 0x8000, pcm);
}

int main(void) {
    movie_file = sceIoOpen("disc0:/PSP_GAME/USRDIR/MOVIE/TEST.PMF", kPspOpenRead, 0);
    // The read is tried only if the open worked, and anything short of a whole header packet
    // counts as failure.
    if (movie_file < 0 || sceIoRead(movie_file, header, sizeof header) != kPacketBytes) {
        printf("cannot read the movie\n");
        sceKernelExitGame();
    }
    sceMpegInit();
    unsigned video_size[2] = {0, 0};
    printf("set psmf 0x%08x\n", (unsigned)scePsmfSetPsmf(psmf, header));
    scePsmfGetVideoInfo(psmf, video_size);
    unsigned offset = 0, size = 0;
    sceMpegQueryStreamOffset(&mpeg, header, &offset);
    sceMpegQueryStreamSize(header, &size);
    printf("video %ux%u, stream at 0x%x, %u bytes\n", video_size[0], video_size[1], offset, size);
    // The header is not part of the stream, so this has to come before the first refill.
    sceIoLseek(movie_file, offset, kPspSeekSet);

    const int ring_size = sceMpegRingbufferQueryMemSize(kRingPackets);
    sceMpegRingbufferConstruct(ring, kRingPackets, ring_data, ring_size, fill, 0);
    const int create = sceMpegCreate(&mpeg, mpeg_data, sceMpegQueryMemSize(0), ring, kStride, 0, 0);
    const int video = sceMpegRegistStream(&mpeg, 0, 0);
    const int audio = sceMpegRegistStream(&mpeg, 1, 0);
    const int es = sceMpegMallocAvcEsBuf(&mpeg);
    // Video units use the buffer that the library handed out, while audio units use the program's
    // own array.
    sceMpegInitAu(&mpeg, es, video_au);
    unsigned es_size = 0, out_size = 0;
    sceMpegQueryAtracEsSize(&mpeg, &es_size, &out_size);
    sceMpegInitAu(&mpeg, (int)(uintptr_t)audio_es, audio_au);
    printf("create 0x%08x, streams 0x%x 0x%x, atrac %u %u\n", (unsigned)create, (unsigned)video,
           (unsigned)audio, es_size, out_size);
    // 8192 bytes divided by 4 is 2048 samples, each with a left and a right 16-bit value.
    const int channel = sceAudioChReserve(-1, kAudioBytes / 4, 0);

    // The offset counts pixels: 512 * 272 is 139264, or 0x88000 bytes, so the second buffer starts
    // right after the first.
    uint32_t* const buffers[2] = {(uint32_t*)kVideoMemory,
                                  (uint32_t*)kVideoMemory + kStride * kMovieHeight};
    uint32_t* target = buffers[0];
    int pictures = 0, expected = 0;
    for (;;) {
        const int put = refill();
        int attribute = -1;
        const int got = sceMpegGetAvcAu(&mpeg, video, video_au, &attribute);
        if (got == kNoData) {
            // The movie is over only when there is no unit and two refills in a row brought
            // nothing. If either added packets, the loop tries again.
            if (put == 0 && refill() == 0) break;
            continue;
        }
        int shown = 0;
        sceMpegAvcDecode(&mpeg, video_au, kStride, &target, &shown);
        play_audio(channel);
        // A unit can be decoded without giving a picture yet; its audio has been handled by then.
        if (!shown) continue;
        const int frame = movie_frame_of(target, kStride);
        sceDisplaySetFrameBuf(target, kStride, kPspPixel8888, kPspSetBufNextFrame);
        printf("picture %d at vblank %u pts %u\n", frame, sceDisplayGetVcount(),
               (unsigned)video_au[1]);
        if (frame != expected) printf("expected picture %d\n", expected);
        // Follows the picture seen, so a gap is reported once: after 4, 6, 7 only the 6 brings a
        // message.
        expected = frame + 1;
        ++pictures;
        // The next picture goes into the buffer that is not on display.
        target = target == buffers[0] ? buffers[1] : buffers[0];
        sceDisplayWaitVblankStart();
        sceDisplayWaitVblankStart();
    }
    // Stays at -1 if the stop call does not report a count.
    int shown = -1;
    sceMpegAvcDecodeStop(&mpeg, kStride, &target, &shown);
    sceMpegFlushAllStream(&mpeg);
    // The decoder goes before the ring it was created with.
    sceMpegDelete(&mpeg);
    sceMpegRingbufferDestruct(ring);
    sceMpegFinish();
    printf("%d pictures, last drained %d, %u audio units, %u loud samples\n", pictures, shown,
           audio_units, loud_samples);
    sceKernelExitGame();
    return 0;
}

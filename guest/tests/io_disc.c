// Disc files through the file functions: whole files of several sizes, short reads at the end,
// seeks, raw sectors, listings, asynchronous reads and the drive's status. The host side checks
// each printed CRC against the bytes it put on the disc.

#include "guest/tests/io_common.h"

// Exercises synchronous and asynchronous reads on disc paths and prints every result as text, with
// CRCs standing in for the data. The tests run in a fixed order from main, each opening its own
// handles. They share one buffer that the next read overwrites, so a CRC has to be taken before
// reading again. Nothing stops at a failure: codes are printed and the run goes on to "done".
static uint8_t buffer[8192];

// Sizes around the 2048-byte sector: one byte under, exact and one over. 70001 is 34 sectors and
// 369 bytes.
static const char* const kSizes[] = {"0", "1", "2047", "2048", "2049", "70001"};

// Reads the whole file in pieces of `piece` bytes; prints its size and CRC.
static void read_whole(const char* path, unsigned piece) {
    const int fd = sceIoOpen(path, kPspOpenRead, 0);
    if (fd < 0) {
        printf("open %s: 0x%08x\n", path, (unsigned)fd);
        return;
    }
    uint32_t crc = 0;
    unsigned total = 0;
    int got;
    // Ends on 0 at the end of the file or on a negative error; "last" in the output tells which.
    while ((got = sceIoRead(fd, buffer, piece)) > 0) {
        crc = crc32_update(crc, buffer, (unsigned)got);
        total += (unsigned)got;
    }
    // Asks for the size a second way, to compare with the bytes counted.
    const int64_t end = sceIoLseek(fd, 0, kPspSeekEnd);
    printf("read %s: %u bytes, crc 0x%08x, last %d, end %d\n", path, total, (unsigned)crc, got,
           (int)end);
    sceIoClose(fd);
}

static void seeks(void) {
    const int fd = sceIoOpen("disc0:/PSP_GAME/USRDIR/IO/S2049.BIN", kPspOpenRead, 0);
    printf("seek to -5: %d\n", (int)sceIoLseek(fd, -5, kPspSeekSet));
    // 2049 - 20 = 2029, so the read of 100 below has only 20 bytes left, the length its CRC
    // covers.
    printf("seek 20 before the end: %d\n", (int)sceIoLseek(fd, -20, kPspSeekEnd));
    printf("read 100 there: %d\n", sceIoRead(fd, buffer, 100));
    printf("crc of those: 0x%08x\n", (unsigned)crc32_update(0, buffer, 20));
    printf("read again: %d\n", sceIoRead(fd, buffer, 100));
    printf("seek past the end: %d\n", (int)sceIoLseek(fd, 5000, kPspSeekSet));
    printf("read there: %d\n", sceIoRead(fd, buffer, 100));
    // 5000 - 4001 = 999, which holds only if the read past the end left the position alone.
    printf("back 4001 from the current: %d\n", (int)sceIoLseek(fd, -4001, kPspSeekCurrent));
    const int got = sceIoRead(fd, buffer, 10);
    printf("read 10 at 999: %d, crc 0x%08x\n", got, (unsigned)crc32_update(0, buffer, 10));
    printf("write to a disc file: 0x%08x\n", (unsigned)sceIoWrite(fd, buffer, 1));
    printf("close: %d, again: 0x%08x\n", sceIoClose(fd), (unsigned)sceIoClose(fd));
}

static void raw_sectors(void) {
    // The path gives start sector and byte count: 0x1000 is two sectors, half of what the read
    // asks for.
    int fd = sceIoOpen("disc0:/sce_lbn0x10_size0x1000", kPspOpenRead, 0);
    const int got = sceIoRead(fd, buffer, sizeof buffer);
    printf("sectors 16-17: %d bytes, crc 0x%08x, id %c%c%c%c%c\n", got,
           (unsigned)crc32_update(0, buffer, (unsigned)got), buffer[1], buffer[2], buffer[3],
           buffer[4], buffer[5]);
    sceIoClose(fd);
    fd = sceIoOpen("umd0:/SCE_LBN0x7FFFFF_SIZE0x800", kPspOpenRead, 0);
    printf("sector past the image: handle %s, read %d\n", fd > 2 ? "ok" : "bad",
           sceIoRead(fd, buffer, 2048));
    sceIoClose(fd);
}

static void asynchronous(void) {
    int64_t result = -1;
    const int fd = sceIoOpenAsync("disc0:/PSP_GAME/USRDIR/IO/S2048.BIN", kPspOpenRead, 0);
    printf("open async: wait %d, result is the handle: %s\n", sceIoWaitAsync(fd, &result),
           result == fd ? "yes" : "no");
    printf("read async: %d\n", sceIoReadAsync(fd, buffer, 4096));
    printf("wait: %d, result %d\n", sceIoWaitAsync(fd, &result), (int)result);
    printf("wait again: 0x%08x\n", (unsigned)sceIoWaitAsync(fd, &result));
    // Needs more than 32 bits (upper half 0x1, lower 0x23456789), hence the result printed in two
    // halves.
    printf("seek async: %d\n", sceIoLseekAsync(fd, 0x123456789LL, kPspSeekSet));
    result = 0;
    printf("poll: %d, result 0x%x%08x\n", sceIoPollAsync(fd, &result), (unsigned)(result >> 32),
           (unsigned)result);
    printf("close async: %d\n", sceIoCloseAsync(fd));
    // Leaves the far offset, so that the next read has bytes to return.
    sceIoLseek(fd, 0, kPspSeekSet);
    printf("read still works: %d\n", sceIoRead(fd, buffer, 8));
    printf("collect the close: %d, read after it: 0x%08x\n", sceIoWaitAsync(fd, &result),
           (unsigned)sceIoRead(fd, buffer, 8));
}

static void drive(void) {
    uint32_t info[5] = {0};
    uint32_t* pointer = info;
    printf("drive stat 0x%x, medium %d\n", (unsigned)sceUmdGetDriveStat(), sceUmdCheckMedium());
    // The command takes the address of a pointer to the output, so the input is 4 bytes long.
    printf("devctl free space: %d,", sceIoDevctl("mscmhc0:", 0x02425818, &pointer, 4, 0, 0));
    for (int i = 0; i < 5; ++i) printf(" %u", (unsigned)info[i]);
    printf("\n");
}

int main(void) {
    char path[64];
    for (unsigned i = 0; i < sizeof kSizes / sizeof kSizes[0]; ++i) {
        snprintf(path, sizeof path, "disc0:/PSP_GAME/USRDIR/IO/S%s.BIN", kSizes[i]);
        // Pieces grow from 1000 to 6000 bytes; the largest file takes eleven full reads and one of
        // 4001.
        read_whole(path, 1000 + 1000 * i);
    }
    read_whole("umd0:/psp_game/usrdir/io/s2049.bin", 2049);
    read_whole("PSP_GAME/USRDIR/IO/SUB/DEEP.BIN", 64);
    read_whole("disc0:/PSP_GAME/USRDIR/IO/MISSING.BIN", 64);
    read_whole("disc0:/PSP_GAME/USRDIR/IO", 64);
    seeks();
    raw_sectors();
    list_folder("disc0:/PSP_GAME/USRDIR/IO");
    list_folder("disc0:/PSP_GAME");
    list_folder("disc0:/NOWHERE");
    asynchronous();
    drive();
    printf("done\n");
    return 0;
}

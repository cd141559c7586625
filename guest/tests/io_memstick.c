// The memory stick through the file functions: folders, a file written, reread, patched at a
// seek position, appended to and renamed, listings, a file the host put there, and paths that
// try to leave the folder. The host side checks the files it finds afterwards.

#include "guest/tests/io_common.h"

// Each call here prints its result, so a run leaves a fixed sequence of lines as well as the files
// on the stick. The steps run in the order main gives and build on each other: the file the first
// one writes is the one the second renames and lists. All reads land in one shared buffer, which
// holds only the latest result. The last steps need no earlier file and try names that ought to
// lead nowhere.
#define SLOT "ms0:/PSP/SAVEDATA/IOTEST0"

static uint8_t data[3000];
static uint8_t back[4096];

static void write_and_reread(void) {
    // The i / 256 term shifts the pattern by one for each 256 bytes, so misplaced blocks do not
    // compare equal: byte 0 is 0, while byte 256 is 1792 + 1, cut to 1.
    for (unsigned i = 0; i < sizeof data; ++i) data[i] = (uint8_t)(i * 7 + i / 256);
    printf("mkdir: %d, again: %d\n", sceIoMkdir(SLOT, 0777), sceIoMkdir(SLOT, 0777));
    int fd = sceIoOpen(SLOT "/DATA.BIN", kPspOpenWrite | kPspOpenCreate | kPspOpenTruncate, 0777);
    // Handles 0 to 2 are the standard ones, so a real file has to get a higher number.
    printf("create: %s\n", fd > 2 ? "ok" : "failed");
    printf("write: %d\n", sceIoWrite(fd, data, sizeof data));
    printf("close: %d\n", sceIoClose(fd));

    fd = sceIoOpen("ms0:/psp/savedata/iotest0/data.bin", kPspOpenRead, 0);
    // The buffer is larger than the file, so this asks for 4096 bytes and a count of 3000 shows
    // that reading stops at the end.
    const int got = sceIoRead(fd, back, sizeof back);
    printf("reread in another case: %d bytes, same: %s, crc 0x%08x\n", got,
           got == (int)sizeof data && memcmp(back, data, sizeof data) == 0 ? "yes" : "no",
           (unsigned)crc32_update(0, back, (unsigned)got));
    printf("write to a file opened for reading: 0x%08x\n", (unsigned)sceIoWrite(fd, data, 1));
    sceIoClose(fd);

    // Without the truncate flag the 3000 bytes stay, and the patch replaces only bytes 100 to 104.
    fd = sceIoOpen(SLOT "/DATA.BIN", kPspOpenWrite, 0);
    printf("seek to 100: %d\n", (int)sceIoLseek(fd, 100, kPspSeekSet));
    printf("patch: %d\n", sceIoWrite(fd, "PATCH", 5));
    // A seek by 0 from the current place reports the position without moving it: 100 + 5 = 105.
    printf("position: %d\n", (int)sceIoLseek(fd, 0, kPspSeekCurrent));
    printf("seek before the start: %d\n", (int)sceIoLseek(fd, -50, kPspSeekSet));
    printf("read 8 at 0: %d\n", sceIoRead(fd, back, 8));
    // The end is at 3000, so this aims at 2995 and leaves just 5 bytes for the request of 100
    // below.
    printf("seek 5 before the end: %d\n", (int)sceIoLseek(fd, -5, kPspSeekEnd));
    printf("read 100 there: %d\n", sceIoRead(fd, back, 100));
    sceIoClose(fd);

    fd = sceIoOpen(SLOT "/DATA.BIN", kPspOpenWrite | 0x0100, 0);
    printf("append: %d at %d\n", sceIoWrite(fd, "TAIL", 4), (int)sceIoLseek(fd, 0, kPspSeekCurrent));
    sceIoClose(fd);
}

static void rename_and_list(void) {
    printf("rename: %d\n", sceIoRename(SLOT "/DATA.BIN", SLOT "/SAVE.BIN"));
    // The rename has taken this name away, so this open and the second rename both look for a file
    // that is gone.
    printf("open the old name: 0x%08x\n", (unsigned)sceIoOpen(SLOT "/DATA.BIN", kPspOpenRead, 0));
    printf("rename it again: 0x%08x\n", (unsigned)sceIoRename(SLOT "/DATA.BIN", SLOT "/X.BIN"));
    // The other device name has to reach the same folder: NOTES.TXT should turn up in the listing
    // made through ms0: below.
    const int fd = sceIoOpen("fatms0:/PSP/SAVEDATA/IOTEST0/NOTES.TXT",
                             kPspOpenWrite | kPspOpenCreate, 0777);
    sceIoWrite(fd, "notes\n", 6);
    sceIoClose(fd);
    // A folder beside the files gives the listing both kinds of entry.
    sceIoMkdir(SLOT "/SUB", 0777);
    list_folder(SLOT);
    list_folder("ms0:/PSP/SAVEDATA");
}

// The host put PRESET/SEED.TXT there, and beside it links that lead out of the folder.
static void host_files(void) {
    int fd = sceIoOpen("ms0:/PSP/SAVEDATA/PRESET/seed.txt", kPspOpenRead, 0);
    // One byte stays free for the terminator added below.
    const int got = sceIoRead(fd, back, sizeof back - 1);
    // A failed read gives a negative count, and index 0 then makes the text empty.
    back[got > 0 ? got : 0] = 0;
    printf("seed: %d bytes: %s", got, (const char*)back);
    sceIoClose(fd);
    printf("through a link to a file: 0x%08x\n",
           (unsigned)sceIoOpen("ms0:/PSP/SAVEDATA/PRESET/LINK.TXT", kPspOpenRead, 0));
    // With create and truncate set, following the link would empty the file it points to.
    printf("writing a link: 0x%08x\n",
           (unsigned)sceIoOpen("ms0:/PSP/SAVEDATA/PRESET/LINK.TXT",
                               kPspOpenWrite | kPspOpenCreate | kPspOpenTruncate, 0777));
    printf("through a link to a folder: 0x%08x\n",
           (unsigned)sceIoOpen("ms0:/PSP/SAVEDATA/PRESET/OUT/secret.txt", kPspOpenRead, 0));
    printf("mkdir through it: 0x%08x\n",
           (unsigned)sceIoMkdir("ms0:/PSP/SAVEDATA/PRESET/OUT/NEW", 0777));
    list_folder("ms0:/PSP/SAVEDATA/PRESET");
}

static void leaving_paths(void) {
    // The forms differ on purpose: parent steps with slashes, the same with backslashes, a drive
    // letter inside the path, and a parent step after a folder name.
    static const char* const kPaths[] = {"ms0:/../../ESCAPE1.TXT", "ms0:\\..\\..\\ESCAPE2.TXT",
                                         "ms0:/C:/ESCAPE3.TXT", "fatms0:/tmp/../ESCAPE4.TXT"};
    for (unsigned i = 0; i < 4; ++i) {
        const int fd = sceIoOpen(kPaths[i], kPspOpenWrite | kPspOpenCreate, 0777);
        printf("%s: %s\n", kPaths[i], fd > 2 ? "opened" : "failed");
        // The content is the path itself, so a file that appears anywhere tells which entry made
        // it.
        sceIoWrite(fd, kPaths[i], strlen(kPaths[i]));
        sceIoClose(fd);
    }
    printf("mkdir on the disc: 0x%08x\n", (unsigned)sceIoMkdir("disc0:/NEW", 0777));
    printf("unsupported device: 0x%08x\n", (unsigned)sceIoOpen("host0:/x", kPspOpenRead, 0));
}

int main(void) {
    write_and_reread();
    rename_and_list();
    host_files();
    leaving_paths();
    // 17 is the length of the text with its line feed and without the terminator.
    printf("to stderr: %d\n", sceIoWrite(kPspStderr, "guest error line\n", 17));
    printf("done\n");
    return 0;
}

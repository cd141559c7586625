// The save-data utility and the dialogs as a game drives them: InitStart, then once a frame the
// status read, Update while it shows, ShutdownStart once it is done, until it is idle again. The
// saves are checked from the host side afterwards.

#include "guest/runtime/guest.h"

// Fills raw parameter blocks by byte offset and runs each through the same start, poll, update and
// shutdown loop, so one driver serves four utilities. The steps share one static block, and
// answers must be read from it before the next step rebuilds it. Their order matters too: the
// first save supplies the bytes that the load compares, and the queries run while the saves exist.
// The dialogs come last and reuse the same memory with other layouts.
typedef struct {
    const char* name;
    int (*init)(void*);
    int (*status)(void);
    int (*update)(int);
    int (*shutdown)(void);
} Utility;

static const Utility kSavedata = {"savedata", sceUtilitySavedataInitStart,
                                  sceUtilitySavedataGetStatus, sceUtilitySavedataUpdate,
                                  sceUtilitySavedataShutdownStart};
static const Utility kMessage = {"message", sceUtilityMsgDialogInitStart,
                                 sceUtilityMsgDialogGetStatus, sceUtilityMsgDialogUpdate,
                                 sceUtilityMsgDialogShutdownStart};
static const Utility kKeyboard = {"keyboard", sceUtilityOskInitStart, sceUtilityOskGetStatus,
                                  sceUtilityOskUpdate, sceUtilityOskShutdownStart};
static const Utility kNetconf = {"netconf", sceUtilityNetconfInitStart,
                                 sceUtilityNetconfGetStatus, sceUtilityNetconfUpdate,
                                 sceUtilityNetconfShutdownStart};

static uint8_t block[1536] __attribute__((aligned(4)));
static uint8_t data[3000];
// One buffer receives both parts of a load: the 3000 data bytes from the start and the icon from
// offset 3500.
static uint8_t back[4096];
static uint8_t icon[100];
static char names[3][20];
static uint8_t records[4][64] __attribute__((aligned(4)));
// Shared by two queries with different strides: eight 72-byte save entries take 576 bytes, eight
// 80-byte file entries take all 640.
static uint8_t entries[8 * 80] __attribute__((aligned(4)));

// memcpy lets a word go to any byte offset without alignment or aliasing trouble.
static void put32(uint8_t* at, uint32_t value) { memcpy(at, &value, 4); }
static uint32_t get32(const uint8_t* at) {
    uint32_t value;
    memcpy(&value, at, 4);
    return value;
}
// Copies the terminator as well, so the text plus one byte must fit the field at that offset.
static void put_text(uint8_t* at, const char* text) { memcpy(at, text, strlen(text) + 1); }

// Runs one utility to its end; prints the statuses it went through and the block's result.
static uint32_t drive(const Utility* u, void* parameters) {
    const int started = u->init(parameters);
    // Starts a second time while the first run is still active, to print the answer a busy utility
    // gives.
    const int busy = u->init(parameters);
    char seen[32];
    unsigned n = 0;
    for (int frame = 0; frame < 10; ++frame) {
        const int status = u->status();
        // One digit per frame: reads of 2, 3 and 0 would leave "230". Ten frames at most plus the
        // terminator fit the 32 bytes, and a utility that never becomes idle cannot hang the
        // program.
        seen[n++] = (char)('0' + status);
        if (status == 2) u->update(1);
        if (status == 3) u->shutdown();
        // Tested after the status is recorded, so the closing 0 shows in the printed string.
        if (status == 0) break;
        sceDisplayWaitVblankStart();
    }
    seen[n] = 0;
    // The result word sits at offset 28 in the header common to all these utilities, so no
    // per-utility offset is needed.
    const uint32_t result = get32((uint8_t*)parameters + 28);
    printf("%s: start %d, again 0x%08x, statuses %s, result 0x%08x\n", u->name, started,
           (unsigned)busy, seen, (unsigned)result);
    return result;
}

static void new_block(const char* save, uint32_t mode) {
    // Clearing first keeps fields of the previous request out of this one; whatever a caller does
    // not set is zero.
    memset(block, 0, sizeof block);
    put32(block, sizeof block);
    put32(block + 48, mode);
    put_text(block + 60, "TPRT00003");
    put_text(block + 76, save);
}

static void save_first_slot(void) {
    // The i / 256 term makes each 256-byte stretch differ: byte 0 is 0 but byte 256 is 1, because
    // 256 * 13 alone wraps to 0. Data shifted by a whole stretch would fail the later comparison.
    for (unsigned i = 0; i < sizeof data; ++i) data[i] = (uint8_t)(i * 13 + i / 256);
    for (unsigned i = 0; i < sizeof icon; ++i) icon[i] = (uint8_t)(255 - i);
    new_block("SLOT0", 1);
    put_text(block + 100, "PROGRESS.BIN");
    put32(block + 116, (uint32_t)data);
    // Offset 120 is the buffer's capacity and offset 124 the length of the data in it; they are
    // equal when saving.
    put32(block + 120, sizeof data);
    put32(block + 124, sizeof data);
    put_text(block + 128, "Tessara guest test");
    put_text(block + 256, "First slot");
    put_text(block + 384, "Chapter 1\nThe beginning");
    block[1408] = 1;
    put32(block + 1412, (uint32_t)icon);
    put32(block + 1416, sizeof icon);
    put32(block + 1420, sizeof icon);
    drive(&kSavedata, block);
}

// An empty save name with a list: the first free slot.
static void save_by_list(void) {
    // Two names are filled in and the third entry stays zero, which ends the list.
    memset(names, 0, sizeof names);
    put_text((uint8_t*)names[0], "SLOT1");
    put_text((uint8_t*)names[1], "SLOT2");
    new_block("", 5);
    put32(block + 96, (uint32_t)names);
    put_text(block + 100, "PROGRESS.BIN");
    put32(block + 116, (uint32_t)"second");
    // Six bytes, so the string's terminator is not part of the saved data.
    put32(block + 120, 6);
    put32(block + 124, 6);
    put_text(block + 256, "Second slot");
    drive(&kSavedata, block);
    // The utility writes the name it settled on back into the block, so this must run before the
    // next new_block.
    printf("saved into %s\n", (const char*)block + 76);
}

static void query(void) {
    new_block("SLOT0", 8);
    // Each of the three records receives one group of sizes, as a number in KiB followed by its
    // text form.
    put32(block + 1488, (uint32_t)records[0]);
    put32(block + 1492, (uint32_t)records[1]);
    put32(block + 1496, (uint32_t)records[2]);
    put32(block + 124, 100000);
    drive(&kSavedata, block);
    printf("free %u KiB (%s), existing %u KiB (%s), new %u KiB (%s)\n",
           (unsigned)get32(records[0] + 8), (const char*)records[0] + 12,
           (unsigned)get32(records[1] + 40), (const char*)records[1] + 44,
           (unsigned)get32(records[2] + 4), (const char*)records[2] + 8);

    new_block("", 11);
    // The first word is the room in entries, the second returns the count, the third points to the
    // array. The 8 must not exceed what entries holds.
    put32(records[3], 8);
    put32(records[3] + 8, (uint32_t)entries);
    put32(block + 1524, (uint32_t)records[3]);
    drive(&kSavedata, block);
    const unsigned saves = get32(records[3] + 4);
    printf("%u saves:", saves);
    // Names start 52 bytes into a 72-byte entry, so the third save's name is at 2 * 72 + 52 = 196.
    for (unsigned i = 0; i < saves; ++i) printf(" %s", (const char*)entries + i * 72 + 52);
    printf("\n");

    new_block("SLOT0", 12);
    // This record still holds the save list's fields, and the file query lays it out differently:
    // room at 4, count at 16, array at 32.
    memset(records[3], 0, sizeof records[3]);
    put32(records[3] + 4, 8);
    put32(records[3] + 32, (uint32_t)entries);
    put32(block + 1528, (uint32_t)records[3]);
    drive(&kSavedata, block);
    const unsigned files = get32(records[3] + 16);
    printf("%u files:", files);
    for (unsigned i = 0; i < files; ++i) {
        printf(" %s (%u)", (const char*)entries + i * 80 + 64, (unsigned)get32(entries + i * 80 + 8));
    }
    printf("\n");
}

static void load_and_delete(void) {
    new_block("SLOT0", 0);
    put_text(block + 100, "PROGRESS.BIN");
    // Cleared so that a match below can only come from bytes the load wrote.
    memset(back, 0, sizeof back);
    put32(block + 116, (uint32_t)back);
    put32(block + 120, sizeof back);
    put32(block + 1412, (uint32_t)back + 3500);
    put32(block + 1416, 200);
    drive(&kSavedata, block);
    // Here offsets 124 and 1420 are outputs: new_block zeroed them and the load fills in the real
    // lengths.
    printf("loaded %u bytes, same: %s, icon %u bytes, same: %s\n", (unsigned)get32(block + 124),
           memcmp(back, data, sizeof data) == 0 ? "yes" : "no", (unsigned)get32(block + 1420),
           memcmp(back + 3500, icon, sizeof icon) == 0 ? "yes" : "no");
    // These fields were zeroed for the request, so the text printed comes from the stored save.
    printf("title \"%s\", save title \"%s\", parental level %u\n", (const char*)block + 128,
           (const char*)block + 256, (unsigned)block[1408]);

    new_block("SLOT1", 10);
    drive(&kSavedata, block);
    // Loading the slot just deleted shows the answer for a missing save; SLOT0 is left in place
    // for the host.
    new_block("SLOT1", 0);
    drive(&kSavedata, block);
}

static uint16_t initial[] = {'H', 'e', 'r', 'o', 0};
static uint16_t output[16];

static void dialogs(void) {
    memset(block, 0, sizeof block);
    put32(block, 580);
    put_text(block + 60, "Your progress has been saved.");
    drive(&kMessage, block);
    // The pressed button is the last word of the 580-byte message block.
    printf("button %u\n", (unsigned)get32(block + 576));

    static uint8_t field[52] __attribute__((aligned(4)));
    memset(block, 0, sizeof block);
    put32(block + 48, 1);
    put32(block + 52, (uint32_t)field);
    put32(field + 32, (uint32_t)initial);
    // Capacity in 16-bit units, matching output.
    put32(field + 36, 16);
    put32(field + 40, (uint32_t)output);
    drive(&kKeyboard, block);
    char text[17];
    unsigned i = 0;
    // Stops at a zero or after 16 units, so the terminator fits text's 17 bytes even when the
    // field is full. The cast keeps only the low byte, enough for plain ASCII.
    for (; i < 16 && output[i]; ++i) text[i] = (char)output[i];
    text[i] = 0;
    printf("keyboard field: result %u, text \"%s\"\n", (unsigned)get32(field + 44), text);

    drive(&kNetconf, block);
}

int main(void) {
    save_first_slot();
    save_by_list();
    query();
    load_and_delete();
    dialogs();
    puts("done");
    // Does not return to main, so all output has to be printed before it.
    sceKernelExitGame();
    return 0;
}

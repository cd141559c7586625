/*
 * Declares the system calls a guest program makes, with the structs and flag values it passes to
 * them. Threads, semaphores, event flags, callbacks and fixed-block pools share one pattern: a
 * Create call returns an integer id that later calls take. guest.h includes these declarations for
 * MIPS only and inside its extern "C" block, so C++ code that included them directly would look
 * for mangled names. A call with more than four argument words needs an import made with
 * PSP_IMPORT_STACK.
 */
#pragma once
// The PSP system functions that guest programs call. Each is imported through the runtime's
// archive (imports.list); anything else can be imported in the program with PSP_IMPORT.

#include <stddef.h>
#include <stdint.h>

typedef int (*PspThreadEntry)(unsigned argument_length, void* argument);
typedef int (*PspCallbackFunction)(int count, int argument, void* common);
// A display list's signal or finish function: the low 16 bits of the command and the argument.
typedef void (*PspGeCallback)(int id, void* argument);

// Each function is paired with the pointer it gets back as its second parameter. For example,
// ge_mark(w, 0x12345) stores 0x2345 in the list, and that is the id the signal function receives.
typedef struct {
    PspGeCallback signal_function;
    void* signal_argument;
    PspGeCallback finish_function;
    void* finish_argument;
} PspGeCallbackData;

enum {
    kPspStdout = 1,
    kPspStderr = 2,
    // The open flags are separate bits to be joined with |: write, create and truncate together
    // give 0x0602.
    kPspOpenRead = 0x0001,
    kPspOpenWrite = 0x0002,
    kPspOpenCreate = 0x0200,
    kPspOpenTruncate = 0x0400,
    kPspSeekSet = 0,
    kPspSeekCurrent = 1,
    kPspSeekEnd = 2,
    kPspPixel8888 = 3,
    kPspSetBufNextFrame = 1,
    // And is zero, so it is the absence of the Or bit and cannot be tested with &. Clear is added
    // to either mode: Or with Clear is 0x21.
    kPspEventWaitAnd = 0x00,
    kPspEventWaitOr = 0x01,
    kPspEventWaitClear = 0x20,
};

// One sample takes 4 + 4 + 1 + 1 + 6 = 16 bytes. The reserved bytes must stay, because the system
// fills count samples at this spacing.
typedef struct {
    uint32_t timestamp;
    uint32_t buttons;
    uint8_t analog_x;
    uint8_t analog_y;
    uint8_t reserved[6];
} PspCtrlData;

void sceKernelExitGame(void);
int sceKernelRegisterExitCallback(int callback_id);
// parameters: { u32 size, u32 argument length, const void* arguments }, or null.
int sceKernelLoadExec(const char* path, void* parameters);

int sceKernelPrintf(const char* text);
int sceKernelStdout(void);

int sceIoWrite(int fd, const void* data, size_t size);
int sceIoRead(int fd, void* data, size_t size);
int sceIoOpen(const char* path, int flags, int mode);
int sceIoClose(int fd);
// Under o32 a 64-bit argument starts at an even register, so fd takes a0, a1 is skipped and offset
// takes a2 and a3. That makes whence the fifth word, on the stack, although there are only three
// arguments.
int64_t sceIoLseek(int fd, int64_t offset, int whence);
int sceIoDopen(const char* path);
int sceIoDread(int fd, void* entry);
int sceIoDclose(int fd);
int sceIoMkdir(const char* path, int mode);

// Six argument words: attributes and options lie on the stack and must reach the system in t0 and
// t1.
int sceKernelCreateThread(const char* name, PspThreadEntry entry, int priority, int stack_size,
                          unsigned attributes, void* options);
int sceKernelStartThread(int thread_id, unsigned argument_length, void* argument);
int sceKernelExitThread(int status);
int sceKernelExitDeleteThread(int status);
int sceKernelDeleteThread(int thread_id);
int sceKernelWaitThreadEnd(int thread_id, unsigned* timeout);
int sceKernelGetThreadId(void);
int sceKernelDelayThread(unsigned microseconds);
int sceKernelSleepThread(void);
int sceKernelWakeupThread(int thread_id);
int sceKernelCreateSema(const char* name, unsigned attributes, int initial, int maximum,
                        void* options);
int sceKernelDeleteSema(int sema_id);
int sceKernelSignalSema(int sema_id, int count);
int sceKernelWaitSema(int sema_id, int count, unsigned* timeout);
int sceKernelCreateEventFlag(const char* name, unsigned attributes, unsigned bits, void* options);
int sceKernelDeleteEventFlag(int flag_id);
int sceKernelSetEventFlag(int flag_id, unsigned bits);
int sceKernelClearEventFlag(int flag_id, unsigned bits);
int sceKernelWaitEventFlag(int flag_id, unsigned bits, unsigned wait, unsigned* out_bits,
                           unsigned* timeout);
int sceKernelCreateCallback(const char* name, PspCallbackFunction function, void* argument);
int sceKernelCreateFpl(const char* name, int partition, unsigned attributes, unsigned block_size,
                       unsigned blocks, void* options);
int sceKernelDeleteFpl(int fpl_id);
int sceKernelAllocateFpl(int fpl_id, void** block, unsigned* timeout);
int sceKernelFreeFpl(int fpl_id, void* block);
// The low 32 bits of a microsecond clock, which wrap after about 71 minutes. Subtract two readings
// as unsigned to get a right interval across one wrap.
unsigned sceKernelGetSystemTimeLow(void);

// Returns a block id, not a pointer; sceKernelGetBlockHeadAddr gives the address, and the id is
// what frees the block.
int sceKernelAllocPartitionMemory(int partition, const char* name, int type, unsigned size,
                                  void* address);
int sceKernelFreePartitionMemory(int block_id);
void* sceKernelGetBlockHeadAddr(int block_id);
unsigned sceKernelMaxFreeMemSize(void);

int sceDisplaySetMode(int mode, int width, int height);
int sceDisplaySetFrameBuf(void* top, int row_width, int pixel_format, int sync);
int sceDisplayWaitVblankStart(void);
unsigned sceDisplayGetVcount(void);

int sceCtrlSetSamplingCycle(int cycle);
int sceCtrlSetSamplingMode(int mode);
int sceCtrlPeekBufferPositive(PspCtrlData* data, int count);
int sceCtrlReadBufferPositive(PspCtrlData* data, int count);

void* sceGeEdramGetAddr(void);
unsigned sceGeEdramGetSize(void);
// The GE stops when it reaches stall, so a list can be queued while its tail is still being
// written and released with sceGeListUpdateStallAddr.
int sceGeListEnQueue(const void* list, const void* stall, int callback_id, void* options);
int sceGeListEnQueueHead(const void* list, const void* stall, int callback_id, void* options);
int sceGeListUpdateStallAddr(int list_id, const void* stall);
int sceGeListSync(int list_id, int mode);
int sceGeDrawSync(int mode);
int sceGeSetCallback(const PspGeCallbackData* data);
int sceGeUnsetCallback(int callback_id);
int sceGeBreak(int mode, void* parameters);
int sceGeContinue(void);

// The utility dialogs take their parameter block at InitStart; GetStatus, Update and
// ShutdownStart pace them as the game's dialog loop runs.
int sceUtilitySavedataInitStart(void* parameters);
int sceUtilitySavedataGetStatus(void);
int sceUtilitySavedataUpdate(int frames);
int sceUtilitySavedataShutdownStart(void);
int sceUtilityMsgDialogInitStart(void* parameters);
int sceUtilityMsgDialogGetStatus(void);
int sceUtilityMsgDialogUpdate(int frames);
int sceUtilityMsgDialogShutdownStart(void);
int sceUtilityOskInitStart(void* parameters);
int sceUtilityOskGetStatus(void);
int sceUtilityOskUpdate(int frames);
int sceUtilityOskShutdownStart(void);
int sceUtilityNetconfInitStart(void* parameters);
int sceUtilityNetconfGetStatus(void);
int sceUtilityNetconfUpdate(int frames);
int sceUtilityNetconfShutdownStart(void);
int sceUtilityGameSharingInitStart(void* parameters);
int sceUtilityGameSharingGetStatus(void);
int sceUtilityGameSharingUpdate(int frames);
int sceUtilityGameSharingShutdownStart(void);

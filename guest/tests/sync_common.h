/*
 * Declares the kernel calls the synchronisation programs need, pairs each with an import entry for
 * its library, and gives the records in which the kernel reports its state. Two small helpers let
 * several threads share one entry function and still tell themselves apart by name.
 */
#pragma once
// System functions of the synchronisation programs that the runtime's archive does not offer,
// and the status records they read back.

#include "guest/runtime/guest.h"

// Filled in by the kernel, so the order and width of the fields are fixed: 4 + 32 + 5 * 4 = 56
// bytes.
typedef struct {
    uint32_t size;
    char name[32];
    uint32_t attributes;
    int32_t initial_count;
    int32_t count;
    int32_t maximum;
    int32_t waiting;
} SemaStatus;

typedef struct {
    uint32_t size;
    char name[32];
    uint32_t attributes;
    uint32_t initial_pattern;
    uint32_t pattern;
    uint32_t waiting;
} EventFlagStatus;

// A mailbox message: the kernel reads the priority byte at offset 4 and nothing else.
typedef struct {
    uint32_t link;
    uint8_t priority;
    // Keeps value on a word boundary, at offset 8.
    uint8_t pad[3];
    int value;
} Message;

typedef int (*SubIntrHandler)(int sub, void* argument);

// kEventWaitMulti, kMbxPriority and kFplHigh are attributes given at creation; kEventWaitClearAll
// belongs in the mode of a single wait.
enum {
    kVblankInterrupt = 30,
    kEventWaitMulti = 0x200,
    kEventWaitClearAll = 0x10,
    kMbxPriority = 0x400,
    kFplHigh = 0x4000,
};

int sceKernelWaitSemaCB(int sema_id, int count, unsigned* timeout);
int sceKernelReferSemaStatus(int sema_id, SemaStatus* status);
int sceKernelReferEventFlagStatus(int flag_id, EventFlagStatus* status);
int sceKernelCreateMbx(const char* name, unsigned attributes, void* options);
int sceKernelDeleteMbx(int mbx_id);
int sceKernelSendMbx(int mbx_id, void* message);
int sceKernelPollMbx(int mbx_id, void** message);
int sceKernelDeleteCallback(int callback_id);
int sceKernelTerminateDeleteThread(int thread_id);
// Returns the previous interrupt state, which must be handed to sceKernelCpuResumeIntr.
int sceKernelCpuSuspendIntr(void);
int sceKernelCpuResumeIntr(int state);
int sceKernelRegisterSubIntrHandler(int interrupt, int sub, SubIntrHandler handler,
                                    void* argument);
int sceKernelReleaseSubIntrHandler(int interrupt, int sub);
int sceKernelEnableSubIntr(int interrupt, int sub);

PSP_IMPORT(ThreadManForUser, sceKernelWaitSemaCB)
PSP_IMPORT(ThreadManForUser, sceKernelReferSemaStatus)
PSP_IMPORT(ThreadManForUser, sceKernelReferEventFlagStatus)
PSP_IMPORT(ThreadManForUser, sceKernelCreateMbx)
PSP_IMPORT(ThreadManForUser, sceKernelDeleteMbx)
PSP_IMPORT(ThreadManForUser, sceKernelSendMbx)
PSP_IMPORT(ThreadManForUser, sceKernelPollMbx)
PSP_IMPORT(ThreadManForUser, sceKernelDeleteCallback)
PSP_IMPORT(ThreadManForUser, sceKernelTerminateDeleteThread)
PSP_IMPORT(Kernel_Library, sceKernelCpuSuspendIntr)
PSP_IMPORT(Kernel_Library, sceKernelCpuResumeIntr)
PSP_IMPORT(InterruptManager, sceKernelRegisterSubIntrHandler)
PSP_IMPORT(InterruptManager, sceKernelReleaseSubIntrHandler)
PSP_IMPORT(InterruptManager, sceKernelEnableSubIntr)

// Starts a thread whose argument block is the address of `name`, so each entry knows its name.
static inline int start_named(const char* name, PspThreadEntry entry, int priority) {
    int id = sceKernelCreateThread(name, entry, priority, 0x2000, 0, 0);
    // The kernel copies the four-byte pointer to the new thread's stack, so the local may go away.
    // The string itself is not copied and must outlive the thread; literals do.
    sceKernelStartThread(id, sizeof name, &name);
    return id;
}

static inline const char* name_of(void* argument) { return *(const char**)argument; }

// Details the console shows to programs built with the PSP's SDK: a name pointer of 0 makes
// every creator that takes a name fail with 0x80020001 and create nothing, and the FPU control
// registers read as the console's (fcr0 names the FPU, every thread starts with fcr31 =
// 0x00000E00, and bits that nothing acts on are kept as written).

#include "guest/runtime/guest.h"

PSP_IMPORT(ThreadManForUser, sceKernelCreateMbx)
int sceKernelCreateMbx(const char* name, unsigned attributes, void* options);

static unsigned read_fcr0(void) {
    unsigned value;
    __asm__ __volatile__("cfc1 %0, $0" : "=r"(value));
    return value;
}

static unsigned read_fcr31(void) {
    unsigned value;
    __asm__ __volatile__("cfc1 %0, $31" : "=r"(value));
    return value;
}

static void write_fcr31(unsigned value) { __asm__ __volatile__("ctc1 %0, $31" : : "r"(value)); }

static int report_fcr31(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    printf("new thread: fcr31 0x%08X\n", read_fcr31());
    write_fcr31(0x00000003);
    return 0;
}

static int never_runs(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    return 0;
}

static int callback(int a, int b, void* argument) {
    (void)a;
    (void)b;
    (void)argument;
    return 0;
}

static void unnamed_objects(void) {
    const int before = sceKernelCreateSema("before", 0, 0, 1, 0);
    printf("thread 0x%08X\n", sceKernelCreateThread(0, never_runs, 0x30, 0x1000, 0, 0));
    printf("semaphore 0x%08X\n", sceKernelCreateSema(0, 0, 0, 1, 0));
    printf("event flag 0x%08X\n", sceKernelCreateEventFlag(0, 0, 0, 0));
    printf("mailbox 0x%08X\n", sceKernelCreateMbx(0, 0, 0));
    printf("pool 0x%08X\n", sceKernelCreateFpl(0, 2, 0, 16, 4, 0));
    printf("callback 0x%08X\n", sceKernelCreateCallback(0, callback, 0));
    printf("memory block 0x%08X\n", sceKernelAllocPartitionMemory(2, 0, 0, 256, 0));
    // Object ids come from one counter: a failed creation that made an object would leave a gap.
    const int after = sceKernelCreateSema("after", 0, 0, 1, 0);
    printf("objects made in between: %d\n", after - before - 1);
}

static void fpu_control_registers(void) {
    printf("fcr0 0x%08X\n", read_fcr0());
    printf("first thread: fcr31 0x%08X\n", read_fcr31());
    write_fcr31(0xFFFFFFFF);
    printf("all bits written: 0x%08X\n", read_fcr31());
    write_fcr31(0x01000001);
    const int id = sceKernelCreateThread("fpu", report_fcr31, 0x10, 0x1000, 0, 0);
    sceKernelStartThread(id, 0, 0);
    sceKernelWaitThreadEnd(id, 0);
    printf("first thread again: fcr31 0x%08X\n", read_fcr31());
    write_fcr31(0x00000E00);
}

int main(void) {
    unnamed_objects();
    fpu_control_registers();
    return 0;
}

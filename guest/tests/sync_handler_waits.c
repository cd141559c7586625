// A vertical-blank handler that makes a blocking call: handlers must run to their end, so the
// program ends with the kernel's fatal message.

#include "guest/tests/sync_common.h"

static int sema;

static int waiting_handler(int sub, void* argument) {
    (void)argument;
    printf("handler %d waits\n", sub);
    sceKernelWaitSema(sema, 1, 0);
    printf("not reached\n");
    return 0;
}

int main(void) {
    sema = sceKernelCreateSema("never", 0, 0, 1, 0);
    sceKernelRegisterSubIntrHandler(kVblankInterrupt, 0, waiting_handler, 0);
    sceKernelEnableSubIntr(kVblankInterrupt, 0);
    printf("main sleeps\n");
    sceKernelDelayThread(100000);
    printf("not reached\n");
    return 0;
}

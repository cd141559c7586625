// Every thread ends up waiting for something nobody will give: a semaphore that is never
// signalled.

#include "guest/runtime/guest.h"

int main(void) {
    int sema = sceKernelCreateSema("never", 0, 0, 1, 0);
    kprintf("waiting forever\n");
    sceKernelWaitSema(sema, 1, 0);
    kprintf("woken\n");
    return 0;
}

// Producers and consumers over semaphores: waiters are served first come, first served whatever
// their priority, a woken thread more urgent than the signaller runs at once, a large request at
// the front holds back smaller ones, and timeouts and deletion end waits with their codes.

#include "guest/tests/sync_common.h"

static int items;
static int big;
static unsigned wait_started;
static unsigned signal_time;

static int consumer(unsigned length, void* argument) {
    (void)length;
    const char* name = name_of(argument);
    for (int i = 0; i < 2; ++i) {
        printf("%s waits\n", name);
        int result = sceKernelWaitSema(items, 1, 0);
        printf("%s took an item (0x%08X)\n", name, result);
    }
    return 0x10 + name[0];
}

static int wants_two(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    unsigned timeout = 10000;
    wait_started = sceKernelGetSystemTimeLow();
    int result = sceKernelWaitSema(big, 2, &timeout);
    // The wait began one microsecond after the clock read and ended in the signal call, one
    // microsecond after the signaller's clock read.
    printf("wants2 got 0x%08X, remaining %s\n", result,
           timeout == wait_started + 10000 - signal_time ? "exact" : "wrong");
    return 0;
}

static int wants_one(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    int result = sceKernelWaitSemaCB(big, 1, 0);
    printf("wants1 got 0x%08X\n", result);
    return 0;
}

static void show(int id) {
    SemaStatus status;
    status.size = 0;
    int result = sceKernelReferSemaStatus(id, &status);
    printf("status 0x%08X: size %u '%s' count %d/%d initial %d waiting %d\n", result,
           status.size, status.name, status.count, status.maximum, status.initial_count,
           status.waiting);
}

static void first_come_first_served(void) {
    items = sceKernelCreateSema("items", 0, 0, 10, 0);
    int low_a = start_named("low_a", consumer, 0x30);
    int low_b = start_named("low_b", consumer, 0x30);
    printf("main: delays\n");
    sceKernelDelayThread(100);
    start_named("high", consumer, 0x10);
    printf("main: signal 1\n");
    sceKernelSignalSema(items, 1);
    printf("main: signal 2\n");
    sceKernelSignalSema(items, 2);
    printf("main: delays\n");
    sceKernelDelayThread(100);
    show(items);
    printf("main: signal 3\n");
    sceKernelSignalSema(items, 3);
    printf("main: low_a ended with 0x%X\n", sceKernelWaitThreadEnd(low_a, 0));
    printf("main: low_b ended with 0x%X\n", sceKernelWaitThreadEnd(low_b, 0));
    printf("overflow 0x%08X\n", sceKernelSignalSema(items, 11));
    show(items);
    sceKernelDeleteSema(items);
}

static void large_request_in_front(void) {
    big = sceKernelCreateSema("big", 0x100, 0, 5, 0);
    start_named("wants2", wants_two, 0x30);
    start_named("wants1", wants_one, 0x30);
    sceKernelDelayThread(100);
    sceKernelSignalSema(big, 1);
    show(big);
    unsigned timeout = 500;
    unsigned before = sceKernelGetSystemTimeLow();
    int result = sceKernelWaitSema(big, 1, &timeout);
    unsigned after = sceKernelGetSystemTimeLow();
    printf("main: wait behind them 0x%08X after %u us, timeout left %u\n", result,
           after - before - 2, timeout);
    show(big);
    signal_time = sceKernelGetSystemTimeLow();
    sceKernelSignalSema(big, 1);
    printf("main: signalled 1 more\n");
    show(big);
    sceKernelDelayThread(100);
    printf("main: delete 0x%08X\n", sceKernelDeleteSema(big));
    sceKernelDelayThread(100);
    printf("main: deleted, status 0x%08X\n", sceKernelReferSemaStatus(big, 0));
}

static int gate;

static int victim(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    sceKernelWaitSema(gate, 1, 0);
    printf("victim must not wake\n");
    return 0;
}

// A terminated waiter leaves the queue: the next signal stays in the count.
static void terminated_waiter(void) {
    gate = sceKernelCreateSema("gate", 0, 0, 1, 0);
    int id = start_named("victim", victim, 0x30);
    sceKernelDelayThread(100);
    show(gate);
    printf("terminate 0x%08X\n", sceKernelTerminateDeleteThread(id));
    show(gate);
    sceKernelSignalSema(gate, 1);
    show(gate);
}

static int low;

static int wants_low(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    printf("low waiter got 0x%08X\n", sceKernelWaitSema(low, 1, 0));
    return 0;
}

// A signal of 0 or less is taken and added, as on the console: the count may go below 0, and a
// waiter is served only once later signals have brought it up to what it asked for.
static void signals_of_zero_or_less(void) {
    low = sceKernelCreateSema("low", 0, 1, 3, 0);
    printf("signal 0: 0x%08X\n", sceKernelSignalSema(low, 0));
    show(low);
    printf("signal -3: 0x%08X\n", sceKernelSignalSema(low, -3));
    show(low);
    start_named("low waiter", wants_low, 0x10);
    printf("signal 2: 0x%08X\n", sceKernelSignalSema(low, 2));
    show(low);
    printf("signal 1: 0x%08X\n", sceKernelSignalSema(low, 1));
    show(low);
    sceKernelDeleteSema(low);
}

int main(void) {
    first_come_first_served();
    large_request_in_front();
    terminated_waiter();
    signals_of_zero_or_less();
    return 0;
}

// Waiting for threads: timeouts and the remaining time they leave, exit statuses, termination,
// deletion, restarts and the argument checks of the thread functions.

#include "guest/runtime/guest.h"

// Creates threads that are less urgent than main and waits for them in different states: asleep,
// ended, never started, terminated and deleted. As the new threads run only while main waits or
// sleeps, each function controls exactly how far they have come. Every function makes its own
// threads, so the groups do not depend on each other. Failures are part of the test and are
// printed as hexadecimal codes.
PSP_IMPORT(ThreadManForUser, sceKernelTerminateDeleteThread)
int sceKernelTerminateDeleteThread(int thread_id);

enum { kMain = 0x20, kLazy = 0x30 };

static int delay_then_return(unsigned length, void* argument) {
    (void)length;
    // The argument block holds the delay in microseconds, so one entry serves both the short and
    // the practically endless threads.
    sceKernelDelayThread(*(const unsigned*)argument);
    return 0;
}

static int return_42(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    return 42;
}

static void timeouts(void) {
    unsigned long_delay = 1000000, short_delay = 1000;
    int slow = sceKernelCreateThread("slow", delay_then_return, kLazy, 0x1000, 0, 0);
    sceKernelStartThread(slow, 4, &long_delay);
    // The timeout goes both ways: the wait reads the limit from it and leaves the remaining time
    // in it.
    unsigned timeout = 5000;
    unsigned before = sceKernelGetSystemTimeLow();
    // The thread needs 1000000 microseconds, so the limit of 5000 passes first.
    int r = sceKernelWaitThreadEnd(slow, &timeout);
    unsigned after = sceKernelGetSystemTimeLow();
    printf("timed out: 0x%08X, timeout now %u, +%u\n", r, timeout, after - before);

    int quick = sceKernelCreateThread("quick", delay_then_return, kLazy, 0x1000, 0, 0);
    sceKernelStartThread(quick, 4, &short_delay);
    // Set again because the wait above has changed it.
    timeout = 5000;
    // The thread sleeps for 1000 of the 5000 microseconds, so somewhat less than 4000 should be
    // left.
    r = sceKernelWaitThreadEnd(quick, &timeout);
    printf("ended early: %d, timeout now %u\n", r, timeout);
    // This thread is still asleep and has to be terminated, while the quick one has ended and can
    // simply be deleted.
    printf("terminate slow: %d\n", sceKernelTerminateDeleteThread(slow));
    printf("delete quick: %d\n", sceKernelDeleteThread(quick));
}

static void exit_statuses(void) {
    int id = sceKernelCreateThread("forty-two", return_42, kLazy, 0x1000, 0, 0);
    // A thread that has never run counts as ended, so this wait returns instead of blocking for
    // good.
    printf("dormant before start: %d\n", sceKernelWaitThreadEnd(id, 0));
    sceKernelStartThread(id, 0, 0);
    printf("first run: %d\n", sceKernelWaitThreadEnd(id, 0));
    // The status is kept after the first wait, so asking again must give 42 without a new run.
    printf("again at once: %d\n", sceKernelWaitThreadEnd(id, 0));
    printf("restart: 0x%08X\n", sceKernelStartThread(id, 0, 0));
    printf("second run: %d\n", sceKernelWaitThreadEnd(id, 0));
    // Kept in a variable because C leaves the order of printf's arguments open, and the wait has
    // to come after the deletion.
    int deleted = sceKernelDeleteThread(id);
    printf("delete: %d, then wait: 0x%08X\n", deleted, sceKernelWaitThreadEnd(id, 0));
}

// Shared with the watcher, so it has to be set before that thread runs.
static int victim;

static int wait_for_victim(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    printf("watcher: wait ended 0x%08X\n", sceKernelWaitThreadEnd(victim, 0));
    return 0;
}

static int exit_delete_5(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    sceKernelExitDeleteThread(5);
    printf("not reached\n");
    return 0;
}

static int exit_7(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    sceKernelExitThread(7);
    printf("not reached\n");
    return 0;
}

static void termination(void) {
    unsigned forever = 100000000;
    victim = sceKernelCreateThread("victim", delay_then_return, kLazy, 0x1000, 0, 0);
    int watcher = sceKernelCreateThread("watcher", wait_for_victim, kLazy, 0x1000, 0, 0);
    sceKernelStartThread(victim, 4, &forever);
    sceKernelStartThread(watcher, 0, 0);
    // Lets both threads run: the victim into its long delay and the watcher into its wait. Without
    // this pause nobody would be waiting when the victim is terminated.
    sceKernelDelayThread(100);
    printf("terminate victim: %d\n", sceKernelTerminateDeleteThread(victim));
    // Makes sure the watcher has printed its line before the test goes on.
    sceKernelWaitThreadEnd(watcher, 0);
    // The victim is already deleted, so this call and the next one use an id that no longer
    // exists.
    int deleted = sceKernelDeleteThread(victim);
    printf("victim after: 0x%08X 0x%08X\n", deleted, sceKernelTerminateDeleteThread(victim));

    int deleter = sceKernelCreateThread("exit-delete", exit_delete_5, kLazy, 0x1000, 0, 0);
    sceKernelStartThread(deleter, 0, 0);
    // The thread runs only once main is waiting here, so the wait can still receive 5 although the
    // thread deletes itself.
    int status = sceKernelWaitThreadEnd(deleter, 0);
    printf("exit-delete status: %d, then 0x%08X\n", status, sceKernelStartThread(deleter, 0, 0));
    int exiter = sceKernelCreateThread("exit", exit_7, kLazy, 0x1000, 0, 0);
    sceKernelStartThread(exiter, 0, 0);
    printf("exit status: %d\n", sceKernelWaitThreadEnd(exiter, 0));
}

static int check_arguments(unsigned length, void* argument) {
    const char* text = (const char*)argument;
    // The low four bits are 0 exactly when the address is a multiple of 16.
    unsigned offset = (unsigned)(uintptr_t)argument & 15;
    printf("arguments: %u bytes \"%s\", 16-byte aligned %s\n", length, text, offset ? "no" : "yes");
    return 0;
}

static void argument_checks(void) {
    int low = sceKernelCreateThread("p0", return_42, 0, 0x1000, 0, 0);
    printf("priority 0: 0x%08X, 127: 0x%08X\n", low,
           sceKernelCreateThread("p127", return_42, 127, 0x1000, 0, 0));
    // The entry lies below user memory, which starts at 0x08800000.
    printf("unknown entry: 0x%08X\n",
           sceKernelCreateThread("nowhere", (PspThreadEntry)0x08000000, kLazy, 0x1000, 0, 0));
    printf("huge stack: 0x%08X\n", sceKernelCreateThread("huge", return_42, kLazy, 0x01800001, 0, 0));
    int small = sceKernelCreateThread("small", check_arguments, kLazy, 0x200, 0, 0);
    static char block[512];
    // 512 - 320 + 1 is 193, one byte more than the 192 that are taken to fit on this stack. The
    // refused start leaves the thread unstarted, so it can be used again below.
    printf("arguments past the stack: 0x%08X\n", sceKernelStartThread(small, 512 - 320 + 1, block));
    int start = sceKernelStartThread(0x7FFFFF, 0, 0);
    int del = sceKernelDeleteThread(0x7FFFFF);
    printf("unknown ids: 0x%08X 0x%08X 0x%08X\n", start, del, sceKernelWaitThreadEnd(0x7FFFFF, 0));
    char text[] = "hello";
    sceKernelStartThread(small, sizeof text, text);
    // Main has not waited yet, so the thread is still ready from the start above and cannot be
    // started again.
    printf("started twice: 0x%08X\n", sceKernelStartThread(small, 0, 0));
    sceKernelWaitThreadEnd(small, 0);
}

// A thread's own id sits 192 bytes above the k0 its start set (the top of its stack - 256).
static int own_id(void) {
    const char* k0;
    __asm__ volatile("move %0, $k0" : "=r"(k0));
    return *(const int*)(k0 + 192);
}

static void self_checks(void) {
    int self = own_id();
    // Neither call may act on the running thread; the last line is printed only if both return.
    printf("terminate self: 0x%08X\n", sceKernelTerminateDeleteThread(self));
    printf("delete self: 0x%08X\n", sceKernelDeleteThread(self));
    printf("still running\n");
}

int main(void) {
    self_checks();
    timeouts();
    exit_statuses();
    termination();
    argument_checks();
    return 0;
}

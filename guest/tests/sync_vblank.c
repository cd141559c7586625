// Vertical-blank sub-interrupt handlers: they run once per tick in sub-number order while every
// thread waits, signal a semaphore a thread waits on, are skipped while interrupts are
// suspended, and stay disabled after being registered again. A handler that releases another
// during the dispatch does not change that tick's run.

#include "guest/tests/sync_common.h"

static int tick_sema;
static volatile int calls;
static unsigned last_blank;
static int first_call_offset;

static int counting_handler(int sub, void* argument) {
    // Guest time stands exactly on the tick when the tick's first handler reads it.
    unsigned now = sceKernelGetSystemTimeLow();
    if (now / 16683 != last_blank) {
        last_blank = now / 16683;
        first_call_offset = (int)(now % 16683);
    }
    ++calls;
    ++*(int*)argument;
    printf("  handler sub %d: call %d, own count %d\n", sub, calls, *(int*)argument);
    if (sub == 1) sceKernelSignalSema(tick_sema, 1);
    return 0;
}

static int other_handler(int sub, void* argument) {
    printf("  other handler sub %d, argument %d\n", sub, (int)argument);
    return 0;
}

static int releasing_handler(int sub, void* argument) {
    (void)argument;
    printf("  sub %d releases sub 2: 0x%08X\n", sub, sceKernelReleaseSubIntrHandler(30, 2));
    return 0;
}

static int never_handler(int sub, void* argument) {
    (void)argument;
    printf("  must not run: sub %d\n", sub);
    return 0;
}

static int sleeper(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    sceKernelDelayThread(1000000);
    return 0;
}

static void wait_ticks(int n) {
    for (int i = 0; i < n; ++i) {
        sceKernelWaitSema(tick_sema, 1, 0);
        printf("main: woken after %d calls, offset %d\n", calls, first_call_offset);
    }
}

// A thread that keeps making calls meets the tick in the post-call step of one of them: the
// handlers run right there, on its fiber, and its own registers are kept.
static void busy_until_tick(void) {
    int before = calls;
    unsigned start = sceKernelGetSystemTimeLow();
    unsigned next_tick = (start / 16683 + 1) * 16683;
    unsigned spins = 0;
    while (calls == before) {
        sceKernelGetSystemTimeLow();
        ++spins;
    }
    // Calls made at start + 1 ... tick - 1; the last one's post-call step reached the tick.
    printf("main: busy until the handlers ran: spins %s, offset %d\n",
           spins == next_tick - 1 - start ? "exact" : "wrong", first_call_offset);
    sceKernelWaitSema(tick_sema, 1, 0);
}

int main(void) {
    static int count_a;
    static int count_b;
    tick_sema = sceKernelCreateSema("tick", 0, 0, 100, 0);
    // A thread that only sleeps: the scheduler has nothing to run between the ticks.
    start_named("sleeper", sleeper, 0x40);

    sceKernelRegisterSubIntrHandler(kVblankInterrupt, 2, counting_handler, &count_b);
    sceKernelRegisterSubIntrHandler(kVblankInterrupt, 1, counting_handler, &count_a);
    sceKernelRegisterSubIntrHandler(kVblankInterrupt, 3, never_handler, 0);
    sceKernelRegisterSubIntrHandler(31, 0, never_handler, 0);
    sceKernelEnableSubIntr(31, 0);
    printf("registered, none enabled\n");
    sceKernelDelayThread(20000);
    printf("main: %d calls so far\n", calls);

    sceKernelEnableSubIntr(kVblankInterrupt, 2);
    sceKernelEnableSubIntr(kVblankInterrupt, 1);
    printf("enabled subs 1 and 2\n");
    wait_ticks(4);

    int state = sceKernelCpuSuspendIntr();
    printf("suspended: was %d, again %d\n", state, sceKernelCpuSuspendIntr());
    sceKernelDelayThread(3 * 16683);
    printf("main: %d calls after three blanks suspended\n", calls);
    sceKernelCpuResumeIntr(state);
    wait_ticks(2);
    busy_until_tick();

    printf("sub 2 registered again: 0x%08X\n",
           sceKernelRegisterSubIntrHandler(kVblankInterrupt, 2, other_handler, (void*)7));
    wait_ticks(1);
    sceKernelEnableSubIntr(kVblankInterrupt, 2);
    sceKernelDelayThread(16683);
    printf("sub 1 replaced by a releasing handler\n");
    sceKernelRegisterSubIntrHandler(kVblankInterrupt, 1, releasing_handler, 0);
    sceKernelEnableSubIntr(kVblankInterrupt, 1);
    sceKernelDelayThread(16683);
    sceKernelDelayThread(16683);
    printf("release sub 1: 0x%08X, again: 0x%08X, enable missing: 0x%08X\n",
           sceKernelReleaseSubIntrHandler(kVblankInterrupt, 1),
           sceKernelReleaseSubIntrHandler(kVblankInterrupt, 1),
           sceKernelEnableSubIntr(kVblankInterrupt, 9));
    sceKernelDelayThread(16683);
    printf("main: done\n");
    return 0;
}

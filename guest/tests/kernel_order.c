// The scheduler's order of events: equal priorities in the order they became ready, preemption by
// a more urgent thread right after the call that readied it, and guest time that moves one
// microsecond per system call.

#include "guest/runtime/guest.h"

// Each scenario starts threads around the main thread and lets the order of the printed lines show
// who ran when. A lower number is more urgent: a kUrgent thread takes over as soon as it is
// started, while a kLazy one runs only once main waits. The scenarios run one after the other, and
// each waits for its threads before it returns, so none disturbs the next. Times are printed as
// differences between two clock readings.
enum { kMain = 0x20, kUrgent = 0x10, kLazy = 0x30 };

static int turns(unsigned length, void* argument) {
    (void)length;
    // The caller's n is out of scope by the time this runs, so the value has to come from the copy
    // made when the thread was started.
    int n = *(const int*)argument;
    printf("w%d first\n", n);
    // Even a delay of 0 gives up the processor, so all three threads print their first line before
    // any prints its second.
    sceKernelDelayThread(0);
    printf("w%d second\n", n);
    return 10 + n;
}

static void equal_priorities_take_turns(void) {
    int ids[3];
    for (int i = 0; i < 3; ++i) {
        int n = i + 1;
        ids[i] = sceKernelCreateThread("turns", turns, kLazy, 0x1000, 0, 0);
        // The new thread is less urgent than main, so all three are ready before the first one
        // runs.
        sceKernelStartThread(ids[i], sizeof n, &n);
    }
    // The waits collect 11, 12 and 13, from the 10 + n each thread returns.
    for (int i = 0; i < 3; ++i) printf("main: w%d ended %d\n", i + 1, sceKernelWaitThreadEnd(ids[i], 0));
}

static int say(unsigned length, void* argument) {
    (void)length;
    printf("%s runs\n", (const char*)argument);
    return 0;
}

static int urgent_then_delay(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    printf("urgent runs\n");
    sceKernelDelayThread(50);
    printf("urgent back\n");
    return 0;
}

static void urgent_start_preempts(void) {
    int equal = sceKernelCreateThread("equal", say, kMain, 0x1000, 0, 0);
    int urgent = sceKernelCreateThread("urgent", urgent_then_delay, kUrgent, 0x1000, 0, 0);
    // This only queues the thread, as it has main's own priority. 6 is the five letters and the
    // terminator.
    sceKernelStartThread(equal, 6, "equal");
    printf("main: equal started\n");
    // The urgent thread prints its first line and goes to sleep before this call returns.
    sceKernelStartThread(urgent, 0, 0);
    // The preempted caller goes first among its equals.
    printf("main: after urgent start\n");
    // Main has not waited since it started the equal thread, so that one gets its turn only here.
    sceKernelWaitThreadEnd(equal, 0);
    printf("main: equal ended\n");
    sceKernelWaitThreadEnd(urgent, 0);
    printf("main: urgent ended\n");
}

// Volatile because main polls this in a loop while another thread sets it; otherwise the loop
// could keep using an old value.
static volatile int woke;
static volatile unsigned slept_at, woke_at;

static int sleeper(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    slept_at = sceKernelGetSystemTimeLow();
    sceKernelDelayThread(100);
    woke_at = sceKernelGetSystemTimeLow();
    woke = 1;
    return 0;
}

static void busy_caller_yields_when_deadline_passes(void) {
    int id = sceKernelCreateThread("sleeper", sleeper, kUrgent, 0x1000, 0, 0);
    // The sleeper runs at once, so slept_at is set and its delay has begun when this returns.
    sceKernelStartThread(id, 0, 0);
    unsigned last = 0, previous = 0;
    int uneven = 0, calls = 0;
    // Nothing in this loop waits. The clock calls themselves move time on, and the sleeper takes
    // over after the one that passes its deadline.
    while (!woke) {
        last = sceKernelGetSystemTimeLow();
        // The first reading has nothing before it and is skipped. After that 57 followed by 58 is
        // even, and 57 followed by 60 counts as uneven.
        if (calls++ && last - previous != 1) ++uneven;
        previous = last;
    }
    printf("busy: uneven steps %d, last call at sleep+%u, sleeper woke at sleep+%u\n", uneven,
           last - slept_at, woke_at - slept_at);
    sceKernelWaitThreadEnd(id, 0);
}

static void delays_measure_guest_time(void) {
    unsigned before = sceKernelGetSystemTimeLow();
    unsigned after = sceKernelGetSystemTimeLow();
    // The baseline for the delays below: with nothing in between, the gap is the cost of one call.
    printf("two calls: +%u\n", after - before);
    // Each call's post-call step adds 1; the delay itself waits max(us, 1).
    before = sceKernelGetSystemTimeLow();
    sceKernelDelayThread(0);
    after = sceKernelGetSystemTimeLow();
    printf("delay 0: +%u\n", after - before);
    before = sceKernelGetSystemTimeLow();
    sceKernelDelayThread(40000);
    after = sceKernelGetSystemTimeLow();
    printf("delay 40000: +%u\n", after - before);
}

PSP_IMPORT(ThreadManForUser, sceKernelTerminateDeleteThread)
int sceKernelTerminateDeleteThread(int thread_id);

// Set before the watcher starts, which reads it at once.
static int watched;

static int forever(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    // 100 seconds, far longer than the test, so only termination ends this thread.
    sceKernelDelayThread(100000000);
    return 0;
}

static int urgent_watcher(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    printf("urgent watcher: 0x%08X\n", sceKernelWaitThreadEnd(watched, 0));
    return 0;
}

// Waking a more urgent thread hands it the processor in the post-call step of the waking call.
static void urgent_waiter_woken_by_termination(void) {
    watched = sceKernelCreateThread("forever", forever, kLazy, 0x1000, 0, 0);
    sceKernelStartThread(watched, 0, 0);
    int watcher = sceKernelCreateThread("watcher", urgent_watcher, kUrgent, 0x1000, 0, 0);
    // The watcher is already waiting when this returns, as it is more urgent than main.
    sceKernelStartThread(watcher, 0, 0);
    // The watcher prints its line before main gets the result, so that line comes first.
    int r = sceKernelTerminateDeleteThread(watched);
    printf("main: terminate returned %d\n", r);
    sceKernelWaitThreadEnd(watcher, 0);
}

int main(void) {
    equal_priorities_take_turns();
    urgent_start_preempts();
    busy_caller_yields_when_deadline_passes();
    delays_measure_guest_time();
    urgent_waiter_woken_by_termination();
    return 0;
}

// Event flags: a rendezvous of two workers, each wait mode against a series of set calls, a clear
// made for one waiter seen by the next, the single-waiter rule, clearing, timeout and deletion.

#include "guest/tests/sync_common.h"

// Runs small scenes in which threads wait on one event flag and the main thread changes its bits,
// printing results and patterns so that the order of wake-ups can be checked. The flag's id is
// kept in a static that the waiters read, so each scene creates its flag before starting threads.
// Delays let waiters block or finish before main changes or deletes the flag.
static int flag;

static void show(const char* when) {
    EventFlagStatus status;
    // Zeroed so that the printed size is the one the kernel wrote.
    status.size = 0;
    sceKernelReferEventFlagStatus(flag, &status);
    printf("  %s: size %u '%s' pattern 0x%X initial 0x%X waiting %u\n", when, status.size,
           status.name, status.pattern, status.initial_pattern, status.waiting);
}

static int setter(unsigned length, void* argument) {
    (void)length;
    const char* name = name_of(argument);
    // Character 6 of "worker1" is '1' and gives bit 0x1; "worker2" gives 0x2. A renamed worker
    // must keep its digit there.
    unsigned bit = name[6] == '1' ? 1 : 2;
    printf("%s sets 0x%X\n", name, bit);
    sceKernelSetEventFlag(flag, bit);
    printf("%s done\n", name);
    return 0;
}

static void rendezvous(void) {
    flag = sceKernelCreateEventFlag("meet", 0, 0, 0);
    start_named("worker1", setter, 0x30);
    start_named("worker2", setter, 0x30);
    unsigned got = 0;
    printf("main waits for both\n");
    // Neither worker alone satisfies the wait; only 0x1 and 0x2 together do. Clearing everything
    // then leaves 0 for show to print.
    int result = sceKernelWaitEventFlag(flag, 0x3, kPspEventWaitAnd | kEventWaitClearAll, &got, 0);
    printf("main met them: 0x%08X with 0x%X\n", result, got);
    show("after the meeting");
    // Gives the workers time to print their last line before the flag goes away.
    sceKernelDelayThread(100);
    sceKernelDeleteEventFlag(flag);
}

typedef struct {
    const char* title;
    unsigned mode;
    unsigned wanted;
    // Ends at the first zero, so a case can have at most two set calls.
    unsigned sets[3];
} ModeCase;

// Hands the current case to the waiter thread. It points into a static table and must be set
// before the thread starts.
static const ModeCase* running_case;

static int mode_waiter(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    unsigned got = 0;
    int result = sceKernelWaitEventFlag(flag, running_case->wanted, running_case->mode, &got, 0);
    printf("  woken 0x%08X with 0x%X\n", result, got);
    return 0;
}

static void each_mode(void) {
    // Each case first sets bits that do not satisfy the wait, then bits that do. In "or, clear
    // wanted" 0x10 wakes nobody, 0x2 makes 0x12, and clearing the wanted 0x3 leaves 0x10. In "and,
    // clear all" 0x1 then 0xC makes 0xD, and nothing is left.
    static const ModeCase cases[] = {
        {"and", kPspEventWaitAnd, 0x3, {0x1, 0x2, 0}},
        {"or", kPspEventWaitOr, 0x6, {0x8, 0x4, 0}},
        {"and, clear all", kPspEventWaitAnd | kEventWaitClearAll, 0x5, {0x1, 0xC, 0}},
        {"or, clear wanted", kPspEventWaitOr | kPspEventWaitClear, 0x3, {0x10, 0x2, 0}},
        {"and, clear wanted", kPspEventWaitAnd | kPspEventWaitClear, 0xF0, {0x31, 0xC0, 0}},
        {"or, both clears", kPspEventWaitOr | kEventWaitClearAll | kPspEventWaitClear, 0x1,
         {0x2, 0x5, 0}},
    };
    for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        running_case = &cases[i];
        printf("%s 0x%X:\n", cases[i].title, cases[i].wanted);
        flag = sceKernelCreateEventFlag("mode", 0, 0, 0);
        // Priority 0x10 is more urgent than main, so the waiter is already blocked when the first
        // bits are set.
        start_named("waiter", mode_waiter, 0x10);
        for (const unsigned* bits = cases[i].sets; *bits; ++bits) {
            printf("  set 0x%X\n", *bits);
            sceKernelSetEventFlag(flag, *bits);
        }
        show("then");
        sceKernelDeleteEventFlag(flag);
    }
    // A condition that holds already: the pattern is reported before the clear.
    flag = sceKernelCreateEventFlag("ready", 0, 0x7, 0);
    unsigned got = 0;
    // The wait reports 0x7 and then clears only 0x2, leaving 0x5.
    int result = sceKernelWaitEventFlag(flag, 0x2, kPspEventWaitAnd | kPspEventWaitClear, &got, 0);
    printf("holds at once: 0x%08X with 0x%X\n", result, got);
    show("then");
    sceKernelDeleteEventFlag(flag);
}

static int queued_waiter(unsigned length, void* argument) {
    (void)length;
    const char* name = name_of(argument);
    unsigned got = 0;
    // "first" wants 0x1 and clears the whole pattern when woken; "second" wants 0x2 and clears
    // nothing.
    int result = name[0] == 'f'
                     ? sceKernelWaitEventFlag(flag, 0x1, kPspEventWaitAnd | kEventWaitClearAll,
                                              &got, 0)
                     : sceKernelWaitEventFlag(flag, 0x2, kPspEventWaitOr, &got, 0);
    printf("%s woken 0x%08X with 0x%X\n", name, result, got);
    return 0;
}

static void clear_seen_by_the_next(void) {
    printf("two waiters:\n");
    // Without the multi attribute the second thread's wait would be refused, as the single-waiter
    // scene shows.
    flag = sceKernelCreateEventFlag("shared", kEventWaitMulti, 0, 0);
    start_named("first", queued_waiter, 0x30);
    start_named("second", queued_waiter, 0x30);
    sceKernelDelayThread(100);
    show("both wait");
    // 0x3 holds what both want, but "first" is served first and its clear leaves 0, so "second"
    // stays blocked until the next set.
    sceKernelSetEventFlag(flag, 0x3);
    show("after set 0x3");
    sceKernelDelayThread(100);
    sceKernelSetEventFlag(flag, 0x2);
    show("after set 0x2");
    sceKernelDelayThread(100);
    sceKernelDeleteEventFlag(flag);
}

static int lone_waiter(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    unsigned timeout = 300;
    int result = sceKernelWaitEventFlag(flag, 0x2, kPspEventWaitAnd, 0, &timeout);
    printf("lone waiter 0x%08X, timeout left %u\n", result, timeout);
    return 0;
}

static int doomed_waiter(unsigned length, void* argument) {
    (void)length;
    (void)argument;
    int result = sceKernelWaitEventFlag(flag, 0x80, kPspEventWaitAnd, 0, 0);
    printf("doomed waiter 0x%08X\n", result);
    return 0;
}

static void single_waiter_clear_timeout_delete(void) {
    printf("single waiter:\n");
    flag = sceKernelCreateEventFlag("single", 0, 0x1, 0);
    int lone = start_named("lone", lone_waiter, 0x30);
    sceKernelDelayThread(100);
    unsigned got = 0;
    // Bit 0x1 is already set, so this wait would succeed if "lone" were not waiting; the answer
    // comes from the single-waiter rule.
    printf("second wait 0x%08X\n", sceKernelWaitEventFlag(flag, 0x1, kPspEventWaitOr, &got, 0));
    printf("empty pattern 0x%08X\n", sceKernelWaitEventFlag(flag, 0, kPspEventWaitOr, &got, 0));
    // Lets the 300-microsecond timeout run out first: 0xF6 below contains the 0x2 that "lone"
    // wants and would wake it.
    sceKernelWaitThreadEnd(lone, 0);
    sceKernelSetEventFlag(flag, 0xF6);
    // The argument names the bits to keep: 0x1 with 0xF6 set is 0xF7, and the mask 0xF0 leaves
    // 0xF0.
    printf("clear keeps 0x%08X\n", sceKernelClearEventFlag(flag, 0xF0));
    show("kept 0xF0");
    sceKernelClearEventFlag(flag, 0);
    show("cleared with 0");
    start_named("doomed", doomed_waiter, 0x30);
    sceKernelDelayThread(100);
    // The pattern is 0 and "doomed" waits for 0x80 without a timeout, so only the deletion ends
    // its wait.
    printf("delete 0x%08X\n", sceKernelDeleteEventFlag(flag));
    sceKernelDelayThread(100);
    printf("set after delete 0x%08X\n", sceKernelSetEventFlag(flag, 1));
}

int main(void) {
    rendezvous();
    each_mode();
    clear_seen_by_the_next();
    single_waiter_clear_timeout_delete();
    return 0;
}

// Display lists through the queue: each runs inside the call that queued or un-stalled it, stalls
// hold a list until its stall address moves, calls and jumps change the flow, head and tail are
// the same queue, and the syncs never wait.

#include "guest/tests/ge_common.h"

static uint32_t plain[16] __attribute__((aligned(16)));
static uint32_t stalled[16] __attribute__((aligned(16)));
static uint32_t waiting[16] __attribute__((aligned(16)));
static uint32_t other[16] __attribute__((aligned(16)));
static uint32_t flow[32] __attribute__((aligned(16)));
static uint32_t routine[16] __attribute__((aligned(16)));
static uint32_t head[8] __attribute__((aligned(16)));
static uint32_t tail[8] __attribute__((aligned(16)));

static int callback;

static void plain_list(void) {
    GeWriter w = {plain};
    ge_mark(&w, 1);
    ge_mark(&w, 2);
    ge_finish(&w, 0x12345);
    printf("enqueue: %d\n", sceGeListEnQueue(plain, 0, callback, 0));
}

static void stalls(void) {
    GeWriter w = {stalled};
    ge_mark(&w, 10);
    uint32_t* middle = w.at;
    ge_mark(&w, 11);
    ge_finish(&w, 12);
    uint32_t* end = w.at;
    int id = sceGeListEnQueue((char*)stalled + 0x40000000, stalled, callback, 0);
    printf("stalled at its start: id %d\n", id);
    printf("list sync %d\n", sceGeListSync(id, 0));
    printf("draw sync 0: %d\n", sceGeDrawSync(0));
    printf("draw sync 1: %d\n", sceGeDrawSync(1));

    // A new list runs even while an older one is stalled.
    GeWriter o = {other};
    ge_mark(&o, 20);
    ge_finish(&o, 21);
    printf("other list: %d\n", sceGeListEnQueue(other, 0, callback, 0));

    printf("to the middle: %d\n", sceGeListUpdateStallAddr(id, middle));
    printf("list sync %d\n", sceGeListSync(id, 0));
    printf("to the end: %d\n", sceGeListUpdateStallAddr(id, end));
    printf("list sync %d\n", sceGeListSync(id, 0));
    printf("draw sync 1: %d\n", sceGeDrawSync(1));
    printf("done list again: %d\n", sceGeListUpdateStallAddr(id, 0));
}

// A stall address in the middle of a list that is not stalled yet stops it there.
static void stall_ahead(void) {
    GeWriter w = {waiting};
    ge_mark(&w, 30);
    uint32_t* stop = w.at;
    ge_finish(&w, 31);
    int id = sceGeListEnQueue(waiting, stop, callback, 0);
    printf("stopped ahead: id %d, sync %d\n", id, sceGeListSync(id, 0));
    printf("no stall: %d\n", sceGeListUpdateStallAddr(id, 0));
}

// Call a routine, return, jump over a mark.
static void calls_and_jumps(void) {
    GeWriter r = {routine};
    ge_mark(&r, 41);
    ge_put(&r, kGeCommandReturn, 0);

    GeWriter w = {flow};
    ge_put(&w, kGeCommandReturn, 0);  // nothing to return to: goes on
    ge_mark(&w, 40);
    ge_base(&w, routine);
    ge_jump(&w, kGeCommandCall, routine);
    ge_mark(&w, 42);
    uint32_t* jump = ge_put(&w, kGeCommandJump, 0);
    ge_mark(&w, 99);
    ge_patch(jump, w.at);
    ge_finish(&w, 43);
    printf("flow: %d\n", sceGeListEnQueue(flow, 0, callback, 0));
}

static void head_and_tail(void) {
    GeWriter h = {head};
    ge_mark(&h, 50);
    ge_finish(&h, 51);
    GeWriter t = {tail};
    ge_mark(&t, 52);
    ge_finish(&t, 53);
    printf("tail: %d\n", sceGeListEnQueue(tail, 0, callback, 0));
    printf("head: %d\n", sceGeListEnQueueHead(head, 0, callback, 0));
}

static void errors_and_stubs(void) {
    printf("enqueue null: 0x%08X\n", sceGeListEnQueue(0, 0, callback, 0));
    printf("enqueue head null: 0x%08X\n", sceGeListEnQueueHead(0, 0, callback, 0));
    printf("update unknown: 0x%08X\n", sceGeListUpdateStallAddr(999, 0));
    printf("sync unknown: 0x%08X\n", sceGeListSync(999, 0));
    printf("break: %d\n", sceGeBreak(0, 0));
    printf("continue: %d\n", sceGeContinue());
}

// Lists without a callback, or with one that is gone, call nothing.
static void without_callbacks(void) {
    printf("callback -1: %d\n", sceGeListEnQueue(plain, 0, -1, 0));
    printf("callback -5: %d\n", sceGeListEnQueue(plain, 0, -5, 0));
    printf("unset: %d\n", sceGeUnsetCallback(callback));
    printf("unset callback: %d\n", sceGeListEnQueue(plain, 0, callback, 0));
}

int main(void) {
    printf("edram 0x%08X, size 0x%08X\n", (unsigned)sceGeEdramGetAddr(), sceGeEdramGetSize());
    static const PspGeCallbackData data = {print_signal, (void*)7, print_finish, (void*)8};
    callback = sceGeSetCallback(&data);
    printf("callback %d\n", callback);
    plain_list();
    stalls();
    stall_ahead();
    calls_and_jumps();
    head_and_tail();
    errors_and_stubs();
    without_callbacks();
    printf("done\n");
    return 0;
}

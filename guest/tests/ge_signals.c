// Signals of every behaviour (jump, call, return, handler) and finish callbacks: a signal never
// ends its list, the call stack holds 16 pairs for calls and signal calls alike, and the guest
// functions may queue and un-stall lists themselves, which run before they return.

#include "guest/tests/ge_common.h"

enum { kRoutines = 16 };

static uint32_t main_list[48] __attribute__((aligned(16)));
static uint32_t target[8] __attribute__((aligned(16)));
static uint32_t sub[8] __attribute__((aligned(16)));
static uint32_t chain[kRoutines][8] __attribute__((aligned(16)));
static uint32_t nested[8] __attribute__((aligned(16)));
static uint32_t held[8] __attribute__((aligned(16)));
static uint32_t copy_list[16] __attribute__((aligned(16)));
static uint32_t pixels[2][8] __attribute__((aligned(16)));

static int printing;
static int held_id;
static uint32_t* held_end;

static int enqueue(const char* what, const void* list, int callback) {
    int id = sceGeListEnQueue(list, 0, callback, 0);
    printf("%s: list %d, sync %d\n", what, id, sceGeListSync(id, 0));
    return id;
}

// Jump: the list goes on at the target, and what follows the signal never runs.
static void jump_signal(void) {
    GeWriter t = {target};
    ge_mark(&t, 2);
    ge_finish(&t, 3);
    GeWriter w = {main_list};
    ge_mark(&w, 1);
    ge_signal_to(&w, kGeSignalJump, target);
    ge_mark(&w, 99);
    enqueue("jump", main_list, printing);
}

// Call and return by signal, and a return by signal with nothing to return to.
static void call_and_return_signals(void) {
    GeWriter s = {sub};
    ge_mark(&s, 11);
    ge_signal_to(&s, kGeSignalReturn, 0);
    ge_mark(&s, 99);
    GeWriter w = {main_list};
    ge_signal_to(&w, kGeSignalReturn, 0);
    ge_mark(&w, 10);
    ge_signal_to(&w, kGeSignalCall, sub);
    ge_mark(&w, 12);
    ge_base(&w, sub);
    ge_jump(&w, kGeCommandCall, sub);
    ge_finish(&w, 13);
    enqueue("call and return", main_list, printing);
}

// Routine i calls routine i + 1 (a command call); the last one is 16 calls deep, so its signal
// call is skipped and each routine marks 20 + i on the way back.
static void full_stack(void) {
    for (int i = 0; i < kRoutines; ++i) {
        GeWriter r = {chain[i]};
        if (i + 1 < kRoutines) {
            ge_jump(&r, kGeCommandCall, chain[i + 1]);
        } else {
            ge_signal_to(&r, kGeSignalCall, target);
        }
        ge_mark(&r, 20 + i);
        ge_put(&r, kGeCommandReturn, 0);
    }
    GeWriter w = {main_list};
    ge_base(&w, chain[0]);
    ge_jump(&w, kGeCommandCall, chain[0]);
    ge_finish(&w, 40);
    enqueue("full stack", main_list, printing);
}

static void finish_queues_another(int id, void* argument) {
    printf("  finish 0x%04X (argument %d) queues a list\n", id, (int)argument);
    GeWriter n = {nested};
    ge_mark(&n, 51);
    ge_finish(&n, 52);
    enqueue("  nested", nested, printing);
    printf("  finish 0x%04X returns\n", id);
}

static void signal_unstalls(int id, void* argument) {
    printf("  signal %d (argument %d) moves the stall of list %d\n", id, (int)argument, held_id);
    printf("  update: %d\n", sceGeListUpdateStallAddr(held_id, held_end));
    printf("  signal %d returns\n", id);
}

// Guest functions that run lists: those lists run to their end inside the call.
static void callbacks_that_run_lists(void) {
    static const PspGeCallbackData queuing = {print_signal, (void*)5, finish_queues_another,
                                              (void*)6};
    int queues = sceGeSetCallback(&queuing);
    GeWriter w = {main_list};
    ge_mark(&w, 50);
    ge_finish(&w, 53);
    enqueue("queuing finish", main_list, queues);

    GeWriter h = {held};
    ge_mark(&h, 61);
    ge_finish(&h, 62);
    held_end = h.at;
    held_id = sceGeListEnQueue(held, held, printing, 0);
    printf("held: list %d, sync %d\n", held_id, sceGeListSync(held_id, 0));
    static const PspGeCallbackData unstalling = {signal_unstalls, (void*)9, print_finish, (void*)10};
    int unstalls = sceGeSetCallback(&unstalling);
    GeWriter u = {main_list};
    ge_mark(&u, 60);
    ge_finish(&u, 63);
    enqueue("unstalling signal", main_list, unstalls);
    printf("held: sync %d\n", sceGeListSync(held_id, 0));
    printf("unset: %d, %d\n", sceGeUnsetCallback(queues), sceGeUnsetCallback(unstalls));
}

// A callback without functions: signals and finishes only end where they would.
static void empty_callback(void) {
    static const PspGeCallbackData none = {0, 0, 0, 0};
    int empty = sceGeSetCallback(&none);
    GeWriter w = {main_list};
    ge_mark(&w, 70);
    ge_finish(&w, 71);
    enqueue("empty callback", main_list, empty);
}

// A block transfer of 2 rows of 3 pixels (32-bit) between rows of 8 pixels, then a finish.
static void block_transfer(void) {
    for (int i = 0; i < 8; ++i) {
        pixels[0][i] = 0x100 + i;
        pixels[1][i] = 0x200 + i;
    }
    static uint32_t destination[2][8] __attribute__((aligned(16)));
    uint32_t from = ge_address(pixels), to = ge_address(destination);
    GeWriter w = {copy_list};
    ge_put(&w, 0xB2, from & 0xFFFFF0);
    ge_put(&w, 0xB3, ((from >> 8) & 0xFF0000) | 8);
    ge_put(&w, 0xB4, to & 0xFFFFF0);
    ge_put(&w, 0xB5, ((to >> 8) & 0xFF0000) | 8);
    ge_put(&w, 0xEB, 2);            // source x 2, y 0
    ge_put(&w, 0xEC, 4);            // destination x 4, y 0
    ge_put(&w, 0xEE, 2 | 1 << 10);  // 3 by 2
    ge_put(&w, 0xEA, 1);            // 32-bit pixels
    ge_finish(&w, 80);
    enqueue("block transfer", copy_list, printing);
    for (int row = 0; row < 2; ++row) {
        printf("row %d:", row);
        for (int i = 0; i < 8; ++i) printf(" %X", (unsigned)destination[row][i]);
        printf("\n");
    }
}

int main(void) {
    static const PspGeCallbackData data = {print_signal, (void*)1, print_finish, (void*)2};
    printing = sceGeSetCallback(&data);
    printf("callback %d\n", printing);
    jump_signal();
    call_and_return_signals();
    full_stack();
    callbacks_that_run_lists();
    empty_callback();
    block_transfer();
    printf("done\n");
    return 0;
}

// Producer and consumers over a mailbox: a semaphore counts the messages, since a mailbox wakes
// nobody. A consumer more urgent than the producer takes each message as soon as it is counted;
// a less urgent one only when the producer waits. Priority mailboxes keep equal priorities in
// arrival order.

#include "guest/tests/sync_common.h"

static int plain;
static int full;
// A mailbox queues the message itself, not a copy, so each one needs storage that outlives
// produce(). The run sends seven, and no slot is used twice.
static Message produced[8];
static int produced_count;

static int consumer(unsigned length, void* argument) {
    (void)length;
    const char* name = name_of(argument);
    for (;;) {
        // The wait comes before the poll because a poll of an empty mailbox fails at once. The
        // producer signals only after sending, so a count taken here stands for a message already
        // queued.
        sceKernelWaitSema(full, 1, 0);
        Message* message = 0;
        int result = sceKernelPollMbx(plain, (void**)&message);
        if (result != 0) {
            printf("%s: poll 0x%08X\n", name, result);
            continue;
        }
        printf("%s got %d\n", name, message->value);
        // A negative value ends only the consumer that took it, so the producer sends one -1 for
        // each of the two.
        if (message->value < 0) return 0;
    }
}

static void produce(int value) {
    Message* message = &produced[produced_count++];
    message->priority = 0;
    message->value = value;
    printf("main sends %d\n", value);
    sceKernelSendMbx(plain, message);
}

static void producer_and_consumers(void) {
    plain = sceKernelCreateMbx("plain", 0, 0);
    full = sceKernelCreateSema("full", 0, 0, 8, 0);
    int slow = start_named("slow", consumer, 0x30);
    start_named("fast", consumer, 0x18);
    produce(1);
    sceKernelSignalSema(full, 1);
    produce(2);
    produce(3);
    sceKernelSignalSema(full, 2);
    printf("main delays\n");
    sceKernelDelayThread(100);
    produce(4);
    produce(5);
    sceKernelSignalSema(full, 2);
    printf("main delays\n");
    sceKernelDelayThread(100);
    produce(-1);
    produce(-1);
    sceKernelSignalSema(full, 2);
    sceKernelWaitThreadEnd(slow, 0);
    printf("main: consumers done\n");
}

// Polls until a call fails and prints that code too, so the output shows both the delivery order
// and how the run ended.
static void drain(int id, const char* what) {
    printf("%s:", what);
    Message* message;
    int result;
    while ((result = sceKernelPollMbx(id, (void**)&message)) == 0) {
        printf(" %d(p%d)", message->value, message->priority);
    }
    printf(", then 0x%08X\n", result);
}

static void send(int id, Message* message, int priority, int value) {
    message->priority = (uint8_t)priority;
    message->value = value;
    sceKernelSendMbx(id, message);
}

// The priority mailbox should print the values 10 11 20 30 31 32, lower priority numbers first.
// The plain one ignores priority and gives 3 1 2, as sent.
static void priority_order(void) {
    static Message m[6];
    int ordered = sceKernelCreateMbx("ordered", kMbxPriority, 0);
    send(ordered, &m[0], 3, 30);
    send(ordered, &m[1], 1, 10);
    send(ordered, &m[2], 3, 31);
    send(ordered, &m[3], 3, 32);
    send(ordered, &m[4], 2, 20);
    send(ordered, &m[5], 1, 11);
    drain(ordered, "ordered");
    send(plain, &m[0], 3, 3);
    send(plain, &m[1], 1, 1);
    send(plain, &m[2], 2, 2);
    drain(plain, "plain");
    // One message stays queued so that the delete meets a mailbox that isn't empty.
    send(plain, &m[0], 0, 7);
    printf("delete 0x%08X\n", sceKernelDeleteMbx(plain));
    printf("poll after delete 0x%08X\n", sceKernelPollMbx(plain, (void**)&m));
    printf("send after delete 0x%08X\n", sceKernelSendMbx(plain, &m[0]));
}

int main(void) {
    producer_and_consumers();
    // Needs the mailbox id that producer_and_consumers() leaves in `plain`, so it must run second.
    priority_order();
    return 0;
}

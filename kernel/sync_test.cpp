// The wait-object, callback and interrupt functions through the system-call gate, and calls into
// guest code on hand-assembled functions.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/guest_code_test_support.h"
#include "cpu/guest_memory.h"
#include "cpu/hle.h"
#include "kernel/call_guest.h"
#include "kernel/callback.h"
#include "kernel/errors.h"
#include "kernel/event_flag.h"
#include "kernel/fpl.h"
#include "kernel/interrupts.h"
#include "kernel/kernel.h"
#include "kernel/mailbox.h"
#include "kernel/semaphore.h"
#include "kernel/test_code.h"
#include "kernel/waiters.h"
#include "loader/nid.h"

namespace psp::hle {
namespace {

namespace as = test_asm;

// Strings and messages take offsets up to 0x400 from here, well short of the record area 0x1000
// higher, so results written there do not overwrite them.
constexpr uint32_t kText = 0x08A00000;  // guest strings and messages
constexpr uint32_t kRecord = 0x08A01000;

// The extra byte copies the terminating zero, without which a guest string read would run on into
// whatever follows.
void put_text(uint32_t address, const std::string& text) {
    copy_to_guest(address, text.c_str(), text.size() + 1);
}

// Places the arguments in consecutive registers from a0, so a fifth one lands in t0, and
// dispatches by the NID computed from the name. Each call gets a new context, so nothing carries
// over between calls except the kernel's state and guest memory.
uint32_t call(const char* function, std::initializer_list<uint32_t> args) {
    CpuContext c;
    int index = 0;
    for (uint32_t value : args) c.gpr[reg::a0 + index++] = value;
    call_hle(c, nid_of(function));
    return c.gpr[reg::v0];
}

// Objects of every family, made through the gate, with no guest thread running.
class SyncFunctions : public testing::Test {
protected:
    // The tests rely on these starting values: a semaphore at 1 of at most 2, a flag with only bit
    // 0 set, an empty mailbox, a priority mailbox holding one message, and a pool of four free
    // blocks. The calls act on the fixture's kernel, which is built before this runs.
    void SetUp() override {
        ASSERT_TRUE(reserve_guest_memory());
        install_hooks(nullptr, nullptr);
        register_threadman();
        put_text(kText, "object");
        sema = call("sceKernelCreateSema", {kText, 0, 1, 2, 0});
        flag = call("sceKernelCreateEventFlag", {kText, 0, 0x1, 0});
        mailbox = call("sceKernelCreateMbx", {kText, 0, 0});
        full_mailbox = call("sceKernelCreateMbx", {kText, kMailboxPriorityOrder, 0});
        // Blocks of 14 bytes are laid out 16 apart, so the four of them span 64 bytes from the
        // pool's base.
        pool = call("sceKernelCreateFpl", {kText, 2, 0, 14, 4, 0});
        callback = call("sceKernelCreateCallback", {kText, kCodeless, 0});
        ASSERT_EQ(call("sceKernelSendMbx", {full_mailbox, kText + 0x100}), 0u);
        pool_base = k.find<Fpl>(pool)->base;
        pool_memory = k.find<Fpl>(pool)->memory_block_id;
    }

    // Everything an error must leave as it was.
    std::string state() const {
        // The next id is part of the text, so a failed creation that used up an id is noticed even
        // if no object remains. The lookups below are dereferenced unchecked, so this may be
        // called only while the fixture's objects exist.
        std::ostringstream out;
        out << k.next_id() << ' ' << k.objects().size() << ' ' << k.interrupts_enabled;
        const Semaphore& s = *k.find<Semaphore>(sema);
        out << " sema " << s.count << '/' << s.maximum << ' ' << s.waiters.size();
        const EventFlag& f = *k.find<EventFlag>(flag);
        out << " flag " << f.pattern << ' ' << f.waiters.size();
        out << " mbx " << k.find<Mailbox>(mailbox)->messages.size() << ' '
            << k.find<Mailbox>(full_mailbox)->messages.size();
        out << " fpl";
        // One digit for each block: the untouched pool prints 0000.
        for (bool used : k.find<Fpl>(pool)->in_use) out << used;
        return out.str();
    }

    uint32_t resolve(uint32_t value) const;

    // No code is loaded at this address; the callback tests only store it and never call it.
    static constexpr uint32_t kCodeless = 0x08B00000;
    Kernel k;
    uint32_t sema = 0, flag = 0, mailbox = 0, full_mailbox = 0, pool = 0, callback = 0;
    uint32_t pool_base = 0, pool_memory = 0;
};

// Placeholders for the fixture's ids in the table below.
enum : uint32_t {
    // The table is a constant built before any fixture exists, so it cannot hold real ids. The
    // values count up from 0xF0000001, away from the addresses and sizes used in the tables.
    // kUnknown is not translated at all and reaches the kernel as an id that no object has.
    kSema = 0xF0000001,
    kFlag,
    kMailbox,
    kPool,
    kCallback,
    kPoolMemory,
    kPoolBase,
    kPoolBasePlus1,
    kPoolBelow,
    kPoolEnd,
    kFullMailbox,
    kUnknown = 0x7FFFFFFF,
};

// Applied to every argument, whether id, count or address. Anything that is not a placeholder
// passes unchanged, so a literal in the tables must not equal one of them.
uint32_t SyncFunctions::resolve(uint32_t value) const {
    switch (value) {
        case kSema: return sema;
        case kFlag: return flag;
        case kMailbox: return mailbox;
        case kFullMailbox: return full_mailbox;
        case kPool: return pool;
        case kCallback: return callback;
        case kPoolMemory: return pool_memory;
        case kPoolBase: return pool_base;
        case kPoolBasePlus1: return pool_base + 1;
        // This and the end address lie on 16-byte steps from the base but outside the pool, so
        // they test the bounds, while the base plus 1 tests the alignment.
        case kPoolBelow: return pool_base - 16;
        case kPoolEnd: return pool_base + 4 * 16;
        default: return value;
    }
}

// Arguments left out of a row are zero, as aggregate initialisation fills the rest of the array.
struct ErrorCase {
    const char* function;
    std::array<uint32_t, 6> args;
    uint32_t expected;
};

// Several rows sit on a limit. Signalling 2 on a count of 1 would give 3, above the maximum of 2;
// signalling 0x7FFFFFFF would give 0x80000000, which turns negative in 32 bits and would slip past
// the comparison. For pools, 0x10000 blocks of 0x10000 bytes make 2^32, which is 0 in 32 bits.
// Rows that name an object of the wrong kind show that an id is accepted only for its own type.
const ErrorCase kErrorCases[] = {
    // Semaphores: counts are signed.
    {"sceKernelCreateSema", {kText, 0, 0xFFFFFFFF, 2, 0, 0}, kErrorBadSemaphoreCount},
    {"sceKernelCreateSema", {kText, 0, 0, 0, 0, 0}, kErrorBadSemaphoreCount},
    {"sceKernelCreateSema", {kText, 0, 0, 0x80000000, 0, 0}, kErrorBadSemaphoreCount},
    {"sceKernelCreateSema", {kText, 0, 3, 2, 0, 0}, kErrorBadSemaphoreCount},
    {"sceKernelDeleteSema", {kUnknown}, kErrorUnknownSemaphore},
    {"sceKernelDeleteSema", {kFlag}, kErrorUnknownSemaphore},
    {"sceKernelDeleteSema", {0}, kErrorUnknownSemaphore},
    {"sceKernelSignalSema", {kMailbox, 1}, kErrorUnknownSemaphore},
    {"sceKernelSignalSema", {kSema, 2}, kErrorSemaphoreOverflow},
    {"sceKernelSignalSema", {kSema, 0x7FFFFFFF}, kErrorSemaphoreOverflow},
    {"sceKernelWaitSema", {kPool, 1, 0}, kErrorUnknownSemaphore},
    {"sceKernelWaitSema", {kSema, 0, 0}, kErrorBadSemaphoreCount},
    {"sceKernelWaitSema", {kSema, 0xFFFFFFFB, 0}, kErrorBadSemaphoreCount},
    {"sceKernelWaitSema", {kSema, 3, 0}, kErrorBadSemaphoreCount},
    {"sceKernelWaitSemaCB", {kCallback, 1, 0}, kErrorUnknownSemaphore},
    {"sceKernelWaitSemaCB", {kSema, 3, 0}, kErrorBadSemaphoreCount},
    {"sceKernelReferSemaStatus", {kUnknown, kRecord}, kErrorUnknownSemaphore},
    {"sceKernelReferSemaStatus", {kPoolMemory, kRecord}, kErrorUnknownSemaphore},
    // Event flags.
    {"sceKernelDeleteEventFlag", {kSema}, kErrorUnknownEventFlag},
    {"sceKernelSetEventFlag", {kUnknown, 1}, kErrorUnknownEventFlag},
    {"sceKernelClearEventFlag", {kMailbox, 0}, kErrorUnknownEventFlag},
    {"sceKernelWaitEventFlag", {kPool, 1, 0, 0, 0}, kErrorUnknownEventFlag},
    {"sceKernelWaitEventFlag", {kFlag, 0, 0, kRecord, 0}, kErrorEmptyPattern},
    {"sceKernelReferEventFlagStatus", {kSema, kRecord}, kErrorUnknownEventFlag},
    // Mailboxes.
    {"sceKernelDeleteMbx", {kSema}, kErrorUnknownMailbox},
    {"sceKernelSendMbx", {kFlag, kText}, kErrorUnknownMailbox},
    {"sceKernelPollMbx", {kUnknown, kRecord}, kErrorUnknownMailbox},
    {"sceKernelPollMbx", {kMailbox, kRecord}, kErrorMailboxEmpty},
    // Pools: sizes in 64 bits, addresses on block boundaries inside the pool.
    {"sceKernelCreateFpl", {kText, 2, 0, 0, 4, 0}, kErrorIllegalArgument},
    {"sceKernelCreateFpl", {kText, 2, 0, 16, 0, 0}, kErrorIllegalArgument},
    {"sceKernelCreateFpl", {kText, 2, 0, 0xFFFFFFFF, 1, 0}, kErrorNoMemory},
    {"sceKernelCreateFpl", {kText, 2, 0, 0x10000, 0x10000, 0}, kErrorNoMemory},
    {"sceKernelCreateFpl", {kText, 2, 0, 0x100, 0x18001, 0}, kErrorNoMemory},
    {"sceKernelDeleteFpl", {kSema}, kErrorUnknownPool},
    {"sceKernelDeleteFpl", {kPoolMemory}, kErrorUnknownPool},
    {"sceKernelAllocateFpl", {kFlag, kRecord, 0}, kErrorUnknownPool},
    {"sceKernelFreeFpl", {kUnknown, kPoolBase}, kErrorUnknownPool},
    {"sceKernelFreeFpl", {kPool, kPoolBasePlus1}, kErrorIllegalArgument},
    {"sceKernelFreeFpl", {kPool, kPoolBelow}, kErrorIllegalArgument},
    {"sceKernelFreeFpl", {kPool, kPoolEnd}, kErrorIllegalArgument},
    {"sceKernelFreeFpl", {kPool, 0}, kErrorIllegalArgument},
    // Callbacks.
    {"sceKernelDeleteCallback", {kUnknown}, kErrorUnknownCallback},
    {"sceKernelDeleteCallback", {kSema}, kErrorUnknownCallback},
    // A name pointer of 0 fails every creator that takes a name before anything else is looked
    // at, and makes nothing (no id is used up either).
    {"sceKernelCreateThread", {0, 0x08B00000, 0x20, 0x1000, 0, 0}, kErrorNoName},
    {"sceKernelCreateSema", {0, 0, 0, 1, 0, 0}, kErrorNoName},
    {"sceKernelCreateEventFlag", {0, 0, 0, 0, 0, 0}, kErrorNoName},
    {"sceKernelCreateMbx", {0, 0, 0, 0, 0, 0}, kErrorNoName},
    {"sceKernelCreateFpl", {0, 2, 0, 16, 1, 0}, kErrorNoName},
    {"sceKernelCreateCallback", {0, 0x08B00000, 0, 0, 0, 0}, kErrorNoName},
    {"sceKernelAllocPartitionMemory", {2, 0, 0, 0x100, 0, 0}, kErrorNoName},
    // Memory requests that cannot be met all get the Part's code, however large.
    {"sceKernelAllocPartitionMemory", {2, kText, 0, 0x01800001, 0, 0}, kErrorNoFreeRange},
    {"sceKernelAllocPartitionMemory", {2, kText, 1, 0xFFFFFFFF, 0, 0}, kErrorNoFreeRange},
    {"sceKernelAllocPartitionMemory", {2, kText, 0, 0x01800000, 0, 0}, kErrorNoFreeRange},
};

TEST_F(SyncFunctions, EveryErrorCodeAndNothingChanges) {
    for (const ErrorCase& c : kErrorCases) {
        // The trace shows the table's values before translation, so a fixture id appears as its
        // 0xF00000xx placeholder.
        SCOPED_TRACE(testing::Message() << c.function << "(0x" << std::hex << c.args[0] << ", 0x"
                                        << c.args[1] << ", 0x" << c.args[2] << ", 0x" << c.args[3]
                                        << ")");
        // Taken again for each row, so a side effect is reported against the call that caused it
        // and not against all later rows.
        const std::string before = state();
        CpuContext context;
        for (int i = 0; i < 6; ++i) context.gpr[reg::a0 + i] = resolve(c.args[i]);
        call_hle(context, nid_of(c.function));
        EXPECT_EQ(context.gpr[reg::v0], c.expected);
        EXPECT_EQ(state(), before);
    }
}

// The console takes any n: 0 changes nothing, a negative n lowers the count, even below 0, and
// waiters are then served only once signals have brought it back up.
TEST_F(SyncFunctions, SignalOfZeroOrLessIsAddedToTheCount) {
    const auto count = [&] { return k.find<Semaphore>(sema)->count; };
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(call("sceKernelSignalSema", {sema, 0}), 0u);
    EXPECT_EQ(count(), 1);
    // 0xFFFFFFFD is -3 as a signed count, so 1 becomes -2.
    EXPECT_EQ(call("sceKernelSignalSema", {sema, 0xFFFFFFFD}), 0u);
    EXPECT_EQ(count(), -2);
    write32(kRecord, 0);
    EXPECT_EQ(call("sceKernelReferSemaStatus", {sema, kRecord}), 0u);
    // Offset 44 holds the current count; -2 is stored as its unsigned bit pattern.
    EXPECT_EQ(read32(kRecord + 44), 0xFFFFFFFEu);
    // -2 + 4 = 2 reaches the maximum exactly, which is allowed. The further signal of 1 would make
    // 3 and is refused, leaving the count at 2.
    EXPECT_EQ(call("sceKernelSignalSema", {sema, 4}), 0u);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(call("sceKernelSignalSema", {sema, 1}), kErrorSemaphoreOverflow);
    // Far below 0 the count stops at the lowest 32-bit value instead of wrapping round.
    EXPECT_EQ(call("sceKernelSignalSema", {sema, 0x80000000}), 0u);
    // The first of the two signals takes 2 down to -2147483646, which still fits. This one would
    // pass below the 32-bit range, so it is the one that meets the limit.
    EXPECT_EQ(call("sceKernelSignalSema", {sema, 0x80000000}), 0u);
    EXPECT_EQ(count(), INT32_MIN);
    EXPECT_EQ(call("sceKernelSignalSema", {sema, 0x7FFFFFFF}), 0u);
    // -2147483648 + 2147483647 = -1, which shows that the count goes on from the limit in the
    // ordinary way.
    EXPECT_EQ(count(), -1);
}

// What the error table cannot show: a free block is the lowest, a freed block is free again,
// status records, and the results that are no errors.
TEST_F(SyncFunctions, ImmediatePathsAndRecords) {
    // The count of 1 covers the request and nobody is queued, so the call returns at once and
    // needs no guest thread.
    EXPECT_EQ(call("sceKernelWaitSema", {sema, 1, 0}), 0u);
    EXPECT_EQ(k.find<Semaphore>(sema)->count, 0);
    EXPECT_EQ(call("sceKernelSignalSema", {sema, 2}), 0u);
    write32(kRecord, 0);
    EXPECT_EQ(call("sceKernelReferSemaStatus", {sema, kRecord}), 0u);
    // The first word is the record's own size.
    EXPECT_EQ(read32(kRecord), 56u);
    EXPECT_EQ(read_guest_string(kRecord + 4, 31), "object");
    EXPECT_EQ(read32(kRecord + 40), 1u);
    EXPECT_EQ(read32(kRecord + 44), 2u);
    EXPECT_EQ(read32(kRecord + 48), 2u);
    EXPECT_EQ(read32(kRecord + 52), 0u);
    // A record address of 0 is accepted: the id is still checked, but nothing is written.
    EXPECT_EQ(call("sceKernelReferSemaStatus", {sema, 0}), 0u);

    // The argument names the bits to keep, so 0 takes the pattern from 1 to 0.
    EXPECT_EQ(call("sceKernelClearEventFlag", {flag, 0}), 0u);
    EXPECT_EQ(k.find<EventFlag>(flag)->pattern, 0u);

    std::vector<uint32_t> blocks;
    for (int i = 0; i < 4; ++i) {
        // Cleared before each call, so an address left by the previous allocation cannot pass for
        // a new one.
        write32(kRecord, 0);
        EXPECT_EQ(call("sceKernelAllocateFpl", {pool, kRecord, 0}), 0u);
        blocks.push_back(read32(kRecord));
    }
    EXPECT_EQ(blocks,
              (std::vector<uint32_t>{pool_base, pool_base + 16, pool_base + 32, pool_base + 48}));
    // The block at 32 is freed before the one at 16, and the next allocation must still return 16,
    // so blocks are not reused in the order they were freed.
    EXPECT_EQ(call("sceKernelFreeFpl", {pool, pool_base + 32}), 0u);
    EXPECT_EQ(call("sceKernelFreeFpl", {pool, pool_base + 16}), 0u);
    EXPECT_EQ(call("sceKernelAllocateFpl", {pool, kRecord, 0}), 0u);
    EXPECT_EQ(read32(kRecord), pool_base + 16);

    // The pool's memory block goes with the pool.
    const uint32_t free_before = k.max_free_block();
    // Three of the four blocks are still allocated at this point, and the deletion succeeds all
    // the same.
    EXPECT_EQ(call("sceKernelDeleteFpl", {pool}), 0u);
    EXPECT_EQ(k.find<MemBlock>(pool_memory), nullptr);
    // Not a strict comparison, because the freed memory need not border the largest free range and
    // may leave its size unchanged.
    EXPECT_GE(k.max_free_block(), free_before);
}

TEST_F(SyncFunctions, DeletingAPoolLeavesANewBlockInItsFreedMemoryAlone) {
    // The memory is taken from under the pool, which still holds its old block id and base
    // address.
    EXPECT_EQ(call("sceKernelFreePartitionMemory", {pool_memory}), 0u);
    put_text(kText + 0x400, "mine");
    // A request of 256 bytes fits the gap just opened and gets the same address under a new id. A
    // deletion that freed by address would now release this block.
    const uint32_t mine = call("sceKernelAllocPartitionMemory", {2, kText + 0x400, 0, 256, 0});
    ASSERT_NE(k.find<MemBlock>(mine), nullptr);
    ASSERT_EQ(k.find<MemBlock>(mine)->address, pool_base);
    const std::vector<FreeRange> free_before = k.free_list();

    EXPECT_EQ(call("sceKernelDeleteFpl", {pool}), 0u);
    EXPECT_EQ(k.find<Fpl>(pool), nullptr);
    EXPECT_EQ(call("sceKernelGetBlockHeadAddr", {mine}), pool_base);
    // Comparing the whole list also catches a range that was returned twice.
    EXPECT_EQ(k.free_list(), free_before);
}

TEST_F(SyncFunctions, PoolMemoryIsNamedAndPlaced) {
    const MemBlock* low = k.find<MemBlock>(pool_memory);
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low->name, "fpl:object");
    // Four blocks of 16 bytes need 64, which is rounded up to the 256-byte unit of memory blocks.
    EXPECT_EQ(low->size, 256u);
    // A size of 30 rounds up to 32, and three such blocks take 96 bytes, so the pool again
    // occupies one 256-byte unit. Taken from the high end, that unit finishes exactly at the end
    // of user memory.
    const uint32_t high = call("sceKernelCreateFpl", {kText, 2, kFplFromHighEnd, 30, 3, 0});
    const Fpl* pool_high = k.find<Fpl>(high);
    ASSERT_NE(pool_high, nullptr);
    EXPECT_EQ(pool_high->block_size, 32u);
    EXPECT_EQ(pool_high->base + 256, kUserMemoryEnd);
}

TEST_F(SyncFunctions, PriorityMailboxKeepsArrivalOrderAmongEquals) {
    const uint32_t box = call("sceKernelCreateMbx", {kText, kMailboxPriorityOrder, 0});
    // Priorities 1, 3, 3, then a 3 and a 2.
    const uint32_t messages[] = {kText + 0x200, kText + 0x210, kText + 0x220, kText + 0x230,
                                 kText + 0x240};
    const uint8_t priorities[] = {1, 3, 3, 3, 2};
    for (int i = 0; i < 5; ++i) {
        // The priority is the byte at offset 4 of the message header in guest memory, and a lower
        // number is delivered first.
        write8(messages[i] + 4, priorities[i]);
        EXPECT_EQ(call("sceKernelSendMbx", {box, messages[i]}), 0u);
    }
    std::vector<uint32_t> order;
    while (call("sceKernelPollMbx", {box, kRecord}) == 0) order.push_back(read32(kRecord));
    // The message of priority 2 was sent last but overtakes all three of priority 3, which keep
    // the order in which they were sent. The polling loop ends when the empty mailbox returns an
    // error.
    EXPECT_EQ(order, (std::vector<uint32_t>{messages[0], messages[4], messages[1], messages[2],
                                            messages[3]}));
}

TEST_F(SyncFunctions, CallbacksAreRecords) {
    const Callback* record = k.find<Callback>(callback);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->entry, kCodeless);
    // No guest thread was running when the callback was made, so its owner is 0.
    EXPECT_EQ(record->owner, 0u);
    put_text(kText + 0x300, std::string(40, 'c'));
    const uint32_t long_name = call("sceKernelCreateCallback", {kText + 0x300, kCodeless, 9});
    // The 40-character name is cut to 31 characters.
    EXPECT_EQ(k.find<Callback>(long_name)->name, std::string(31, 'c'));
    EXPECT_EQ(k.find<Callback>(long_name)->argument, 9u);
    EXPECT_EQ(call("sceKernelDeleteCallback", {callback}), 0u);
    EXPECT_EQ(call("sceKernelDeleteCallback", {callback}), kErrorUnknownCallback);
}

TEST_F(SyncFunctions, InterruptFlagAndHandlerTable) {
    // The call returns the earlier state, 1 for enabled, and the nested call returns 0. Handing
    // that 0 back to the resume call keeps interrupts off, so an inner pair does not end the outer
    // one early; 5 then shows that a value other than 1 enables them too.
    EXPECT_EQ(call("sceKernelCpuSuspendIntr", {}), 1u);
    EXPECT_EQ(call("sceKernelCpuSuspendIntr", {}), 0u);
    EXPECT_EQ(call("sceKernelCpuResumeIntr", {0}), 0u);
    EXPECT_FALSE(k.interrupts_enabled);
    EXPECT_EQ(call("sceKernelCpuResumeIntr", {5}), 0u);
    EXPECT_TRUE(k.interrupts_enabled);

    EXPECT_EQ(call("sceKernelRegisterSubIntrHandler", {31, 0, 0x100, 1}), 0u);
    // Sub 5 is registered before sub 1, yet the table below must list 1 first.
    EXPECT_EQ(call("sceKernelRegisterSubIntrHandler", {30, 5, 0x200, 2}), 0u);
    EXPECT_EQ(call("sceKernelRegisterSubIntrHandler", {30, 1, 0x300, 3}), 0u);
    EXPECT_EQ(call("sceKernelEnableSubIntr", {30, 5}), 0u);
    EXPECT_EQ(call("sceKernelRegisterSubIntrHandler", {30, 5, 0x400, 4}), 0u);
    EXPECT_EQ(call("sceKernelEnableSubIntr", {30, 1}), 0u);
    // Sub 9 was never registered: enabling it reports success but must not create an entry, and
    // releasing 31/0 twice is likewise accepted. That leaves the two entries counted below.
    EXPECT_EQ(call("sceKernelEnableSubIntr", {30, 9}), 0u);
    EXPECT_EQ(call("sceKernelReleaseSubIntrHandler", {31, 0}), 0u);
    EXPECT_EQ(call("sceKernelReleaseSubIntrHandler", {31, 0}), 0u);
    const std::vector<SubInterruptHandler> table = sub_interrupt_handlers();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].sub, 1u);
    EXPECT_EQ(table[0].handler, 0x300u);
    EXPECT_TRUE(table[0].enabled);
    // Registered again: the new handler, disabled until enabled again.
    EXPECT_EQ(table[1].sub, 5u);
    EXPECT_EQ(table[1].handler, 0x400u);
    EXPECT_EQ(table[1].argument, 4u);
    EXPECT_FALSE(table[1].enabled);
}

// Bad pointers: an access outside guest memory is the fatal guest fault. The flag's pattern
// holds for the wait, the full mailbox orders by priority and holds a message, the pool has
// free blocks.
struct PointerCase {
    // The last member is the address as the fatal message prints it. It can be the start of the
    // access or the first byte outside memory: a status record at 0x0BFFFFF0 begins in main memory
    // and is reported at 0x0C000000.
    const char* function;
    std::array<uint32_t, 6> args;
    const char* fault;
};

const PointerCase kPointerCases[] = {
    {"sceKernelCreateSema", {1, 0, 0, 1, 0, 0}, "0x00000001"},
    // A name pointer of 0 is an error code (the table above); any other bad one is fatal.
    {"sceKernelCreateEventFlag", {4, 0, 0, 0, 0, 0}, "0x00000004"},
    {"sceKernelCreateThread", {0x0BFFFFFE, 0x08B00000, 0x20, 0x1000, 0, 0}, "0x0C000000"},
    {"sceKernelAllocPartitionMemory", {2, 0x10, 0, 0x100, 0, 0}, "0x00000010"},
    {"sceKernelCreateMbx", {0x0BFFFFFE, 0, 0, 0, 0, 0}, "0x0C000000"},
    {"sceKernelCreateFpl", {0x04200000, 2, 0, 16, 1, 0}, "0x04200000"},
    {"sceKernelCreateCallback", {0x00014000, 0, 0, 0, 0, 0}, "0x00014000"},
    {"sceKernelReferSemaStatus", {kSema, 0x0BFFFFF0}, "0x0C000000"},
    {"sceKernelReferEventFlagStatus", {kFlag, 0x00013FF0}, "0x00014000"},
    {"sceKernelWaitEventFlag", {kFlag, 1, 1, 0x041FFFFE, 0}, "0x041FFFFE"},
    {"sceKernelPollMbx", {kFullMailbox, 0}, "0x00000000"},
    {"sceKernelSendMbx", {kFullMailbox, 0x0BFFFFFC}, "0x0C000000"},
    {"sceKernelAllocateFpl", {kPool, 0x1}, "0x00000001"},
};

using SyncFunctionsDeathTest = SyncFunctions;

TEST_F(SyncFunctionsDeathTest, BadPointersAreTheFatalGuestFault) {
    // A name that runs into the end of main memory.
    write8(0x0BFFFFFE, 'x');
    // With both of the last bytes nonzero, the name has no terminator inside memory, so the read
    // reaches 0x0C000000.
    write8(0x0BFFFFFF, 'x');
    for (const PointerCase& c : kPointerCases) {
        SCOPED_TRACE(c.function);
        CpuContext context;
        for (int i = 0; i < 6; ++i) context.gpr[reg::a0 + i] = resolve(c.args[i]);
        // The call dies in a child process, so this process keeps its kernel and fixture intact
        // for the next row.
        EXPECT_DEATH(call_hle(context, nid_of(c.function)),
                     std::string("invalid guest address ") + c.fault);
    }
}

TEST_F(SyncFunctionsDeathTest, WaitingOutsideAThreadIsFatal) {
    // The request for 2 is within the maximum but above the count of 1, so it passes the argument
    // checks and gets as far as blocking.
    EXPECT_DEATH(call("sceKernelWaitSema", {sema, 2, 0}),
                 "\\[kernel\\] fatal: blocking call outside a thread \\(callback or interrupt "
                 "handler\\)");
    EXPECT_DEATH(call("sceKernelWaitEventFlag", {flag, 2, 0, 0, 0}),
                 "blocking call outside a thread");
    // Uses up all four blocks, so that the fifth request has to wait.
    for (int i = 0; i < 4; ++i) call("sceKernelAllocateFpl", {pool, kRecord, 0});
    EXPECT_DEATH(call("sceKernelAllocateFpl", {pool, kRecord, 0}),
                 "blocking call outside a thread");
}

// A wait checks the pointers it will be answered through before it queues, in the waiting
// thread: a bad one is that thread's fault, not a fault of whichever thread wakes it later.
struct WaitPointerCase {
    // The object goes in a0 and is translated from its placeholder when the code is assembled; the
    // other values fill the registers after it.
    const char* function;
    uint32_t object;
    std::array<uint32_t, 4> more;  // a1, a2, a3, t0
    const char* fault;
};

// Each row must reach the point of waiting: the pool is drained by the test, bit 1 of the flag is
// clear, and the semaphore has 1 where 2 are asked for.
const WaitPointerCase kWaitPointerCases[] = {
    {"sceKernelAllocateFpl", kPool, {0x1, 0, 0, 0}, "0x00000001"},
    {"sceKernelWaitEventFlag", kFlag, {0x2, 0, 0x0BFFFFFE, 0}, "0x0C000000"},
    {"sceKernelWaitSema", kSema, {2, 0x04200000, 0, 0}, "0x04200000"},
};

TEST_F(SyncFunctionsDeathTest, WaitsCheckTheirPointersInTheWaitingThread) {
    for (int i = 0; i < 4; ++i) call("sceKernelAllocateFpl", {pool, kRecord, 0});
    for (const WaitPointerCase& c : kWaitPointerCases) {
        SCOPED_TRACE(c.function);
        // The call is made from guest code here, because a wait needs a current thread; the direct
        // calls used elsewhere in the fixture have none.
        test_code::Assembler code;
        const uint32_t stub = code.stub(c.function);
        const uint32_t entry = code.begin_function();
        const as::Reg registers[] = {as::a1, as::a2, as::a3, as::t0};
        for (int i = 0; i < 4; ++i) code.load_immediate(registers[i], c.more[i]);
        code.call(stub, resolve(c.object));
        code.end_function(0);
        ASSERT_TRUE(code.load());
        Thread* thread = k.create_thread("waiter", entry, 0x20, 0x1000, 0, 0);
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(k.start_thread(*thread, 0, 0), 0u);
        // Nothing in this slice would satisfy the wait, so the fault can only come from the
        // waiting thread's own call and not from a later wake.
        EXPECT_DEATH(k.run_slice(kVblankPeriodUs), std::string("invalid guest address ") + c.fault);
        // The slice ran only in the child process, so in this one the thread is still waiting to
        // start. It is ended here so that it cannot run in the next row's slice.
        k.terminate(*thread, true);
    }
}

// Threads queued on each kind of object: the thread dump names the object, and a deletion from
// outside any thread wakes its waiter with 0x800201B5.
TEST_F(SyncFunctions, WaitersShowInTheDumpAndWakeOnDelete) {
    for (int i = 0; i < 4; ++i) call("sceKernelAllocateFpl", {pool, kRecord, 0});
    struct Wait {
        const char* function;
        uint32_t object;
        std::array<uint32_t, 4> more;  // a1, a2, a3, t0
        const char* reason;
        const char* deleter;
    };
    // None of the requests can be met: 2 from a count of 1, a bit that is not set, and a block
    // from the drained pool. The timeout pointers are 0, so only the deletion ends each wait.
    const Wait waits[] = {
        {"sceKernelWaitSema", sema, {2, 0, 0, 0}, "semaphore", "sceKernelDeleteSema"},
        {"sceKernelWaitEventFlag", flag, {2, 0, kRecord, 0}, "event flag",
         "sceKernelDeleteEventFlag"},
        {"sceKernelAllocateFpl", pool, {kRecord, 0, 0, 0}, "memory pool", "sceKernelDeleteFpl"},
    };
    test_code::Assembler code;
    std::vector<uint32_t> entries;
    for (const Wait& w : waits) {
        const uint32_t stub = code.stub(w.function);
        // Entry addresses are collected first and the threads created later, since the code for
        // all three functions is loaded in one go after the loop.
        entries.push_back(code.begin_function());
        const as::Reg registers[] = {as::a1, as::a2, as::a3, as::t0};
        for (int i = 0; i < 4; ++i) code.load_immediate(registers[i], w.more[i]);
        code.call(stub, w.object);
        code.end_function(0);
    }
    ASSERT_TRUE(code.load());
    std::vector<Thread*> threads;
    for (uint32_t entry : entries) {
        threads.push_back(k.create_thread("waiter", entry, 0x20, 0x1000, 0, 0));
        ASSERT_EQ(k.start_thread(*threads.back(), 0, 0), 0u);
    }
    // One short slice lets all three threads run up to their waits before the dump is taken.
    k.run_slice(100);
    const std::string dump = k.thread_dump();
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(waits[i].function);
        char line[96];
        std::snprintf(line, sizeof line, "waiting  for %s 0x%04X 'object'", waits[i].reason,
                      waits[i].object);
        EXPECT_NE(dump.find(line), std::string::npos) << dump;
        EXPECT_EQ(call(waits[i].deleter, {waits[i].object}), 0u);
        // The deletion comes from outside the guest, so the woken thread does not run yet. It
        // stays ready, with its result already in the saved v0 for when it resumes.
        EXPECT_EQ(threads[i]->state, ThreadState::Ready);
        EXPECT_EQ(threads[i]->context.gpr[reg::v0], kErrorWaitDeleted);
    }
}

// Calls into hand-assembled guest functions.
class GuestCalls : public testing::Test {
protected:
    void SetUp() override {
        install_hooks(nullptr, nullptr);
        // Each jump to ra is followed by a nop for its delay slot. The order and length of the
        // three functions fix the entry addresses defined below, so they must change together.
        test_support::load_code({
            as::addu(as::v0, as::a0, as::a1), as::addu(as::v0, as::v0, as::a2), as::jr(as::ra),
            as::nop,                                       // kSum
            as::move(as::v0, as::sp), as::jr(as::ra), as::nop,  // kStack
            as::move(as::v0, reg::gp), as::jr(as::ra), as::nop,  // kGlobal
        });
    }
    static constexpr uint32_t kSum = test_support::kCode;
    // The sum takes four instructions of 4 bytes, hence 16; the stack function takes three, hence
    // 12 for the next entry.
    static constexpr uint32_t kStack = kSum + 16;
    static constexpr uint32_t kGlobal = kStack + 12;
    Kernel k;
};

TEST_F(GuestCalls, ResultStacksAndGlobalPointer) {
    EXPECT_EQ(call_guest(kSum, 1, 20, 300), 321u);
    // Read only after the first call, which is what reserves the area.
    const uint32_t base = k.interrupt_stack_base;
    EXPECT_EQ(base + kInterruptStacksSize, kUserMemoryEnd);
    // At depth 0 the stack pointer starts 64 bytes below the top of the area.
    EXPECT_EQ(call_guest(kStack, 0, 0, 0), base + 0x40000 - 64);
    for (uint32_t depth = 1; depth < 4; ++depth) {
        k.callback_depth = depth;
        // Each level has its own 0x10000 bytes, deeper ones lower down: depth 1 starts at 0x2FFC0
        // above the base and depth 3 at 0xFFC0. Separate stacks keep a nested callback from
        // overwriting the frames of the one it interrupts.
        EXPECT_EQ(call_guest(kStack, 0, 0, 0), base + 0x40000 - 64 - depth * 0x10000);
        // The call changes the depth while it runs and must put back the value it found.
        EXPECT_EQ(k.callback_depth, depth);
    }
    k.callback_depth = 0;
    k.callback_gp = 0x08812340;
    // The guest function returns its gp, which shows that the kernel's callback value is loaded
    // for the call.
    EXPECT_EQ(call_guest(kGlobal, 0, 0, 0), 0x08812340u);
    int areas = 0;
    for (const auto& [id, object] : k.objects()) areas += object->name == "interrupt stacks";
    EXPECT_EQ(areas, 1);
    EXPECT_EQ(k.interrupt_stack_base, base);
}

TEST_F(GuestCalls, UnknownFunctionRunsNothing) {
    testing::internal::CaptureStderr();
    // Two bytes past the entry falls inside an instruction, and the second address has no code at
    // all. Both calls return 0.
    EXPECT_EQ(call_guest(kSum + 2, 1, 2, 3), 0u);
    EXPECT_EQ(call_guest(0x08B00000, 1, 2, 3), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[kernel] guest callback 0x08804002 is not a known function\n"
              "[kernel] guest callback 0x08B00000 is not a known function\n");
    // The function is looked up before the stacks are reserved, so a bad address costs no guest
    // memory.
    EXPECT_EQ(k.interrupt_stack_base, 0u);
}

TEST_F(GuestCalls, NoRoomForTheStacksRefusesUntilThereIs) {
    // Takes all but 0x3FF00 bytes of the largest free range, which is 256 bytes short of the
    // 0x40000 that four stacks need.
    MemBlock* hog = k.alloc_block(k.max_free_block() - 0x3FF00, true, "hog", std::nullopt, 256);
    ASSERT_NE(hog, nullptr);
    ASSERT_LT(k.max_free_block(), kInterruptStacksSize);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call_guest(kSum, 1, 2, 3), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("guest callback 0x08804000 not run"),
              std::string::npos);
    EXPECT_EQ(k.interrupt_stack_base, 0u);
    k.free_block(hog->address);
    // The earlier refusal is not remembered: once the memory is back, the same call reserves the
    // stacks and returns 1 + 2 + 3.
    EXPECT_EQ(call_guest(kSum, 1, 2, 3), 6u);
    EXPECT_NE(k.interrupt_stack_base, 0u);
}

using GuestCallsDeathTest = GuestCalls;

TEST_F(GuestCallsDeathTest, FifthNestingIsFatal) {
    // Setting the depth directly stands for four calls already in progress. Depths 0 to 3 have a
    // stack, so a call at depth 4 has none left.
    k.callback_depth = 4;
    EXPECT_DEATH(call_guest(kSum, 0, 0, 0),
                 "\\[kernel\\] fatal: guest callbacks nested too deeply");
}

// The dispatch hooked into the vertical blank runs enabled handlers of interrupt 30 with
// (sub, argument); interrupts off, it runs none.
TEST_F(GuestCalls, VblankTickRunsTheEnabledHandlers) {
    // The handler adds its sub number to the word at its argument.
    test_support::load_code({
        as::lw(as::t0, 0, as::a1), as::addu(as::t0, as::t0, as::a0), as::sw(as::t0, 0, as::a1),
        as::jr(as::ra), as::nop,
    });
    // The shared setup installs only the hooks, so the interrupt functions called below have to be
    // registered here.
    register_threadman();
    constexpr uint32_t kCounters = 0x08A00000;
    for (uint32_t i = 0; i < 4; ++i) write32(kCounters + 4 * i, 0);
    // Only this handler should run. Sub 3 is never enabled, sub 4 belongs to interrupt 31, and sub
    // 5 is enabled but has a handler address of 0.
    call("sceKernelRegisterSubIntrHandler", {30, 2, kSum, kCounters});
    call("sceKernelRegisterSubIntrHandler", {30, 3, kSum, kCounters + 4});
    call("sceKernelRegisterSubIntrHandler", {31, 4, kSum, kCounters + 8});
    call("sceKernelRegisterSubIntrHandler", {30, 5, 0, kCounters + 12});
    call("sceKernelEnableSubIntr", {30, 2});
    call("sceKernelEnableSubIntr", {31, 4});
    call("sceKernelEnableSubIntr", {30, 5});
    EXPECT_EQ(k.run_slice(kVblankPeriodUs), SliceResult::SliceDone);
    EXPECT_EQ(k.vblank_count(), 1u);
    // The handler adds its sub number once for each run, so 2 means exactly one call.
    EXPECT_EQ(read32(kCounters), 2u);
    EXPECT_EQ(read32(kCounters + 4), 0u);
    EXPECT_EQ(read32(kCounters + 8), 0u);
    call("sceKernelCpuSuspendIntr", {});
    k.run_slice(kVblankPeriodUs);
    EXPECT_EQ(read32(kCounters), 2u);
    call("sceKernelCpuResumeIntr", {1});
    k.run_slice(kVblankPeriodUs);
    // The count goes from 2 to 4 and not to 6, so the blank that passed with interrupts off is not
    // made up for later.
    EXPECT_EQ(read32(kCounters), 4u);
    // Blanks are counted even while interrupts are off; only the handlers are held back.
    EXPECT_EQ(k.vblank_count(), 3u);
}

}  // namespace
}  // namespace psp::hle

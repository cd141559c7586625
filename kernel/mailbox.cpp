// sceKernel*Mbx.

#include "kernel/mailbox.h"

#include <algorithm>
#include <memory>

#include "cpu/guest_memory.h"
#include "kernel/guest_access.h"
#include "kernel/errors.h"
#include "kernel/hle_table.h"
#include "kernel/kernel.h"
#include "kernel/waiters.h"

namespace psp::hle {
namespace {

Mailbox* find_mailbox(uint32_t id) { return kernel().find<Mailbox>(id); }

// Read from guest memory each time it is needed, so a game that changes the byte of a queued
// message affects where later messages go but does not move the queued one.
uint8_t message_priority(uint32_t message) {
    const uint32_t at = message + kMessagePriorityOffset;
    check_guest_range(at, 1);
    return read8(at);
}

void sceKernelCreateMbx(CpuContext& c) {
    // A null name is refused before anything is allocated.
    if (arg(c, 0) == 0) return result(c, kErrorNoName);
    auto mailbox = std::make_unique<Mailbox>();
    mailbox->name = read_object_name(arg(c, 0));
    mailbox->attributes = arg(c, 1);
    result(c, kernel().add_object(std::move(mailbox)).id);
}

void sceKernelDeleteMbx(CpuContext& c) {
    Mailbox* mailbox = find_mailbox(arg(c, 0));
    if (!mailbox) return result(c, kErrorUnknownMailbox);
    // Queued addresses go with the mailbox, while the messages themselves stay untouched in the
    // game's memory.
    kernel().remove_object(mailbox->id);
    result(c, 0);
}

void sceKernelSendMbx(CpuContext& c) {
    Mailbox* mailbox = find_mailbox(arg(c, 0));
    if (!mailbox) return result(c, kErrorUnknownMailbox);
    const uint32_t message = arg(c, 1);
    if (mailbox->attributes & kMailboxPriorityOrder) {
        // After every queued message of equal or more urgent priority.
        const uint8_t priority = message_priority(message);
        // The strict comparison keeps equal priorities in order of arrival: with 10, 20 and 30
        // queued, a new 20 goes in just before the 30. If nothing is less urgent, the search gives
        // the end and the message goes last.
        const auto later = std::find_if(
            mailbox->messages.begin(), mailbox->messages.end(),
            [priority](uint32_t queued) { return message_priority(queued) > priority; });
        mailbox->messages.insert(later, message);
    } else {
        mailbox->messages.push_back(message);
    }
    result(c, 0);
}

void sceKernelPollMbx(CpuContext& c) {
    Mailbox* mailbox = find_mailbox(arg(c, 0));
    if (!mailbox) return result(c, kErrorUnknownMailbox);
    if (mailbox->messages.empty()) return result(c, kErrorMailboxEmpty);
    // Stored before the message leaves the queue, which a bad pointer then never does.
    checked_write32(arg(c, 1), mailbox->messages.front());
    mailbox->messages.pop_front();
    result(c, 0);
}

constexpr HleFunction kMailboxFunctions[] = {
    {"sceKernelCreateMbx", sceKernelCreateMbx},
    {"sceKernelDeleteMbx", sceKernelDeleteMbx},
    {"sceKernelSendMbx", sceKernelSendMbx},
    {"sceKernelPollMbx", sceKernelPollMbx},
};

}  // namespace

// Makes the four functions known by name to the HLE table.
void register_mailbox_functions() { register_table(kMailboxFunctions); }

}  // namespace psp::hle

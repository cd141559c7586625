#pragma once
// Mailboxes: queues of message addresses. The messages are the game's memory; the mailbox keeps
// their addresses and never writes into them. Nothing waits on a mailbox (there is no blocking
// receive), so it has no waiter queue.

#include <cstdint>
#include <deque>

#include "kernel/object.h"

namespace psp::hle {

struct Mailbox final : Object {
    uint32_t attributes = 0;
    std::deque<uint32_t> messages;
};

// Messages are kept in the order of their priority byte (offset 4, lower first).
inline constexpr uint32_t kMailboxPriorityOrder = 0x400;
inline constexpr uint32_t kMessagePriorityOffset = 4;

void register_mailbox_functions();

}  // namespace psp::hle

#include "diag/crash_handler.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "cpu/cpu_context.h"
#include "cpu/guest_memory.h"
#include "cpu/interpreter.h"
#include "diag/call_history.h"

namespace psp {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Everything the handlers touch exists before they can run; they format into static buffers
// and write with write(2) so that a fault inside malloc or stdio does not take them down.
std::function<void()> crash_callback;
std::atomic<bool> crashing{false};
alignas(16) char signal_stack[256 * 1024];
char text[16 * 1024];

void write_all(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(STDERR_FILENO, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void write_text(const char* s) { write_all(s, std::strlen(s)); }

// What the program printed before the failure comes first; a stream locked by the failing thread
// is left alone rather than waited for.
void flush_stream(FILE* stream) {
    if (ftrylockfile(stream) == 0) {
        std::fflush(stream);
        funlockfile(stream);
    }
}

void write_history() {
    write_all(text, call_history().format(text, sizeof text));
}

void run_callback() {
    if (crash_callback) {
        crash_callback();
    }
}

[[noreturn]] void stop_after_reason() {
    write_text("[crash] the program stopped itself, see the line above\n");
    write_history();
    run_callback();
    _exit(3);
}

void on_abort(int) {
    if (crashing.exchange(true)) {
        _exit(3);  // failed again while reporting: end without the message
    }
    flush_stream(stdout);
    flush_stream(stderr);
    stop_after_reason();
}

const char* signal_name(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        default: return "?";
    }
}

void raise_with_default_action(int signal) {
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    // The signal stays blocked until the handler returns, then ends the process.
    raise(signal);
}

void report_host_fault(int signal, const void* address) {
    int n = std::snprintf(text, sizeof text, "[crash] signal %d (%s) at %p\n", signal,
                          signal_name(signal), address);
    write_all(text, static_cast<size_t>(n > 0 ? n : 0));
    const CpuContext* context = active_context();
    if (context && is_runnable(context->pc)) {
        n = std::snprintf(text, sizeof text,
                          "interpreted game code near 0x%08" PRIX32 ", called from 0x%08" PRIX32
                          "\n",
                          context->pc, context->gpr[reg::ra]);
        write_all(text, static_cast<size_t>(n > 0 ? n : 0));
    }
    write_history();
}

void on_fault(int signal, siginfo_t* info, void*) {
    if (crashing.exchange(true)) {
        raise_with_default_action(signal);
        return;
    }
    flush_stream(stdout);
    flush_stream(stderr);
    // Only faults the processor raised carry an address; a signal sent with kill has none.
    const void* address = info->si_code > 0 ? info->si_addr : nullptr;
    const std::optional<uint32_t> guest =
        signal == SIGSEGV || signal == SIGBUS ? guest_offset_of(address) : std::nullopt;
    if (guest) {
        const int n = format_guest_fault(text, sizeof text, *guest);
        write_all(text, static_cast<size_t>(n > 0 ? n : 0));
        stop_after_reason();
    }
    report_host_fault(signal, address);
    run_callback();
    raise_with_default_action(signal);
}

void install(int signal, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction action{};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void on_abort_info(int signal, siginfo_t*, void*) { on_abort(signal); }

}  // namespace

void install_crash_handler(std::function<void()> callback) {
    crash_callback = std::move(callback);
    // A fault from an overflowing stack still needs a stack to be reported on.
    stack_t stack{};
    stack.ss_sp = signal_stack;
    stack.ss_size = sizeof signal_stack;
    sigaltstack(&stack, nullptr);
    (void)call_history();  // constructed now, not first inside a handler
    install(SIGABRT, on_abort_info);
    for (int signal : kFaultSignals) {
        install(signal, on_fault);
    }
}

}  // namespace psp

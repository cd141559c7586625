#pragma once
// Cooperative host contexts for guest threads: each fiber has its own 8 MiB stack above a guard
// page, and a switch keeps the floating-point control state of each side.

#include <cstddef>
#include <memory>
#include <string>

namespace psp {

class Fiber {
  public:
    using Body = void (*)(void* parameter);

    // Enough for the interpreter, nested guest calls and the host code of the HLE functions.
    static constexpr size_t kStackSize = 8u << 20;

    // A new fiber that runs body(parameter) when first switched to. The body must never return
    // (it ends by switching away for good). Null with the failing call's text in `error`.
    static std::unique_ptr<Fiber> create(Body body, void* parameter, std::string& error);

    // The fiber standing for the calling host thread's own stack, made on first use.
    static Fiber& thread_fiber();
    // The fiber running now on this host thread.
    static Fiber& running();

    // Suspends the running fiber and continues this one where it last stopped.
    void switch_to();

    // Frees the stack; a suspended fiber is never continued again (its frames are not unwound).
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    struct State;

  private:
    friend struct FiberEntry;
    Fiber() = default;
    std::unique_ptr<State> state_;
};

}  // namespace psp

// Large stacks and the sampler thread on Windows. The large stack is a fiber on the
// calling thread, not a new thread: SDL's video wants the main thread.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>

#include "platform/windows/win_services.h"

namespace plat {
namespace {

// A thread that is not a fiber has this value (the TIB version) where a fiber's data goes.
void* const kNotAFiber = reinterpret_cast<void*>(uintptr_t{0x1E00});

// The thread's fiber data. GCC 12 misreads mingw's inline TEB access as an
// out-of-bounds read, hence the local silence.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
void* current_fiber_data() { return GetCurrentFiber(); }
#pragma GCC diagnostic pop

struct FiberRun {
    void (*fn)();
    void* caller;
};

void CALLBACK fiber_body(void* parameter) {
    FiberRun* run = static_cast<FiberRun*>(parameter);
    run->fn();
    // A fiber must never return: that would end the thread.
    SwitchToFiber(run->caller);
}

class WinExecution final : public Execution {
public:
    bool run_on_large_stack(uint64_t stack_reserve_bytes, void (*fn)()) override {
        void* current = current_fiber_data();
        const bool convert = current == nullptr || current == kNotAFiber;
        if (convert) {
            current = ConvertThreadToFiber(nullptr);
            if (!current) return false;
        }
        FiberRun run{fn, current};
        void* fiber = CreateFiberEx(0, static_cast<SIZE_T>(stack_reserve_bytes), FIBER_FLAG_FLOAT_SWITCH,
                                    fiber_body, &run);
        if (!fiber) {
            if (convert) ConvertFiberToThread();
            return false;
        }
        SwitchToFiber(fiber);
        DeleteFiber(fiber);
        if (convert) ConvertFiberToThread();
        return true;
    }

    bool start_sampler(uint32_t interval_us, void (*fn)()) override {
        try {
            std::thread([interval_us, fn] {
                for (;;) {
                    if (interval_us != 0) std::this_thread::sleep_for(std::chrono::microseconds(interval_us));
                    fn();
                }
            }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
};

WinExecution g_execution;

}  // namespace

Execution* windows::execution() { return &g_execution; }

}  // namespace plat

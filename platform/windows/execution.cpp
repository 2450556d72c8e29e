// Large stacks and the sampler thread on Windows. The large stack is a fiber on the
// calling thread, not a new thread: SDL's video wants the main thread.
#include <windows.h>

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

// Windows 10 1803 and later; older systems refuse the flag.
constexpr DWORD kHighResolutionTimer = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

// Waits of a fraction of a millisecond. Sleep and the standard sleeps round those down
// to no wait at all, which turns the sampler into a spinning thread; a high-resolution
// timer waits the interval itself, and without one a wait is one millisecond or more.
class IntervalWait {
public:
    explicit IntervalWait(uint32_t interval_us)
        : interval_us_(interval_us),
          timer_(CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS)) {}
    ~IntervalWait() {
        if (timer_) CloseHandle(timer_);
    }
    IntervalWait(const IntervalWait&) = delete;
    IntervalWait& operator=(const IntervalWait&) = delete;

    void once() {
        if (timer_) {
            LARGE_INTEGER due;
            due.QuadPart = -static_cast<LONGLONG>(interval_us_) * 10;  // relative, 100 ns units
            if (SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE) &&
                WaitForSingleObject(timer_, INFINITE) == WAIT_OBJECT_0)
                return;
        }
        Sleep(static_cast<DWORD>((uint64_t{interval_us_} + 999) / 1000));  // at least 1 ms
    }

private:
    uint32_t interval_us_;
    HANDLE timer_;
};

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
                IntervalWait wait(interval_us);
                for (;;) {
                    if (interval_us != 0) wait.once();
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

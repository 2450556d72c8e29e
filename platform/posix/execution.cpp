// Large stacks and the sampler thread on POSIX. The large stack is a context switch on
// the calling thread, not a new thread: SDL's video wants the main thread.
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>

#include "platform/posix/posix_services.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define SKARVEL_ASAN_FIBERS 1
#endif

namespace plat {
namespace {

// One run on a fresh stack: what to call and where to come back to.
struct StackRun {
    void (*fn)() = nullptr;
    ucontext_t caller{};
    ucontext_t callee{};
#if defined(SKARVEL_ASAN_FIBERS)
    const void* caller_stack_bottom = nullptr;
    size_t caller_stack_size = 0;
#endif
};

// makecontext passes only int arguments, so the run record travels through this slot,
// read once at the start of the new context.
thread_local StackRun* t_starting_run = nullptr;

void stack_entry() {
    StackRun* run = t_starting_run;
#if defined(SKARVEL_ASAN_FIBERS)
    __sanitizer_finish_switch_fiber(nullptr, &run->caller_stack_bottom, &run->caller_stack_size);
#endif
    run->fn();
#if defined(SKARVEL_ASAN_FIBERS)
    // This stack is finished for good, so it keeps no fake-stack record.
    __sanitizer_start_switch_fiber(nullptr, run->caller_stack_bottom, run->caller_stack_size);
#endif
    // Returning resumes run->caller through uc_link.
}

class PosixExecution final : public Execution {
public:
    bool run_on_large_stack(uint64_t stack_reserve_bytes, void (*fn)()) override {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t stack_size = (static_cast<size_t>(stack_reserve_bytes) + page - 1) & ~(page - 1);
        const size_t mapping_size = stack_size + page;
        void* mapping = mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (mapping == MAP_FAILED) return false;
        // The lowest page stays a guard, so an overflow faults instead of corrupting memory.
        mprotect(mapping, page, PROT_NONE);
        uint8_t* stack_bottom = static_cast<uint8_t*>(mapping) + page;

        StackRun run;
        run.fn = fn;
        bool ok = getcontext(&run.callee) == 0;
        if (ok) {
            run.callee.uc_stack.ss_sp = stack_bottom;
            run.callee.uc_stack.ss_size = stack_size;
            run.callee.uc_link = &run.caller;
            makecontext(&run.callee, stack_entry, 0);
            StackRun* outer = t_starting_run;
            t_starting_run = &run;
#if defined(SKARVEL_ASAN_FIBERS)
            void* fake_stack = nullptr;
            __sanitizer_start_switch_fiber(&fake_stack, stack_bottom, stack_size);
#endif
            ok = swapcontext(&run.caller, &run.callee) == 0;
#if defined(SKARVEL_ASAN_FIBERS)
            __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
            t_starting_run = outer;
        }
        munmap(mapping, mapping_size);
        return ok;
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

PosixExecution g_execution;

}  // namespace

Execution* posix::execution() { return &g_execution; }

}  // namespace plat

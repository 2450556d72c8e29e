// Large stacks on the calling thread and the sampler thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/plat.h"

namespace {

// Runs a function with a 16 MiB frame on a stack supplied by the host, and checks that it finishes
// on the calling thread and can switch to another large stack from inside. The callbacks take no
// arguments and return nothing, so their results travel through globals that the test reads after
// the call. The sampler test counts calls through an atomic, as they come while the test thread
// sleeps.
constexpr uint64_t kGameStack = 0x20000000;  // what the game runs on
constexpr size_t kBigFrame = 16u << 20;      // twice a usual thread stack

std::atomic<uint32_t> g_checksum{0};
std::thread::id g_stack_thread;
bool g_inner_ok = false;
bool g_inner_ran = false;

void use_big_frame() {
    // Volatile keeps the stores and loads, so the stack memory is really touched, once every 4096
    // bytes.
    volatile uint8_t big[kBigFrame];
    for (size_t i = 0; i < kBigFrame; i += 4096) big[i] = static_cast<uint8_t>(i >> 12);
    uint32_t sum = 0;
    for (size_t i = 0; i < kBigFrame; i += 4096) sum += big[i];
    g_checksum = sum;
    g_stack_thread = std::this_thread::get_id();
}

void inner() { g_inner_ran = true; }

void run_nested() {
    use_big_frame();
    // A second large stack from inside the first one (the thread is already switched).
    g_inner_ok = plat::host()->execution->run_on_large_stack(1u << 20, inner);
}

// The 4096 steps store their index cut to a byte, so 0 to 255 comes round 16 times: 16 * 32640 =
// 522240.
uint32_t expected_checksum() {
    uint32_t sum = 0;
    for (size_t i = 0; i < kBigFrame; i += 4096) sum += static_cast<uint8_t>(i >> 12);
    return sum;
}

TEST(Execution, LargeStackRunsOnCallingThreadAndNests) {
    plat::Execution* exec = plat::host()->execution;
    // The second round shows that a large stack can be entered again after the first was left.
    for (int round = 0; round < 2; ++round) {
        g_checksum = 0;
        g_inner_ok = g_inner_ran = false;
        ASSERT_TRUE(exec->run_on_large_stack(kGameStack, run_nested)) << "round " << round;
        EXPECT_EQ(g_checksum.load(), expected_checksum());
        EXPECT_EQ(g_stack_thread, std::this_thread::get_id());
        EXPECT_TRUE(g_inner_ok);
        EXPECT_TRUE(g_inner_ran);
    }
}

std::atomic<int> g_ticks{0};
void tick() { ++g_ticks; }

TEST(Execution, SamplerCallsItsFunctionRepeatedlyWaitingTheIntervalBetween) {
    constexpr int kIntervalUs = 200;
    ASSERT_TRUE(plat::host()->execution->start_sampler(kIntervalUs, tick));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_ticks.load() < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(g_ticks.load(), 10);

    // A wait that rounds down to nothing spins: thousands of calls per interval.
    const auto start = std::chrono::steady_clock::now();
    // The sampler is still running, so only the difference counts.
    const int before = g_ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int calls = g_ticks.load() - before;
    const auto elapsed_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    // 100 ms at 200 us is 500 calls; doubled plus 10, the limit is 1010. Using the measured time
    // lets the limit grow when the sleep overruns.
    EXPECT_LE(calls, 2 * elapsed_us / kIntervalUs + 10) << "in " << elapsed_us << " us";
}

}  // namespace

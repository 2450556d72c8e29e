// Host thunks, indirect calls, guest calls and the shim frame.
#include "runtime/dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "runtime/function_index.h"
#include "runtime/memory.h"
#include "tests/support/test_support.h"

namespace {

uint32_t guest32(uint32_t va) {
    uint32_t v;
    std::memcpy(&v, M + va, 4);
    return v;
}

// A guest function as a host thunk: `ret` after recording where it was entered.
uint32_t entered_esp = 0;
void record_and_return() {
    entered_esp = R.esp;
    R.eax = 0x1234;
    R.esp += 4;
}
// A stdcall function of two arguments.
void stdcall_two() {
    R.eax = guest32(R.esp + 4) - guest32(R.esp + 8);
    R.esp += 12;
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::guest_memory_once();
        R.esp = rt::kInitialEsp;
        // The first thunk of the process is always this one.
        if (!rt::thunk_name(rt::kThunkBase)) rt::register_thunk(&record_and_return, "first");
    }
};

TEST_F(Dispatch, FirstThunkRunsAtItsPseudoAddress) {
    R.esp -= 4;
    call_indirect(rt::kThunkBase);
    EXPECT_EQ(R.eax, 0x1234u);
    EXPECT_EQ(R.esp, rt::kInitialEsp);
    EXPECT_STREQ(rt::thunk_name(rt::kThunkBase), "first");
}

TEST_F(Dispatch, ThunkNamesOnlyForRegisteredAddresses) {
    const uint32_t va = rt::register_thunk(&record_and_return, "named");
    EXPECT_STREQ(rt::thunk_name(va), "named");
    EXPECT_EQ(rt::thunk_name(va + 8), nullptr);      // between two thunks
    EXPECT_EQ(rt::thunk_name(va + 0x10000), nullptr);  // beyond the last one
    EXPECT_EQ(rt::thunk_name(rt::kThunkLimit), nullptr);
}

TEST_F(Dispatch, GuestCallsLayOutTheirFrames) {
    const uint32_t va = rt::register_thunk(&record_and_return, "frame");
    // cdecl with no arguments: only the sentinel, and esp comes back where the call left it.
    rt::guest_call_cdecl(va, {});
    EXPECT_EQ(entered_esp, rt::kInitialEsp - 4);
    EXPECT_EQ(guest32(entered_esp), rt::kReturnSentinel);
    EXPECT_EQ(R.esp, rt::kInitialEsp);

    // stdcall {a, b}: b at esp+8, a at esp+4, the sentinel at esp.
    const uint32_t sub = rt::register_thunk(&stdcall_two, "sub");
    EXPECT_EQ(rt::guest_call_stdcall(sub, {10, 3}), 7u);
    EXPECT_EQ(guest32(rt::kInitialEsp - 4), 3u);
    EXPECT_EQ(guest32(rt::kInitialEsp - 8), 10u);
    EXPECT_EQ(guest32(rt::kInitialEsp - 12), rt::kReturnSentinel);
    EXPECT_EQ(R.esp, rt::kInitialEsp);

    R.ecx = 0;
    rt::guest_call_thiscall(va, 0xABCD, {});
    EXPECT_EQ(R.ecx, 0xABCDu);
}

TEST_F(Dispatch, TranslatedFunctionsComeFromTheModule) {
    EXPECT_NE(rt::find_function(0x00401000), nullptr);  // the test game's entry point
    EXPECT_EQ(rt::find_function(0x00401001), nullptr);
}

TEST(FunctionIndex, AnswersLikeALowerBoundSearch) {
    auto f1 = [] {};
    auto f2 = [] {};
    const RecompFn a = +f1, b = +f2;
    const RecompFunction table[] = {
        {0x401000, 0, a}, {0x401010, 0, nullptr}, {0x401020, 0, b}, {0x401020, 0, a}, {0x401030, 0, nullptr},
    };
    rt::FunctionIndex index;
    index.build(table, 5);
    EXPECT_EQ(index.find(0x401000), a);
    EXPECT_EQ(index.find(0x401010), nullptr);  // a null entry counts as absent
    EXPECT_EQ(index.find(0x401020), b);        // the first of equal addresses
    EXPECT_EQ(index.find(0x401030), nullptr);
    EXPECT_EQ(index.find(0x401040), nullptr);
    rt::FunctionIndex empty;
    empty.build(table, 0);
    EXPECT_EQ(empty.find(0x401000), nullptr);
}

void throwing_shim() {
    rt::ShimFrame f("KERNEL32", "Throwing", 0);
    EXPECT_EQ(prof_region, 1);
    throw std::runtime_error("through the shim");
}

TEST_F(Dispatch, ShimFrameRestoresTheRegionOnEveryExit) {
    prof_region = 7;
    EXPECT_THROW(throwing_shim(), std::runtime_error);
    EXPECT_EQ(prof_region, 7);
    prof_region = 0;
}

TEST_F(Dispatch, ShimFramePopsReturnAddressAndArguments) {
    R.esp -= 12;
    {
        rt::ShimFrame f("KERNEL32", "TwoArgs", 2);
        f.ret(5);
    }
    EXPECT_EQ(R.eax, 5u);
    EXPECT_EQ(R.esp, rt::kInitialEsp);
}

TEST_F(Dispatch, UnknownAddressesAreFatal) {
    const uint32_t cases[] = {0xFFC00008, 0xFFF00000, 0x00401010, 0x12345678};
    for (uint32_t va : cases) {
        EXPECT_EXIT(
            {
                testsupport::quiet_message_boxes();
                call_indirect(va);
            },
            ::testing::ExitedWithCode(1), "indirect call/jump to unknown guest address")
            << std::hex << va;
    }
}

TEST_F(Dispatch, TooManyThunksIsFatal) {
    EXPECT_EXIT(
        {
            testsupport::quiet_message_boxes();
            uint32_t last = 0;
            for (int i = 0; i < 0x30000; ++i) last = rt::register_thunk(&record_and_return, "filler");
            if (last != 0xFFEFFFF0) std::_Exit(3);
            rt::register_thunk(&record_and_return, "one too many");
        },
        ::testing::ExitedWithCode(1), "too many thunks");
}

TEST(Traps, RdtscCountsAt200MHz) {
    EXPECT_EQ(rt::rdtsc_from_ns(10'000'000'000ull), 2'000'000'000ull);
}

}  // namespace

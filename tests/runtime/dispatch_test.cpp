// Host thunks, indirect calls, guest calls and the shim frame.
#include "runtime/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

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

// The answer of a lower-bound search of a sorted table.
RecompFn lower_bound_answer(const std::vector<RecompFunction>& table, uint32_t va) {
    auto it = std::lower_bound(table.begin(), table.end(), va,
                               [](const RecompFunction& f, uint32_t v) { return f.va < v; });
    return it != table.end() && it->va == va ? it->fn : nullptr;
}

// Tables shaped as compiled code is and as it is not: functions on 16-byte boundaries,
// several starts in one 16-byte granule, a range far larger than the index, repeated
// addresses and null entries. Every address the index can be asked about gets the
// lower-bound answer, and the dispatch fast path never answers otherwise.
TEST(FunctionIndex, RandomTablesAnswerLikeALowerBoundSearch) {
    auto f1 = [] {};
    auto f2 = [] {};
    const RecompFn fns[2] = {+f1, +f2};
    struct Shape {
        const char* what;
        uint32_t count, min_gap, max_gap, step;
    };
    const Shape shapes[] = {
        {"aligned", 5000, 16, 800, 16},
        {"packed", 5000, 1, 24, 1},
        {"sparse", 3000, 16, 0x40000, 16},
    };
    for (const Shape& shape : shapes) {
        std::vector<RecompFunction> table;
        uint32_t seed = 2024, va = 0x401000;
        auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
        for (uint32_t i = 0; i < shape.count; ++i) {
            const uint32_t roll = next() % 100;
            table.push_back({va, 0, roll < 5 ? nullptr : fns[roll & 1]});
            if (roll >= 3)  // else the next entry repeats this address
                va += shape.min_gap + (next() % ((shape.max_gap - shape.min_gap) / shape.step + 1)) * shape.step;
        }
        rt::FunctionIndex index;
        index.build(table.data(), static_cast<uint32_t>(table.size()));
        std::vector<uint32_t> probes;
        for (const RecompFunction& f : table)
            for (uint32_t d : {0u, 1u, 4u, 15u, 16u}) probes.insert(probes.end(), {f.va + d, f.va - d});
        for (int i = 0; i < 100000; ++i) probes.push_back(next() * 256u + next() % 256);
        size_t wrong = 0;
        for (uint32_t p : probes) {
            const RecompFn want = lower_bound_answer(table, p);
            const auto& home = index.home_slot(p);
            const bool fast_wrong = home.va == p && p != rt::FunctionIndex::kNoAddress && home.fn != want;
            if ((index.find(p) != want || fast_wrong) && wrong++ < 5)
                ADD_FAILURE() << shape.what << ": address 0x" << std::hex << p;
        }
        EXPECT_EQ(wrong, 0u) << shape.what;
    }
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

// The state dump lists exactly the last 256 emulated calls, oldest first, each with the
// return address and the first three arguments it found on the guest stack.
TEST_F(Dispatch, TheCallRingKeepsTheLast256Calls) {
    static std::string names[300];
    for (uint32_t i = 0; i < 300; ++i) {
        names[i] = "Call" + std::to_string(i);
        R.esp -= 4;
        const uint32_t stack[4] = {i, 0xA0, 0xA1, 0xA2};
        std::memcpy(M + R.esp, stack, sizeof stack);
        rt::ShimFrame f("T", names[i].c_str(), 0);
        f.ret(0);
    }
    ::testing::internal::CaptureStderr();
    rt::dump_state();
    const std::string dump = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> listed;  // each ring line from its return address to its ")"
    for (size_t at = dump.find("] T!"); at != std::string::npos; at = dump.find("] T!", at + 1)) {
        const size_t begin = dump.rfind('[', at);
        listed.push_back(dump.substr(begin, dump.find(')', at) + 1 - begin));
    }
    ASSERT_EQ(listed.size(), 256u);
    EXPECT_EQ(listed.front(), "[0000002c] T!Call44(a0, a1, a2, ...)");
    EXPECT_EQ(listed.back(), "[0000012b] T!Call299(a0, a1, a2, ...)");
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

// Guest structured exception handling: RaiseException and RtlUnwind walking the game's
// registration records with guest handlers (host thunks here), and the frame map behind
// nonlocal_jump.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/module_interface.h"
#include "tests/runtime/guest_memory_fixture.h"

namespace {

constexpr uint32_t kCaller = 0x00401234;  // the game's return address
constexpr uint32_t kChainEnd = 0xFFFFFFFF;
constexpr uint32_t kCodeCpp = 0xE06D7363;
// Registration records on the guest stack, the newest (lowest) first.
constexpr uint32_t kFrames[] = {0x002FE000, 0x002FE100, 0x002FE200};
constexpr uint32_t kCallEsp = 0x002FD000;

uint32_t load32(uint32_t va) {
    uint32_t v;
    std::memcpy(&v, M + va, 4);
    return v;
}

void store32(uint32_t va, uint32_t v) { std::memcpy(M + va, &v, 4); }

void push(uint32_t v) {
    R.esp -= 4;
    store32(R.esp, v);
}

// What a guest handler saw and how it answers.
struct HandlerCall {
    int handler;
    uint32_t record, frame, context, dispatcher;
    uint32_t esp;  // at entry, on its return address
    uint32_t record_flags;
};
std::vector<HandlerCall> g_calls;
uint32_t g_results[3] = {1, 1, 1};

void store_record(uint32_t frame, uint32_t next, uint32_t handler) {
    store32(frame, next);
    store32(frame + 4, handler);
}

// A cdecl guest handler: records its call, clobbers the registers a caller keeps, returns.
template <int Id>
void handler() {
    const uint32_t record = load32(R.esp + 4);
    g_calls.push_back({Id, record, load32(R.esp + 8), load32(R.esp + 12), load32(R.esp + 16), R.esp,
                       load32(record + 4)});
    R.ebx = R.esi = R.edi = R.ebp = 0xBAD0000u + Id;
    R.eax = g_results[Id];
    R.esp += 4;
}

uint32_t handler_va(int id) {
    static const uint32_t vas[3] = {rt::register_thunk(&handler<0>, "handler0"),
                                    rt::register_thunk(&handler<1>, "handler1"),
                                    rt::register_thunk(&handler<2>, "handler2")};
    return vas[id];
}

// Calls an import shim as the game does: stdcall arguments and the return address on
// the guest stack. Returns the esp at entry.
uint32_t call_shim(const char* name, std::initializer_list<uint32_t> args) {
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) push(*it);
    push(kCaller);
    const uint32_t entry = R.esp;
    RecompFn shim = rt::import_shim(name);
    if (!shim) {
        ADD_FAILURE() << name << " is not registered";
        return entry;
    }
    shim();
    return entry;
}

class GuestExceptions : public testsupport::GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        R.fs_base = rt::kTebAddress;
        R.esp = kCallEsp;
        R.ebx = 0x0B;
        R.esi = 0x51;
        R.edi = 0xD1;
        R.ebp = 0xB9;
        R.eax = 0xA0;
        R.ecx = 0xC0;
        R.edx = 0xD0;
        g_calls.clear();
        for (uint32_t& r : g_results) r = 1;
        // Records 0 -> 1 -> 2 -> end, each with its own handler.
        for (int i = 0; i < 3; ++i) store_record(kFrames[i], i < 2 ? kFrames[i + 1] : kChainEnd, handler_va(i));
        set_head(kFrames[0]);
        // Stale bytes where the shims build their structures, so zeroing shows.
        std::memset(M + kCallEsp - 0x400, 0xCC, 0x400);
    }
    static void set_head(uint32_t frame) { store32(rt::kTebAddress, frame); }
    static uint32_t head() { return load32(rt::kTebAddress); }

    void expect_registers_restored(uint32_t entry) {
        EXPECT_EQ(R.esp, entry + 20);
        EXPECT_EQ(R.ebx, 0x0Bu);
        EXPECT_EQ(R.esi, 0x51u);
        EXPECT_EQ(R.edi, 0xD1u);
        EXPECT_EQ(R.ebp, 0xB9u);
    }
};

TEST_F(GuestExceptions, RaiseExceptionWalksToTheHandlerThatContinues) {
    g_results[1] = 0;  // the second handler continues execution
    const uint32_t args = scratch();
    for (uint32_t i = 0; i < 20; ++i) store32(args + 4 * i, 0x100 + i);

    const uint32_t entry = call_shim("imp_KERNEL32_RaiseException", {kCodeCpp, 0xFFFFFFFE, 20, args});

    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].handler, 0);
    EXPECT_EQ(g_calls[1].handler, 1);
    EXPECT_EQ(g_calls[0].frame, kFrames[0]);
    EXPECT_EQ(g_calls[1].frame, kFrames[1]);
    const uint32_t context = entry - 720;
    const uint32_t record = context - 80;
    const uint32_t dispatcher = record - 16;
    for (const HandlerCall& c : g_calls) {
        EXPECT_EQ(c.record, record);
        EXPECT_EQ(c.context, context);
        EXPECT_EQ(c.dispatcher, dispatcher);
        EXPECT_EQ(c.esp, dispatcher - 20);  // four arguments and the return sentinel
    }
    // The CONTEXT: the registers at entry, the return address and the caller's esp.
    const struct {
        uint32_t offset, value;
    } context_fields[] = {{0, 0x10007}, {0x9C, 0xD1}, {0xA0, 0x51}, {0xA4, 0x0B}, {0xA8, 0xD0},
                          {0xAC, 0xC0}, {0xB0, 0xA0}, {0xB4, 0xB9}, {0xB8, kCaller}, {0xC4, entry + 20}};
    std::vector<uint8_t> expected_context(716, 0);
    for (const auto& f : context_fields) std::memcpy(&expected_context[f.offset], &f.value, 4);
    EXPECT_EQ(std::memcmp(M + context, expected_context.data(), 716), 0);
    EXPECT_EQ(load32(context + 716), 0xCCCCCCCCu);  // 716 bytes, not 720
    // The record: only the non-continuable bit of the flags, fifteen of twenty parameters.
    EXPECT_EQ(load32(record + 0), kCodeCpp);
    EXPECT_EQ(load32(record + 4), 0u);
    EXPECT_EQ(load32(record + 8), 0u);
    EXPECT_EQ(load32(record + 12), kCaller);
    EXPECT_EQ(load32(record + 16), 15u);
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(load32(record + 20 + 4 * i), 0x100 + i);

    EXPECT_EQ(R.eax, 0u);
    expect_registers_restored(entry);
    EXPECT_EQ(head(), kFrames[0]);  // raising unlinks nothing
}

TEST_F(GuestExceptions, RaiseExceptionWithoutParametersReadsNoArrayAndTraces) {
    g_results[0] = 0;
    rt::trace_imports = true;
    ::testing::internal::CaptureStderr();
    // Guest 0x10 lies in the guarded null area: reading it would be a host fault.
    const uint32_t entry = call_shim("imp_KERNEL32_RaiseException", {0xC0000005, 0, 0, 0x10});
    const std::string log = ::testing::internal::GetCapturedStderr();
    rt::trace_imports = false;
    EXPECT_NE(log.find("[00401234] KERNEL32!RaiseException(c0000005, 0, 0, 10)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("RaiseException 0xc0000005 from 0x00401234\n"), std::string::npos) << log;
    ASSERT_EQ(g_calls.size(), 1u);
    const uint32_t record = entry - 720 - 80;
    EXPECT_EQ(load32(record + 16), 0u);
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(load32(record + 20 + 4 * i), 0u);
    expect_registers_restored(entry);
}

TEST_F(GuestExceptions, FatalRaises) {
    const struct {
        uint32_t head;
        uint32_t flags;
        uint32_t continuing_handler;  // 3: none
        const char* message;
    } cases[] = {
        {kChainEnd, 0, 3, "unhandled guest exception 0xe06d7363 raised at 0x00401234"},
        {0, 0, 3, "unhandled guest exception 0xe06d7363 raised at 0x00401234"},
        {kFrames[0], 0, 3, "unhandled guest exception 0xe06d7363 raised at 0x00401234"},
        {kFrames[0], 1, 2, "handler tried to continue a noncontinuable exception"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                testsupport::quiet_message_boxes();
                set_head(c.head);
                if (c.continuing_handler < 3) g_results[c.continuing_handler] = 0;
                call_shim("imp_KERNEL32_RaiseException", {kCodeCpp, c.flags, 0, 0});
                std::_Exit(3);
            },
            ::testing::ExitedWithCode(1), c.message)
            << std::hex << c.head;
    }
}

TEST_F(GuestExceptions, RtlUnwindToTheHeadCallsNoHandler) {
    std::string log;
    ::testing::internal::CaptureStderr();
    const uint32_t entry = call_shim("imp_KERNEL32_RtlUnwind", {kFrames[0], kCaller, 0, 0x5150});
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(head(), kFrames[0]);
    EXPECT_EQ(R.eax, 0x5150u);
    expect_registers_restored(entry);
    EXPECT_EQ(log.find("TargetIp"), std::string::npos);  // the target address is the caller
}

TEST_F(GuestExceptions, RtlUnwindOfTheWholeChainMarksAnExitUnwind) {
    ::testing::internal::CaptureStderr();
    const uint32_t entry = call_shim("imp_KERNEL32_RtlUnwind", {0, 0x00405555, 0, 7});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("RtlUnwind: TargetIp 0x00405555 differs from return address 0x00401234 (returning normally)\n"),
              std::string::npos);

    ASSERT_EQ(g_calls.size(), 3u);
    const uint32_t context = entry - 720;
    const uint32_t record = context - 80;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g_calls[i].handler, i);
        EXPECT_EQ(g_calls[i].frame, kFrames[i]);
        EXPECT_EQ(g_calls[i].record, record);
        EXPECT_EQ(g_calls[i].record_flags, 6u);  // unwinding, exit unwind
        EXPECT_EQ(g_calls[i].dispatcher, record - 16);
    }
    EXPECT_EQ(load32(record + 0), 0xC0000027u);  // STATUS_UNWIND
    EXPECT_EQ(load32(record + 12), kCaller);
    EXPECT_EQ(load32(record + 16), 0u);
    EXPECT_EQ(head(), kChainEnd);
    EXPECT_EQ(R.eax, 7u);
    expect_registers_restored(entry);
}

TEST_F(GuestExceptions, RtlUnwindWithTheGamesRecordStopsAtTheTarget) {
    const uint32_t record = scratch();
    std::memset(M + record, 0, 80);
    store32(record + 0, kCodeCpp);
    store32(record + 4, 1);  // non-continuable, kept
    const uint32_t entry = call_shim("imp_KERNEL32_RtlUnwind", {kFrames[2], 0, record, 0});
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].frame, kFrames[1]);
    EXPECT_EQ(g_calls[0].record, record);
    EXPECT_EQ(g_calls[0].record_flags, 3u);  // changed in place
    EXPECT_EQ(load32(record + 4), 3u);
    // No record is built: the dispatcher area lies just below the CONTEXT.
    EXPECT_EQ(g_calls[0].dispatcher, entry - 720 - 16);
    EXPECT_EQ(head(), kFrames[2]);
    expect_registers_restored(entry);
}

// Jump buffers for nonlocal_jump, all set inside one live host frame (land_from).
jmp_buf g_buffers[3];
volatile int g_landed = 0;

// Jumps with the given esp; returns which buffer (1-3) the jump came back through.
int land_from(uint32_t esp, uint32_t resume_va) {
    g_landed = 0;
    if (setjmp(g_buffers[0]) != 0) {
        g_landed = 1;
    } else if (setjmp(g_buffers[1]) != 0) {
        g_landed = 2;
    } else if (setjmp(g_buffers[2]) != 0) {
        g_landed = 3;
    } else {
        R.esp = esp;
        nonlocal_jump(resume_va);
    }
    return g_landed;
}

TEST_F(GuestExceptions, NonlocalJumpTakesTheNearestFrameAtOrAboveEsp) {
    // A fresh map: forget everything below the top of the space.
    eh_unlink(0xFFFFFFFF);
    eh_register(kFrames[0], g_buffers[2]);
    eh_register(kFrames[0], g_buffers[0]);  // the second registration wins
    eh_register(kFrames[1], g_buffers[1]);
    eh_register(kFrames[2], g_buffers[2]);

    prof_region = 1;
    EXPECT_EQ(land_from(kFrames[0], 0x00401500), 1);  // esp exactly at a registered frame
    EXPECT_EQ(eh_resume_va, 0x00401500u);
    EXPECT_EQ(prof_region, 0);

    EXPECT_EQ(land_from(kFrames[0] + 4, 0x00401600), 2);
    // Frames below the one taken are gone: a lower esp now finds the second frame too.
    EXPECT_EQ(land_from(kFrames[0] - 0x100, 0x00401700), 2);
    EXPECT_EQ(eh_resume_va, 0x00401700u);

    eh_unlink(kFrames[2]);  // keeps the entry at exactly that address
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(land_from(kFrames[2] - 0x10001, 0x00401800), 3);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("nonlocal_jump: frame record 0x002fe200 is far above esp 0x002ee1ff\n"), std::string::npos);
    EXPECT_EQ(land_from(kFrames[2] - 0x10000, 0x00401800), 3);

    EXPECT_EXIT(
        {
            testsupport::quiet_message_boxes();
            land_from(kFrames[2] + 4, 0x00401900);
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(1), "nonlocal_jump to 0x00401900: no registered frame at/above esp 0x002fe204");
    eh_unlink(0xFFFFFFFF);
}

// The whole way of a caught exception: the guarded function registers its frame, the
// handler unwinds the records above it and jumps back into the function.
jmp_buf g_guarded;
jmp_buf g_stale;
uint32_t g_unwind_entry_esp = 0;

void accepting_handler() {
    const uint32_t record = load32(R.esp + 4);
    const uint32_t frame = load32(R.esp + 8);
    g_calls.push_back({9, record, frame, 0, 0, R.esp, load32(record + 4)});
    R.esp -= 0x40;  // the handler's own frame
    g_unwind_entry_esp = call_shim("imp_KERNEL32_RtlUnwind", {frame, 0, record, 0});
    nonlocal_jump(0x00402222);
}

TEST_F(GuestExceptions, AcceptedExceptionResumesInTheGuardedFunction) {
    eh_unlink(0xFFFFFFFF);
    static const uint32_t accepting = rt::register_thunk(&accepting_handler, "accepting");
    store_record(kFrames[1], kFrames[2], accepting);  // records 0 (declines) -> 1 (accepts)
    eh_register(kFrames[1], g_guarded);
    eh_register(kFrames[0] - 0x100, g_stale);  // a frame below that has ended: forgotten on the way
    prof_region = 0;

    if (setjmp(g_stale) != 0) {
        FAIL() << "jumped into a frame below the unwound records";
    }
    if (setjmp(g_guarded) == 0) {
        call_shim("imp_KERNEL32_RaiseException", {kCodeCpp, 0, 0, 0});
        FAIL() << "RaiseException returned";
    }
    EXPECT_EQ(eh_resume_va, 0x00402222u);
    EXPECT_EQ(prof_region, 0);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].handler, 0);             // search: declines
    EXPECT_EQ(g_calls[1].handler, 9);             // search: accepts and unwinds
    EXPECT_EQ(g_calls[2].handler, 0);             // unwind of the record above
    EXPECT_EQ(g_calls[2].record_flags, 2u);       // unwinding, not an exit unwind
    EXPECT_EQ(head(), kFrames[1]);                // the accepting frame stays linked
    eh_unlink(0xFFFFFFFF);
}

}  // namespace

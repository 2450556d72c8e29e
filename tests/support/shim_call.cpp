/*
 * Builds a stdcall frame on the guest stack, runs one function on it and hands back the eax it
 * left. A function is found by registered name or by guest address, and both ways end in
 * call_with_frame, which works on the shared registers R and guest memory M. The two table runners
 * send their rows down the same path, one comparing results in this process, the other expecting
 * each call to end a child process.
 */
#include "tests/support/shim_call.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <span>

#include "runtime/dispatch.h"
#include "runtime/loader.h"
#include "runtime/module_interface.h"
#include "tests/support/test_support.h"

namespace testsupport {

namespace {

void push(uint32_t value) {
    R.esp -= 4;
    std::memcpy(M + R.esp, &value, 4);
}

// Pushes the frame, runs the function and checks that esp came back where it should.
template <class Run>
uint32_t call_with_frame(const char* what, std::span<const uint32_t> args, int popped, Run run) {
    const uint32_t before = R.esp;
    // The last argument goes first, so the first one ends up at esp + 4, just above the return
    // address.
    for (auto it = args.rbegin(); it != args.rend(); ++it) push(*it);
    push(kGameReturnAddress);
    run();
    const uint32_t count = static_cast<uint32_t>(args.size());
    // With three arguments, popped = -1 expects esp back at `before`, and popped = 0 expects
    // before - 12. The return address must be gone either way.
    const uint32_t expected = before - 4 * (count - (popped < 0 ? count : static_cast<uint32_t>(popped)));
    EXPECT_EQ(R.esp, expected) << what << " left esp off by " << static_cast<int32_t>(R.esp - expected);
    // Set even after a mismatch, so one wrong shim does not shift the stack for the calls that
    // follow.
    R.esp = expected;
    return R.eax;
}

uint32_t call_registered(const char* shim, std::span<const uint32_t> args, int popped) {
    RecompFn fn = rt::import_shim(shim);
    if (!fn) {
        ADD_FAILURE() << shim << " is not registered";
        return 0;
    }
    return call_with_frame(shim, args, popped, fn);
}

}  // namespace

uint32_t call_shim(const char* shim, std::initializer_list<uint32_t> args, int popped) {
    return call_registered(shim, std::span(args.begin(), args.size()), popped);
}

uint32_t call_shim(const char* shim, const std::vector<uint32_t>& args, int popped) {
    return call_registered(shim, args, popped);
}

uint32_t call_guest(uint32_t va, std::initializer_list<uint32_t> args, int popped) {
    return call_guest(va, std::span(args.begin(), args.size()), popped);
}

uint32_t call_guest(uint32_t va, std::span<const uint32_t> args, int popped) {
    char what[32];
    std::snprintf(what, sizeof what, "the call of 0x%08x", va);
    return call_with_frame(what, args, popped, [va] { call_indirect(va); });
}

void expect_shim_cases(const std::vector<ShimCase>& cases) {
    for (size_t row = 0; row < cases.size(); ++row) {
        const ShimCase& c = cases[row];
        SCOPED_TRACE(testing::Message() << "row " << row << ": " << c.shim);
        // Set again for each row, so an error left by an earlier row cannot pass for this row's
        // answer.
        rt::set_last_error(kLastErrorUntouched);
        EXPECT_EQ(call_registered(c.shim, c.args, -1), c.eax);
        if (c.last_error) {
            EXPECT_EQ(rt::get_last_error(), *c.last_error);
        }
    }
}

void expect_range_fatal(const std::vector<ShimCall>& calls) {
    // This style runs the test program afresh for each death test instead of only forking, so the
    // child does not inherit a copy of a process whose other threads are gone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const ShimCall& c : calls) {
        EXPECT_EXIT(
            {
                quiet_message_boxes();
                call_registered(c.shim, c.args, -1);
            },
            testing::ExitedWithCode(1), kGuestRangeFatal)
            << c.shim;
    }
}

}  // namespace testsupport

// Helpers of the native tests.
//  - NativeGuest: the program's guest space with the test game-code module loaded, a
//    zeroed test area, and registers as the game has them at a call.
//  - Child cases: what depends on the once-per-process mode or on the per-run counters
//    runs in a child process, this test program again, filtered to NativeChild.Run:
//      NATIVE_CHILD_CASE(pack_rgb_planted) { ... }          // child side
//      run_child("pack_rgb_planted", {{"SKARVEL_NATIVE", "check"}})  // parent side
//  - GuestState: registers, x87 state and chosen guest bytes, for comparing two runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/module_interface.h"
#include "tests/support/test_support.h"

namespace nativetest {

// esp at the call of a hooked function: its return address goes here.
constexpr uint32_t kCallEsp = 0x002FE000;

class NativeGuest : public ::testing::Test {
protected:
    void SetUp() override;
};

// Loads the test game-code module (once) and resets the registers, the x87 state and
// the test area.
void prepare_guest();

// The module's hooked entry (what the game calls) and translated body of a function.
RecompFn hooked_entry(uint32_t va);
RecompFn translated_body(uint32_t va);

testsupport::RunResult run_child(const std::string& name, const testsupport::Env& env = {});

class ChildCase {
public:
    ChildCase(const char* name, void (*body)());
};
#define NATIVE_CHILD_CASE(name)                                                 \
    static void child_case_##name();                                            \
    static const ::nativetest::ChildCase child_case_reg_##name(#name, &child_case_##name); \
    static void child_case_##name()

// Guest stretches: address and size.
using Areas = std::vector<std::pair<uint32_t, uint32_t>>;

// Registers, x87 state and copies of guest stretches.
struct GuestState {
    GuestRegs regs{};
    GuestFpu fpu{};
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> areas;
};
GuestState capture(const Areas& areas);
void put_back(const GuestState& state);
// Every difference as a line, empty when the states agree; scratch=false leaves eax,
// ecx and edx out.
std::string differences(const GuestState& a, const GuestState& b, bool scratch = true);

// The program on the test game's scenario `words` (its word and what follows),
// sandboxed, SKARVEL_NATIVE unset unless `env` sets it: the run and the log it wrote.
struct ProgramRun {
    testsupport::RunResult result;
    std::string log;
};
ProgramRun run_scenario(const std::vector<std::string>& words, const testsupport::Env& env = {});

size_t count_of(const std::string& text, const std::string& part);
// The lines of `text` that begin with `prefix`, in order, each with its line end.
std::string lines_starting(const std::string& text, const std::string& prefix);

}  // namespace nativetest

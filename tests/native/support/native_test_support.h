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
#include "tests/testgame/gamecode/translated.h"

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

// What a call leaves: through the hooked entry and through the translated body, each
// from the state before the call; the state afterwards is the translated body's.
struct TwoRuns {
    GuestState hooked, translated;
    uint32_t hooked_standin_runs = 0;  // runs of the translated body inside the hooked call
};

// The two runs over `areas` of the function at `va`: `call(body)` makes the call as the
// game does, through the hooked entry when `body` is null; `standin_runs()` counts the
// runs of the translated body.
template <typename CallAsGame, typename StandinRuns>
TwoRuns run_both_from(const Areas& areas, uint32_t va, CallAsGame&& call, StandinRuns&& standin_runs) {
    const GuestState before = capture(areas);
    TwoRuns runs;
    const uint32_t standins = standin_runs();
    call(nullptr);
    runs.hooked_standin_runs = standin_runs() - standins;
    runs.hooked = capture(areas);
    put_back(before);
    call(translated_body(va));
    runs.translated = capture(areas);
    return runs;
}

// FNV-1a over guest bytes, as the translated bodies hash their entry window.
uint32_t entry_hash_of(uint32_t start, uint32_t size);

// Enters call `c` as the game makes it (arguments last first, the return address, ecx)
// and runs `hook` alone there: it must decline and leave the registers and `areas` as
// it found them. `what` names the case in a failure; the call stays entered.
template <typename Call>
void expect_hook_declines(uint32_t (*hook)(), const Call& c, uint32_t return_va, const Areas& areas,
                          const std::string& what) {
    for (uint32_t i = c.arg_count; i-- > 0;) tg::push(c.args[i]);
    tg::push(return_va);
    R.ecx = c.ecx;
    const GuestState entered = capture(areas);
    EXPECT_EQ(hook(), 0u) << what;
    EXPECT_EQ(differences(entered, capture(areas)), "") << what;
}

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

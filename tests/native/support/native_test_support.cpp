/*
 * Gives the native tests a known guest state, ways to save, restore and compare it, and child
 * processes for what can be set only once per process. A test starts from prepare_guest, takes a
 * capture, makes a call, and uses put_back to make a second call from the same state. The
 * registers, x87 state and guest memory are globals shared by all of this, so nothing carries over
 * cleanly unless it is captured or reset. Child cases register themselves by name and are picked
 * in the child through an environment variable.
 */
#include "tests/native/support/native_test_support.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "runtime/dispatch.h"
#include "runtime/game_module.h"
#include "runtime/memory.h"
#include "tests/testgame/game_data_layout.h"

namespace nativetest {
namespace {

constexpr const char* kCaseVariable = "SKARVEL_TEST_NATIVE_CASE";

// A function-local static, because ChildCase objects in other source files register during static
// initialisation, when a plain global map might not be constructed yet.
std::map<std::string, void (*)()>& child_cases() {
    static std::map<std::string, void (*)()> cases;
    return cases;
}

}  // namespace

void prepare_guest() {
    // The static initialiser runs the loading once per process; the resets below it run on every
    // call. Guest bytes outside the test area keep what earlier tests wrote.
    static const bool loaded = [] {
        testsupport::guest_memory_once();
        rt::set_game_module(SKARVEL_NATIVE_TEST_MODULE);
        rt::guest_code();
        return true;
    }();
    (void)loaded;
    R = GuestRegs{};
    R.esp = kCallEsp;
    F = GuestFpu{};
    F.cw = 0x27F;
    std::memset(M + gamedata::kTestArea, 0, gamedata::kTestAreaEnd - gamedata::kTestArea);
}

void NativeGuest::SetUp() { prepare_guest(); }

RecompFn hooked_entry(uint32_t va) { return rt::find_function(va); }
RecompFn translated_body(uint32_t va) { return rt::guest_fallback(va); }

testsupport::RunResult run_child(const std::string& name, const testsupport::Env& env) {
    testsupport::Env all = {{kCaseVariable, name},
                            {"SKARVEL_NATIVE", testsupport::kUnset},
                            {"SKARVEL_NATIVE_OFF", testsupport::kUnset}};
    // The caller's entries follow the defaults, so a mode passed in comes after the unset one.
    all.insert(all.end(), env.begin(), env.end());
    return testsupport::run(testing::internal::GetArgvs()[0], {"--gtest_filter=NativeChild.Run"}, all, 60000);
}

// Registering a name twice keeps only the later body.
ChildCase::ChildCase(const char* name, void (*body)()) { child_cases()[name] = body; }

// In an ordinary run the variable is unset and this test skips itself. An unknown name fails
// before any guest state is touched.
TEST(NativeChild, Run) {
    const char* which = std::getenv(kCaseVariable);
    if (!which) GTEST_SKIP() << "runs only as a child of the other native tests";
    auto it = child_cases().find(which);
    ASSERT_NE(it, child_cases().end()) << "unknown case " << which;
    prepare_guest();
    it->second();
}

GuestState capture(const Areas& areas) {
    GuestState s;
    s.regs = R;
    s.fpu = F;
    for (const auto& [va, size] : areas) s.areas.emplace_back(va, std::vector<uint8_t>(M + va, M + va + size));
    return s;
}

// Only the captured stretches return to their old bytes, so the areas must cover everything a call
// writes that a second run could read.
void put_back(const GuestState& state) {
    R = state.regs;
    F = state.fpu;
    for (const auto& [va, bytes] : state.areas) std::memcpy(M + va, bytes.data(), bytes.size());
}

std::string differences(const GuestState& a, const GuestState& b, bool scratch) {
    std::string out;
    auto note = [&](const std::string& what, uint64_t x, uint64_t y) {
        char line[160];
        std::snprintf(line, sizeof line, "%s: 0x%llx against 0x%llx\n", what.c_str(),
                      static_cast<unsigned long long>(x), static_cast<unsigned long long>(y));
        out += line;
    };
    // The names follow the field order of GuestRegs, which is copied out as ten 32-bit words. The
    // scratch registers come first, so starting at index 3 leaves them out.
    const char* names[10] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "df", "fs_base"};
    uint32_t ra[10], rb[10];
    std::memcpy(ra, &a.regs, sizeof ra);
    std::memcpy(rb, &b.regs, sizeof rb);
    for (int i = scratch ? 0 : 3; i < 10; ++i) {
        if (ra[i] != rb[i]) note(names[i], ra[i], rb[i]);
    }
    // The whole x87 state is compared but only top is printed, so a line with two equal values
    // means that another field differs.
    if (std::memcmp(&a.fpu, &b.fpu, sizeof a.fpu) != 0) note("fpu (top)", a.fpu.top, b.fpu.top);
    for (size_t i = 0; i < a.areas.size() && i < b.areas.size(); ++i) {
        const auto& [va, x] = a.areas[i];
        const auto& y = b.areas[i].second;
        if (x == y) continue;
        for (size_t k = 0; k < x.size() && k < y.size(); ++k) {
            if (x[k] == y[k]) continue;
            char where[32];
            std::snprintf(where, sizeof where, "byte 0x%08x", static_cast<uint32_t>(va + k));
            note(where, x[k], y[k]);
            // One line per area is enough; later differing bytes in the same area are not
            // reported.
            break;
        }
    }
    return out;
}

// The multiplication wraps modulo 2^32 by design, and a size of 0 returns the starting value.
uint32_t entry_hash_of(uint32_t start, uint32_t size) {
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < size; ++i) h = (h ^ M[start + i]) * 16777619u;
    return h;
}

// The list must not be empty, since its first word also names the temporary directory. The log is
// read from that same directory after the run.
ProgramRun run_scenario(const std::vector<std::string>& words, const testsupport::Env& extra) {
    const std::string home = testsupport::make_temp_dir(words.front());
    testsupport::Env env = testsupport::sandbox_env(home);
    env.push_back({"SKARVEL_NATIVE", testsupport::kUnset});
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<std::string> args = {"--game-dir", testsupport::test_game_dir(), "--"};
    args.insert(args.end(), words.begin(), words.end());
    ProgramRun run;
    run.result = testsupport::run_skarvel(args, env, 240000);
    run.log = testsupport::read_text(testsupport::sandbox_log(home));
    return run;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search resumes one character further on, so overlapping matches count: "aa" occurs twice
    // in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string lines_starting(const std::string& text, const std::string& prefix) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a line end runs to the end of the text, which also ends the loop.
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, prefix.size(), prefix) == 0) out += text.substr(at, end - at);
        at = end;
    }
    return out;
}

}  // namespace nativetest

// The check machinery: the mode, regions and snapshots, the comparison and its log
// lines, check and check_abi, the size limit, count lines, the deferred loop check, the
// x87 comparison flags and guest calls from natives. What depends on the per-run
// counters or the mode runs in a child process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "native/check.h"
#include "native/guest_call.h"
#include "native/loop_check.h"
#include "native/mode.h"
#include "native/x87_flags.h"
#include "platform/plat.h"
#include "runtime/dispatch.h"
#include "tests/native/support/native_test_support.h"
#include "tests/runtime/float_bits.h"
#include "tests/runtime/guest_memory_fixture.h"
#include "tests/testgame/game_data_layout.h"

namespace {

using nativetest::count_of;
using nativetest::NativeGuest;
using nativetest::run_child;

// Runs the checking code on a small stretch of guest memory and on the global registers R and F,
// then judges it by the state it leaves, by its two counters and by its log. Tests that share the
// process read the checks and mismatches counters first and expect a rise from there, because the
// totals carry over from test to test. Where an absolute count, a logging limit or the cached mode
// matters, the body is a child case that prints its findings, and a paired test starts it by name
// and searches its output. In a comparison the first snapshot is the native side and the second
// the translated side, an order the expected log lines rely on.
constexpr uint32_t kArea = gamedata::kFixtureStart;  // scratch bytes for the regions

// Copies through memcpy instead of a cast pointer, so the address need not be a multiple of 4 and
// no C++ aliasing rule is broken.
void put32(uint32_t va, uint32_t v) { std::memcpy(M + va, &v, 4); }
uint32_t get32(uint32_t va) {
    uint32_t v;
    std::memcpy(&v, M + va, 4);
    return v;
}

// ---- the mode ----

TEST(NativeMode, OnlyZeroAndCheckExactlyAreSpecial) {
    // The near misses pin an exact string match: "00" would be mode 0 if the value were read as a
    // number, and "Check" and "check " would be mode 2 if case or trailing spaces were ignored.
    const struct {
        const char* value;  // null: unset
        int mode;
    } cases[] = {{nullptr, 1}, {"0", 0}, {"check", 2}, {"00", 1}, {"Check", 1}, {"", 1}, {"1", 1}, {"check ", 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(native::parse_mode(c.value), c.mode) << (c.value ? c.value : "(unset)");
    }
}

// Prints the mode, changes the variable and prints it again, with the module's view of
// the program's cached word.
NATIVE_CHILD_CASE(mode_once) {
    using Probe = int (*)();
    void* module = plat::host()->modules->open(SKARVEL_NATIVE_TEST_MODULE, nullptr);
    auto probe = reinterpret_cast<Probe>(plat::host()->modules->symbol(module, "testgame_program_native_mode"));
    ASSERT_NE(probe, nullptr);
    // Must be read before the first native::mode() call, because that call fills the word. The
    // parent expects -1 here, the state before anyone has asked for the mode.
    const int before = probe();
    const int first = native::mode();
    // Comes after the first read, so a mode() that looked at the environment again would now
    // answer 0. For the run that starts with "0" this shows nothing; the other values prove the
    // caching.
    testsupport::set_env("SKARVEL_NATIVE", "0");
    std::printf("mode %d %d, program word %d then %d\n", first, native::mode(), before, probe());
}

TEST(NativeMode, IsReadOncePerProcessAndTheModuleSeesTheProgramsWord) {
    const struct {
        const char* value;
        int mode;
    } cases[] = {{nullptr, 1}, {"0", 0}, {"check", 2}, {"00", 1}, {"Check", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        testsupport::Env env;
        if (c.value) env.push_back({"SKARVEL_NATIVE", c.value});
        const testsupport::RunResult run = run_child("mode_once", env);
        ASSERT_EQ(run.exit_code, 0) << run.output;
        // With "check", for example, the child has to print "mode 2 2, program word -1 then 2":
        // the same mode before and after the change, and the module reading the number the program
        // stored.
        const std::string line = "mode " + std::to_string(c.mode) + " " + std::to_string(c.mode) +
                                 ", program word -1 then " + std::to_string(c.mode) + "\n";
        EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
    }
}

// ---- regions and snapshots ----

TEST_F(NativeGuest, RegionsAtZeroOrOfSizeZeroHoldNoBytes) {
    put32(kArea, 0x11111111);
    const native::Region regions[] = {{0, 64}, {kArea, 0}, {kArea, 6}};
    const native::Snapshot s = native::take(regions);
    // The empty regions keep their places in the snapshot, so index i of the snapshot still
    // belongs to index i of the list that was passed in.
    ASSERT_EQ(s.regions.size(), 3u);
    EXPECT_EQ(s.regions[0].address, 0u);
    EXPECT_TRUE(s.regions[0].bytes.empty());
    EXPECT_EQ(s.regions[1].address, kArea);
    EXPECT_TRUE(s.regions[1].bytes.empty());
    EXPECT_EQ(s.regions[2].bytes.size(), 6u);
    EXPECT_EQ(native::region_bytes(regions), 6u);
}

TEST(NativeSnapshot, RegionsAreCutAtTheTopOfTheSpace) {
    testsupport::guest_memory_once();
    testsupport::WholeGuestSpace space;
    // From here to the end of the 32-bit space there are 0x1000 bytes, so the request for 0x10000
    // below has to be cut to 0x1000. The two marked bytes are the first and last that remain.
    const uint32_t near_top = 0xFFFFF000u;
    M[near_top] = 7;
    M[0xFFFFFFFFu] = 9;
    const native::Region regions[] = {{near_top, 0x10000}};
    const native::Snapshot s = native::take(regions);
    EXPECT_EQ(s.regions[0].bytes.size(), 0x1000u);
    EXPECT_EQ(s.regions[0].bytes.front(), 7);
    EXPECT_EQ(s.regions[0].bytes.back(), 9);
    // Sizes from guest data can ask for more than the whole space.
    const native::Region huge[] = {{0x100, 3ull << 32}, {near_top, 0xFFFFFFFFu}};
    // The first region is cut to 2^32 - 0x100 = 0xFFFFFF00 bytes and the second to 0x1000. Their
    // sum no longer fits 32 bits, so the total has to be a 64-bit number, as does a region's size,
    // since 3 << 32 would become 0 in 32 bits.
    EXPECT_EQ(native::region_bytes(huge), 0xFFFFFF00ull + 0x1000);
    M[near_top] = 0;
    M[0xFFFFFFFFu] = 0;
    // The snapshot holds the cut region, so restoring it writes up to the last guest byte and
    // stops there. The canary then tells whether anything was written past the space.
    native::restore(s);
    EXPECT_EQ(M[near_top], 7);
    EXPECT_EQ(M[0xFFFFFFFFu], 9);
    EXPECT_TRUE(space.canary_intact());
}

TEST_F(NativeGuest, RestoreWritesBackAllOfRAndFAndEveryRegion) {
    const native::Region regions[] = {{kArea, 8}, {kArea + 16, 4}};
    put32(kArea, 1);
    put32(kArea + 16, 2);
    // df, fs_base and the tag word are set because a comparison ignores them. A restore that
    // covered just the compared fields would lose them without causing a mismatch.
    R.df = 1;
    R.fs_base = 0x7FFDE000;
    F.top = 5;
    F.st[3] = 4.5;
    F.tw = 0x1234;
    const native::Snapshot s = native::take(regions);
    R = GuestRegs{};
    F = GuestFpu{};
    put32(kArea, 0);
    put32(kArea + 16, 0);
    native::restore(s);
    EXPECT_EQ(R.df, 1u);
    EXPECT_EQ(R.fs_base, 0x7FFDE000u);
    // The test never sets esp itself; the value comes from the fixture. Finding it again after R
    // was wiped shows that the whole structure was saved.
    EXPECT_EQ(R.esp, nativetest::kCallEsp);
    EXPECT_EQ(F.top, 5u);
    EXPECT_EQ(F.st[3], 4.5);
    EXPECT_EQ(F.tw, 0x1234);
    EXPECT_EQ(get32(kArea), 1u);
    EXPECT_EQ(get32(kArea + 16), 2u);
}

// ---- the comparison ----

// Two snapshots of one 6-byte region that differ where `bytes` says.
void compare_six_bytes(std::initializer_list<uint32_t> bytes) {
    const native::Region regions[] = {{kArea, 6}};
    std::memset(M + kArea, 0, 8);
    const native::Snapshot a = native::take(regions);
    // Flipping with 0xFF changes the byte whatever it held, so each listed offset is sure to
    // differ between the two snapshots.
    for (uint32_t b : bytes) M[kArea + b] ^= 0xFF;
    const native::Snapshot b = native::take(regions);
    native::compare("six bytes", a, b, 0);
}

TEST_F(NativeGuest, ARegionIsComparedInWholeWordsUpToItsFirstDifference) {
    const uint64_t checks = native::checks, mismatches = native::mismatches;
    compare_six_bytes({4, 5});  // the 2-byte tail is not compared
    // Bytes 0 and 3 lie in the same 4-byte word, so they give one mismatch and not two.
    compare_six_bytes({0, 3});  // one word
    EXPECT_EQ(native::checks, checks + 2);
    EXPECT_EQ(native::mismatches, mismatches + 1);
    const native::Region regions[] = {{kArea, 12}, {kArea + 16, 4}};
    // The 20 bytes cover both regions and the gap between them, which clears what the earlier
    // comparisons left behind.
    std::memset(M + kArea, 0, 20);
    const native::Snapshot a = native::take(regions);
    M[kArea + 4] = 1;
    M[kArea + 8] = 1;  // after the first difference of its region: not counted
    M[kArea + 16] = 1;
    native::compare("words", a, native::take(regions), 0);
    // One mismatch came from the six-byte comparisons and one comes from each of the two regions
    // here, although the first region has two differing words.
    EXPECT_EQ(native::mismatches, mismatches + 3);
}

// 25 registers and words differ in one check, then one more in a second check.
NATIVE_CHILD_CASE(twenty_five) {
    native::Region regions[17];
    for (uint32_t i = 0; i < 17; ++i) regions[i] = {kArea + 16 * i, 4};
    std::memset(M + kArea, 0, 16 * 17);
    const native::Snapshot a = native::take(regions);
    // These seven registers and esp make 8 differences. The 17 regions below add one each, since i
    // + 1 is never the 0 they held before, which gives the 25.
    R.eax = R.ecx = R.edx = R.ebx = R.ebp = R.esi = R.edi = 0x7777;
    R.esp += 4;
    for (uint32_t i = 0; i < 17; ++i) put32(kArea + 16 * i, i + 1);
    native::compare("many", a, native::take(regions), 0);
    // A fresh snapshot takes in the changes made so far, so the second comparison sees the change
    // of eax and nothing else.
    const native::Snapshot c = native::take(regions);
    R.eax = 1;
    native::compare("more", c, native::take(regions), 0);
    std::printf("checks %llu mismatches %llu\n", static_cast<unsigned long long>(native::checks),
                static_cast<unsigned long long>(native::mismatches));
}

TEST(NativeCompare, CountsEveryDifferenceAndLogsTheFirstTwentyOfTheRun) {
    const testsupport::RunResult run = run_child("twenty_five");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(count_of(run.output, "native: MISMATCH "), 20u) << run.output;
    // The snapshot taken before the changes was passed first, so the old value is logged as native
    // and the new one as translated.
    EXPECT_NE(run.output.find("native: MISMATCH many eax: native 0x00000000 translated 0x00007777 (check 1)\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("native: MISMATCH many esp: native 0x002fe000 translated 0x002fe004 (check 1)\n"),
              std::string::npos)
        << run.output;
    // Registers first, then the regions in order: the 20th line is the 12th region.
    EXPECT_NE(run.output.find("native: MISMATCH many mem 0x008000b0: native 0x00000000 translated 0x0000000c "
                              "(check 1)\n"),
              std::string::npos)
        << run.output;
    // Eight register lines leave room for 12 region lines. The 13th region, at offset 16 * 12 =
    // 0xC0, is the first difference that is counted without being logged.
    EXPECT_EQ(run.output.find("mem 0x008000c0"), std::string::npos) << run.output;
    // The limit belongs to the whole run and does not start again with each check: the one
    // difference of the second check is silent, yet it brings the total to 26.
    EXPECT_EQ(run.output.find("MISMATCH more"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("checks 2 mismatches 26\n"), std::string::npos) << run.output;
}

NATIVE_CHILD_CASE(hundred_thousand) {
    const native::Snapshot s = native::take({});
    // A snapshot compared with itself can't differ. The count goes one past 200000 so that a
    // further line on the next comparison would be noticed.
    for (int i = 0; i < 200001; ++i) native::compare("same", s, s, 8);
}

TEST(NativeCompare, EveryHundredThousandthComparisonLogsTheTotals) {
    const testsupport::RunResult run = run_child("hundred_thousand");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("native: 100000 checks, 0 mismatches\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("native: 200000 checks, 0 mismatches\n"), std::string::npos) << run.output;
    // Counts all log lines of the run, so a line on the first comparison or on number 200001 would
    // make this fail.
    EXPECT_EQ(count_of(run.output, "native: "), 2u) << run.output;
}

// The native side pushed once more than the translated side: their tops differ, and each
// ST(i) is read at its own side's top.
NATIVE_CHILD_CASE(fpu_top) {
    F.top = 0;
    F.st[0] = 1.0;
    F.st[1] = 2.0;
    // Plain 3.0 and 5.0 both have zeros in their low 32 bits and would be logged as equal words.
    // The low bits are set to 3 here and to 5 on the other side so that the log line shows which
    // value is which.
    F.st[2] = from_bits(0x4008000000000003ull);
    const native::Snapshot translated = native::take({});
    // ST(i) lives in slot (top + i) & 7, so with top 7 the first three are slots 7, 0 and 1, while
    // the translated side uses 0, 1 and 2. Reading both sides at one top would report ST(0) and
    // ST(1) as different too.
    F.top = 7;
    F.st[7] = 1.0;  // ST(0) equal
    F.st[0] = 2.0;  // ST(1) equal
    F.st[1] = from_bits(0x4014000000000005ull);  // ST(2) differs
    native::compare("pushed", native::take({}), translated, 3);
}

TEST(NativeCompare, ADifferentTopIsReportedAndEachStackIsReadAtItsOwnTop) {
    const testsupport::RunResult run = run_child("fpu_top");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("native: MISMATCH pushed fpu top: native 0x00000007 translated 0x00000000 (check 1)\n"),
              std::string::npos)
        << run.output;
    // Only the low 32 bits of each pattern are logged.
    EXPECT_NE(run.output.find("native: MISMATCH pushed st2: native 0x00000005 translated 0x00000003 (check 1)\n"),
              std::string::npos)
        << run.output;
    // One line for the top and one for ST(2). A third would mean that an equal ST(0) or ST(1) had
    // been read from the wrong slot.
    EXPECT_EQ(count_of(run.output, "native: MISMATCH"), 2u) << run.output;
}

TEST_F(NativeGuest, TheControlAndStatusWordsAreComparedButNotTheTagWordDfOrFsBase) {
    const native::Snapshot a = native::take({});
    const uint64_t mismatches = native::mismatches;
    F.tw = 0xFFFF;
    R.df = 1;
    R.fs_base = 4;
    native::compare("quiet", a, native::take({}), 0);
    EXPECT_EQ(native::mismatches, mismatches);
    // The three ignored changes above are still in place, so the rise of exactly 2 comes from the
    // control word and the status word alone.
    F.cw = 0x37F;
    F.sw = 0x4000;
    native::compare("words", a, native::take({}), 0);
    EXPECT_EQ(native::mismatches, mismatches + 2);
}

// ---- check and check_abi ----

// What the two sides saw and left.
struct Sides {
    // The sides take no arguments and return nothing, so what each one read leaves through static
    // fields, which lie outside guest memory and are not rolled back between the runs.
    static inline uint32_t native_saw = 0, translated_saw = 0;
    static void native() {
        native_saw = get32(kArea);
        // Both sides store the same value, so the region agrees at the end. It differs from the
        // starting value, so the translated side would see 0xAAAA if the state were not put back
        // in between.
        put32(kArea, 0xAAAA);
        R.eax = R.ecx = R.edx = 1;
        // Stands for the return that pops the return address. Both sides do it, so esp adds no
        // mismatch.
        R.esp += 4;
    }
    static void translated() {
        translated_saw = get32(kArea);
        put32(kArea, 0xAAAA);
        R.eax = R.ecx = R.edx = 2;
        R.esp += 4;
    }
};

TEST_F(NativeGuest, BothSidesStartFromOneStateAndTheTranslatedStateStays) {
    const native::Region regions[] = {{kArea, 4}};
    for (bool abi : {false, true}) {
        SCOPED_TRACE(abi ? "check_abi" : "check");
        // Set anew on each pass, together with esp, because the previous check left the translated
        // side's 0xAAAA and an esp 4 higher.
        put32(kArea, 0x5555);
        R.esp = nativetest::kCallEsp;
        const uint64_t checks = native::checks, mismatches = native::mismatches;
        if (abi) native::check_abi("sides", &Sides::native, &Sides::translated, regions, 0);
        else native::check("sides", &Sides::native, &Sides::translated, regions, 0);
        EXPECT_EQ(Sides::native_saw, 0x5555u);
        EXPECT_EQ(Sides::translated_saw, 0x5555u);
        EXPECT_EQ(R.eax, 2u);
        // Higher by 4 and not by 8: the native run's own pop was undone before the translated code
        // ran.
        EXPECT_EQ(R.esp, nativetest::kCallEsp + 4);
        EXPECT_EQ(native::checks, checks + 1);
        // eax, ecx and edx differ; check_abi leaves them out.
        EXPECT_EQ(native::mismatches, mismatches + (abi ? 0 : 3));
    }
}

// Adding one is not repeatable, so a run whose effect was not undone shows in the final value.
void add_one() { put32(kArea, get32(kArea) + 1); }
const native::Region kOneWord[] = {{kArea, 4}};
// A host variable, so restoring the guest leaves it alone and it counts the native runs that were
// rolled back as well.
int g_inner_natives = 0;

// A checked callee: what both runs of an outer check reach.
void checked_callee() {
    native::check("inner", [] { ++g_inner_natives; add_one(); }, &add_one, kOneWord, 0);
}

TEST_F(NativeGuest, ChecksNestAndTakeLambdasAsTheNative) {
    put32(kArea, 0);
    const uint64_t checks = native::checks, mismatches = native::mismatches;
    int outer_natives = 0;
    // The lambda captures a local by reference, so the native side can be more than a plain
    // function pointer.
    native::check("outer", [&] { ++outer_natives; checked_callee(); }, &checked_callee, kOneWord, 0);
    EXPECT_EQ(outer_natives, 1);
    EXPECT_EQ(g_inner_natives, 2);
    // The outer native run performs one inner check, the outer translated run performs a second,
    // and the outer comparison is the third. Of the four additions made on the way three are
    // undone, which leaves the word at 1.
    EXPECT_EQ(native::checks, checks + 3);
    EXPECT_EQ(native::mismatches, mismatches);
    EXPECT_EQ(get32(kArea), 1u);
}

// Two checks over 64 MB: the native never runs, nothing is compared, one line.
NATIVE_CHILD_CASE(over_the_limit) {
    // Static, so that the lambdas below can use the counters without capturing anything.
    static int native_runs = 0, translated_runs = 0;
    // Neither region is over the limit alone; together they are (limit - 3) + 4 = limit + 1 bytes.
    // The limit therefore applies to the sum, and one byte too many is enough.
    const native::Region regions[] = {{0x01000000, native::kCheckByteLimit - 3}, {0x08000000, 4}};
    for (int i = 0; i < 2; ++i) {
        native::check("big", [] { ++native_runs; }, [] { ++translated_runs; }, regions, 0);
    }
    // Exactly at the limit the check still takes place, which accounts for the single native run
    // and the single comparison that the child prints.
    const native::Region fits[] = {{0x01000000, native::kCheckByteLimit}};
    native::check("fits", [] { ++native_runs; }, [] { ++translated_runs; }, fits, 0);
    std::printf("native %d translated %d checks %llu\n", native_runs, translated_runs,
                static_cast<unsigned long long>(native::checks));
}

TEST(NativeCheck, ACheckOfOver64MegabytesRunsTheTranslatedCodeAloneAndSaysSoOnce) {
    const testsupport::RunResult run = run_child("over_the_limit");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("native: big: a check of 67108865 bytes is over 64 MB, the translated code runs alone\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(count_of(run.output, "over 64 MB"), 1u) << run.output;
    EXPECT_NE(run.output.find("native 1 translated 3 checks 1\n"), std::string::npos) << run.output;
}

NATIVE_CHILD_CASE(count_lines) {
    static native::CheckCount count("every 500", 500);
    // Lines are due at 1, 500 and 1000. The 1001st call adds none, and the 499 calls further down
    // bring the total to 1500, where the next line is due.
    for (int i = 0; i < 1001; ++i) count.add();
    // Changed between two lines to show that the number is read when a line is written, not when
    // the counter object is made.
    native::mismatches = 3;
    for (int i = 0; i < 499; ++i) count.add();
}

TEST(NativeCheck, CountLinesComeOnTheFirstCheckAndEveryNth) {
    const testsupport::RunResult run = run_child("count_lines");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(nativetest::lines_starting(run.output, "native: "),
              "native: every 500 checked 1 times (mismatches so far: 0)\n"
              "native: every 500 checked 500 times (mismatches so far: 0)\n"
              "native: every 500 checked 1000 times (mismatches so far: 0)\n"
              "native: every 500 checked 1500 times (mismatches so far: 3)\n");
}

// ---- the deferred loop check ----

TEST_F(NativeGuest, ALoopCheckKeepsTheNativeOutcomeAndComparesAtTheLoopsEnd) {
    static native::LoopCheck loop;
    const native::Region regions[] = {{kArea, 8}};
    put32(kArea, 10);
    R.esi = 3;
    EXPECT_FALSE(loop.end());  // nothing pending: nothing happens
    const uint64_t checks = native::checks, mismatches = native::mismatches;
    // begin runs the native loop at once, stores its result and its return code, and puts the
    // guest state back. It answers 0 itself, and the native's 7 stays available through code().
    const uint32_t code = loop.begin("loop", regions, [] {
        put32(kArea, get32(kArea) * 2);
        R.esi = 0;
        return 7u;
    });
    EXPECT_EQ(code, 0u);  // the translated loop runs
    EXPECT_TRUE(loop.pending());
    EXPECT_EQ(loop.code(), 7u);
    EXPECT_EQ(get32(kArea), 10u);  // put back
    EXPECT_EQ(R.esi, 3u);
    put32(kArea, 21);  // the translated loop leaves another value
    R.esi = 0;
    loop.end_and_compare("loop", 0);
    EXPECT_FALSE(loop.pending());
    EXPECT_EQ(native::checks, checks + 1);
    // The native turned 10 into 20 and the translated loop left 21, which is one differing word.
    // esi is 0 on both sides and adds nothing.
    EXPECT_EQ(native::mismatches, mismatches + 1);
    EXPECT_EQ(get32(kArea), 21u);
    // The first call cleared the pending state, so a second one at the same loop end must not
    // compare again.
    loop.end_and_compare("loop", 0);
    EXPECT_EQ(native::checks, checks + 1);
}

// ---- x87 comparison flags ----

TEST(NativeX87Flags, ComparisonsSetC0C2C3AndKeepTheOtherBits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The bits are C0 = 0x100, C2 = 0x400 and C3 = 0x4000. Less sets C0, equal sets C3, greater
    // sets none, and a NaN on either side sets all three, 0x4500. Zeros of opposite sign are
    // equal.
    const struct {
        double a, b;
        uint16_t bits;
    } cases[] = {{2, 1, 0}, {1, 2, 0x100}, {1, 1, 0x4000}, {0.0, -0.0, 0x4000}, {nan, 1, 0x4500}, {1, nan, 0x4500},
                 {-INFINITY, 0, 0x100}};
    for (const auto& c : cases) {
        EXPECT_EQ(native::compare_bits(c.a, c.b), c.bits) << c.a << " against " << c.b;
        F.sw = 0xFFFF;
        native::set_compare_flags(c.a, c.b);
        // 0xFFFF without 0x4500 is 0xBAFF. Starting from all ones shows that stale flags are
        // cleared and the other bits kept; starting from 0 further down shows that no extra bit is
        // set.
        EXPECT_EQ(F.sw, 0xBAFF | c.bits);
        F.sw = 0;
        native::set_compare_flags(c.a, c.b);
        EXPECT_EQ(F.sw, c.bits);
    }
}

// ---- guest calls ----

struct Callee {
    static inline uint32_t esp = 0, ret = 0, arg0 = 0, arg1 = 0, ecx = 0;
    static inline uint32_t popped = 8;
    // Reads the frame as a guest function finds it on entry: the return address at esp, then the
    // arguments upwards in 4-byte steps.
    static void run() {
        esp = R.esp;
        ret = get32(R.esp);
        arg0 = get32(R.esp + 4);
        arg1 = get32(R.esp + 8);
        ecx = R.ecx;
        // Acts like a return that also removes the arguments: 4 bytes for the return address plus
        // `popped` for the arguments.
        R.esp += 4 + popped;
    }
};

TEST_F(NativeGuest, AGuestCallWritesTheGamesFrameAndRunsTheCallee) {
    const uint32_t slot = nativetest::kCallEsp - 68;
    R.ecx = 0xC0C0;
    native::guest_call(&Callee::run, slot, 0x43F126, {0x11, 0x22});
    EXPECT_EQ(Callee::esp, slot);
    EXPECT_EQ(Callee::ret, 0x43F126u);
    EXPECT_EQ(Callee::arg0, 0x11u);
    EXPECT_EQ(Callee::arg1, 0x22u);
    EXPECT_EQ(Callee::ecx, 0xC0C0u);
    // The return address and two arguments take 12 bytes, and the callee removes them all.
    // guest_call works from the slot it was given and does not put the earlier esp back.
    EXPECT_EQ(R.esp, slot + 12);
    EXPECT_TRUE(native::guest_call_tested(&Callee::run, slot, 0x43F126, {1, 2}, 8));
}

NATIVE_CHILD_CASE(wrong_esp) {
    // The callee now removes one argument while the caller states 8 bytes for two. From 0x2FD000
    // it leaves esp at 0x2FD008 instead of 0x2FD00C. The change stays inside this child process.
    Callee::popped = 4;
    for (int i = 0; i < 6; ++i) {
        // Each call has its own return address, so the log shows which calls were reported. The
        // print marks a wrong answer of true, and the sixth call must still answer false although
        // its line is no longer logged.
        if (native::guest_call_tested(&Callee::run, 0x2FD000, 0x465000 + i, {1, 2}, 8)) std::printf("right?\n");
    }
}

TEST(NativeGuestCall, AWrongEspIsLoggedFiveTimesARun) {
    const testsupport::RunResult run = run_child("wrong_esp");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(count_of(run.output, "native: guest call returning to "), 5u) << run.output;
    EXPECT_NE(run.output.find("native: guest call returning to 0x00465000 left esp 0x002fd008 (expected "
                              "0x002fd00c)\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("0x00465005"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("right?"), std::string::npos) << run.output;
}

}  // namespace

// The profiler's report, its start switch and the native switches. Registration and the
// environment are once per process, so those cases run in child processes: this test
// program itself, filtered to ProfilerChild.Run, with the case named in its environment.
#include "runtime/profiler.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "runtime/log.h"
#include "tests/support/test_support.h"

namespace {

// Passes the case name from parent to child. In an ordinary run it is unset, which is how
// ProfilerChild.Run knows to skip itself.
constexpr const char* kCaseVariable = "SKARVEL_TEST_PROFILER_CASE";

// Starts this same program (argument 0 of its own command line) with only the child test selected,
// so each call gets a process with no hooks registered yet.
testsupport::RunResult run_child(const std::string& which, const testsupport::Env& case_env) {
    // Both switches are first marked unset, so that values in the developer's own environment
    // cannot reach the child.
    testsupport::Env env = {{kCaseVariable, which},
                            {"SKARVEL_PROF", testsupport::kUnset},
                            {"SKARVEL_NATIVE_OFF", testsupport::kUnset}};
    // The case's entries go after the unset defaults; cases that set a switch rely on the later
    // entry taking effect.
    env.insert(env.end(), case_env.begin(), case_env.end());
    return testsupport::run(testing::internal::GetArgvs()[0], {"--gtest_filter=ProfilerChild.Run"}, env,
                            30000);
}

// Counts occurrences, overlapping ones too, because the search resumes one character after each
// hit: "aa" is found twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// ---- child side ----

// Registers 251 hooks; prints the names that came out switched off.
void child_register() {
    // A deque leaves existing elements in place when it grows, so the c_str() pointers handed to
    // prof_register stay valid; a vector would move the strings. Being static, it also outlives
    // this function.
    static std::deque<std::string> names;  // registered names are kept as pointers
    // The second and third names are fragments of the first, so a switch that matched substrings
    // would turn them off as well.
    const char* listed_first[] = {"flush: vertex loops", "flush: vertex", "vertex loops", "alpha"};
    for (int i = 1; i <= 251; ++i) {
        const char* name;
        if (i <= 4) {
            name = listed_first[i - 1];
        } else if (i == 250) {
            name = "beta";  // listed too, but past the last own id
        } else {
            names.push_back("hook " + std::to_string(i));
            name = names.back().c_str();
        }
        const uint8_t id = prof_register(name);
        // The first hook gets 6 and the 249th gets 254, the last id of its own. Hooks 250 and 251
        // both get 255.
        const int expected = i <= 249 ? 5 + i : 255;
        ASSERT_EQ(id, expected) << "registration " << i;
        // Hooks on the shared id have no name of their own to look up; 255 keeps its common name,
        // checked after the loop.
        if (i <= 249) {
            EXPECT_STREQ(prof::region_name(id), name);
        }
    }
    EXPECT_STREQ(prof::region_name(255), "other native hooks");
    // Must hold even when "beta" is listed: the flag belongs to the id, so setting it would switch
    // off every hook that shares 255.
    EXPECT_EQ(native_off[255], 0);
    std::string off = "off:";
    // Walks ids in ascending order, so names print in registration order whatever their order in
    // the list. The int counter can reach 256, which a uint8_t could not.
    for (int id = 0; id < 256; ++id) {
        if (native_off[id]) off += std::string(" [") + prof::region_name(uint8_t(id)) + "]";
    }
    std::printf("%s\n", off.c_str());
}

// Starts the profiler as SKARVEL_PROF says and drives two frames 5 s apart.
void child_sampler() {
    // Set before the sampler starts, so that no sample can land in another region; the parent
    // expects "present" at 100.0%.
    prof_region = 3;
    rt::log_queued("queued line\n");
    prof::start();
    // Leaves the sampler time to take samples; without any, the report would have no region line.
    SDL_Delay(100);
    // Together the two blocks must yield one late block, a slowest time of 2500 us (printed as 2.5
    // ms) and a block length of 10000 us (10.0 ms).
    prof::audio_block(2500, 500, 10000);
    prof::audio_block(1000, 1000, 10000);
    // This call already counts as a frame, so the second one reports 2 frames over 6000 - 1000 =
    // 5000 ms, or 2500.0 ms each.
    prof::frame_at(1000);
    prof::frame_at(6000);
    // After a report the block count is back at 0 while the budget stays. Without the sampler both
    // are 0, showing that audio_block recorded nothing.
    std::printf("after: blocks=%u budget=%u\n", prof::audio_blocks.load(),
                prof::audio_budget_us.load());
}

TEST(ProfilerChild, Run) {
    const char* which = std::getenv(kCaseVariable);
    if (!which) GTEST_SKIP() << "runs only as a child of the other profiler tests";
    const std::string name = which;
    if (name == "register") return child_register();
    if (name == "sampler") return child_sampler();
    // Makes the child exit with a failure, so a mistyped case name cannot pass unnoticed in the
    // parent.
    FAIL() << "unknown case " << name;
}

// ---- parent side ----

TEST(Profiler, RegistrationGivesIdsFromSixAndSwitchesListedHooksOff) {
    struct Case {
        const char* native_off;  // null: unset
        const char* off_line;
        const char* log_lines;
    };
    const Case cases[] = {
        {nullptr, "off:\n", ""},
        {"alpha,flush: vertex loops,beta", "off: [flush: vertex loops] [alpha]\n",
         "native: flush: vertex loops off (SKARVEL_NATIVE_OFF)\n"
         "native: alpha off (SKARVEL_NATIVE_OFF)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.native_off ? c.native_off : "(unset)");
        testsupport::Env env;
        if (c.native_off) env.push_back({"SKARVEL_NATIVE_OFF", c.native_off});
        const testsupport::RunResult run = run_child("register", env);
        // Assertions that fail inside the child show up here as a nonzero exit code, with the
        // child's output as the message.
        ASSERT_EQ(run.exit_code, 0) << run.output;
        EXPECT_NE(run.output.find(c.off_line), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.log_lines), std::string::npos) << run.output;
        // An empty log_lines is found in any output, so this count is what proves that the unset
        // case logs nothing. In the other case it limits the lines to two, ruling out one for
        // "beta".
        EXPECT_EQ(count_of(run.output, "native: "), count_of(c.log_lines, "native: "))
            << run.output;
    }
}

TEST(Profiler, NameMatchesOnlyAWholeListItem) {
    struct Case {
        const char* list;
        const char* name;
        bool listed;
    };
    // Items are split at commas alone and compared exactly: a leading space or a different capital
    // prevents a match, and two adjacent commas enclose an empty item.
    const Case cases[] = {
        {"flush: vertex loops", "flush: vertex loops", true},
        {"a,flush: vertex loops,b", "flush: vertex loops", true},
        {"a,flush: vertex loops", "flush: vertex loops", true},
        {"flush: vertex loops,b", "flush: vertex loops", true},
        {"a,flush: vertex loops,b", "flush: vertex", false},
        {"a,flush: vertex loops,b", "vertex loops", false},
        {"a, flush: vertex loops,b", "flush: vertex loops", false},
        {"Flush: vertex loops", "flush: vertex loops", false},
        {"", "flush: vertex loops", false},
        {"a,,b", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prof::name_listed(c.list, c.name), c.listed)
            << "\"" << c.name << "\" in \"" << c.list << "\"";
    }
}

TEST(Profiler, SamplerStartsOnlyWhenAskedAndReportsAfterFiveSeconds) {
    struct Case {
        const char* prof;  // null: unset
        bool starts;
    };
    const Case cases[] = {
        {nullptr, false}, {"0", false}, {"0yes", false}, {"1", true}, {"yes", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prof ? c.prof : "(unset)");
        testsupport::Env env;
        if (c.prof) env.push_back({"SKARVEL_PROF", c.prof});
        const testsupport::RunResult run = run_child("sampler", env);
        ASSERT_EQ(run.exit_code, 0) << run.output;
        // The deferred log is written whether or not the sampler runs.
        EXPECT_EQ(count_of(run.output, "queued line\n"), 1u) << run.output;
        if (!c.starts) {
            EXPECT_EQ(count_of(run.output, "prof: "), 0u) << run.output;
            EXPECT_NE(run.output.find("after: blocks=0 budget=0\n"), std::string::npos)
                << run.output;
            continue;
        }
        EXPECT_NE(run.output.find("prof: sampler started (every 200 us)\n"), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("prof: 2 frames in 5000 ms (2500.0 ms/frame), "),
                  std::string::npos)
            << run.output;
        // Every sample fell into the region the thread was in.
        EXPECT_NE(run.output.find("prof:   100.0%  2500.00 ms  present\n"), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("prof: audio: 2 blocks, 1 late (channel ran dry), slowest 2.5 ms "
                                  "to produce (block 10.0 ms)\n"),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("after: blocks=0 budget=10000\n"), std::string::npos)
            << run.output;
    }
}

TEST(Profiler, SamplerRequestFollowsTheFirstCharacter) {
    struct Case {
        const char* value;
        bool requested;
    };
    // Null, empty and anything beginning with '0' mean no, even "0.5"; " 0" means yes because its
    // first character is a space.
    const Case cases[] = {{nullptr, false}, {"", false}, {"0", false},  {"00", false},
                          {"0.5", false},   {"1", true}, {"yes", true}, {" 0", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(prof::sampler_requested(c.value), c.requested) << (c.value ? c.value : "(null)");
    }
}

TEST(Profiler, ReportListsRegionsOfAtLeastHalfAPercentLargestFirst) {
    struct Case {
        const char* name;
        std::initializer_list<std::pair<int, uint32_t>> counts;
        uint32_t frames;
        uint64_t elapsed_ms;
        // In order: blocks, late blocks, slowest production time and block length, the last two in
        // microseconds.
        prof::AudioStats audio;
        const char* expected;
    };
    // The threshold applies to the unrounded share: 1 of 201 is 0.4975% and is dropped, though it
    // would print as 0.5%. Dropped samples still count in the total, so region 0 shows 200/201 =
    // 99.5%, and 99.5% of 50 ms per frame gives 49.75 ms. The last case has late blocks but a
    // block count of 0, and that count alone suppresses the audio line.
    const Case cases[] = {
        {"1 of 201 is under the threshold",
         {{0, 200}, {1, 1}},
         100,
         5000,
         {},
         "prof: 100 frames in 5000 ms (50.0 ms/frame), 201 samples\n"
         "prof:    99.5%  49.75 ms  game code (translated)\n"},
        {"1 of 200 is exactly at it",
         {{0, 199}, {1, 1}},
         100,
         5000,
         {},
         "prof: 100 frames in 5000 ms (50.0 ms/frame), 200 samples\n"
         "prof:    99.5%  49.75 ms  game code (translated)\n"
         "prof:     0.5%   0.25 ms  Win32 / COM shims\n"},
        {"ties go to the lower id; a region without a name is ?",
         {{3, 10}, {2, 10}, {254, 30}, {5, 0}},
         3,
         6000,
         {},
         "prof: 3 frames in 6000 ms (2000.0 ms/frame), 50 samples\n"
         "prof:    60.0%  1200.00 ms  ?\n"
         "prof:    20.0%  400.00 ms  D3D Execute\n"
         "prof:    20.0%  400.00 ms  present\n"},
        {"no samples", {}, 7, 5003, {}, "prof: 7 frames in 5003 ms (714.7 ms/frame), 0 samples\n"},
        {"audio blocks",
         {{4, 1}},
         1,
         5000,
         {10, 2, 2500, 10000},
         "prof: 1 frames in 5000 ms (5000.0 ms/frame), 1 samples\n"
         "prof:   100.0%  5000.00 ms  wait\n"
         "prof: audio: 10 blocks, 2 late (channel ran dry), slowest 2.5 ms to produce (block 10.0 "
         "ms)\n"},
        {"no audio line without blocks",
         {{5, 4}},
         2,
         5000,
         {0, 3, 2000, 10000},
         "prof: 2 frames in 5000 ms (2500.0 ms/frame), 4 samples\n"
         "prof:   100.0%  2500.00 ms  audio mixing (audio thread)\n"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so regions a case does not name have no samples.
        uint32_t counts[prof::kRegionCount] = {};
        for (const auto& [id, count] : c.counts) counts[id] = count;
        // Compares the whole text, so a surplus line or a wrong order fails too.
        EXPECT_EQ(prof::format_report(counts, c.frames, c.elapsed_ms, c.audio), c.expected)
            << c.name;
    }
}

}  // namespace

// The WinMM mixer through its shims: the line and control queries with the blocks they
// fill, the volumes and the host gains they set, and, in a child process for each start
// of the game (the first master setting is a once-a-run event), the first-run rule for
// the master volume and the log's limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/host_audio.h"
#include "runtime/memory.h"
#include "tests/runtime/guest_memory_fixture.h"
#include "tests/support/shim_call.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::call_shim;
using testsupport::guest_dword;

// MIXERCONTROL_CONTROLTYPE_VOLUME, the type each of the three controls reports.
constexpr uint32_t kVolumeType = 0x50030001;
constexpr uint8_t kFill = 0xEE;  // what the blocks hold before a call

// Copies up to the first NUL, so it also checks that the text in the block is terminated.
std::string guest_text(uint32_t va) { return reinterpret_cast<const char*>(M + va); }

// What a successful query must write for one line. Fields equal for all three lines, such as the
// two channels, are stated in the tests instead.
struct LineFields {
    uint32_t destination, source, id, flags, component_type, connections;
    const char* short_name;
    const char* name;
    uint32_t target_type;
};
// The master is the destination, and its 2 connections are the two source lines below. Sources
// have bit 31 set in their flags and no connections of their own.
constexpr LineFields kMaster = {0, 0, 0xFFFF0000, 1, 4, 2, "Master", "Master Volume", 0};
constexpr LineFields kWave = {0, 0, 0x1000, 0x80000001, 0x1008, 0, "Wave", "Wave Volume", 1};
constexpr LineFields kCd = {0, 1, 0x1001, 0x80000001, 0x1005, 0, "CD Audio", "CD Audio Volume", 5};

class Mixer : public testsupport::GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        block_ = scratch();
        // Far enough from block_ that the 200 bytes a line block takes cannot reach the array.
        array_ = scratch() + 0x400;
    }

    // A MIXERLINEA (and the bytes after it) filled with kFill, then the stated size and
    // the given fields.
    void line_block(uint32_t stated, uint32_t destination, uint32_t source, uint32_t id, uint32_t type) {
        // 200 bytes are filled although the structure has 168, so a write past its end changes a
        // fill byte.
        std::memset(M + block_, kFill, 200);
        for (auto [offset, value] : {std::pair{0u, stated}, {4u, destination}, {8u, source}, {12u, id}, {24u, type}})
            std::memcpy(M + block_ + offset, &value, 4);
    }
    // 0x004D0001 is the handle mixerOpen gives out. The queries here work without an open before
    // them.
    uint32_t line_info(uint32_t flags) { return call_shim("imp_WINMM_mixerGetLineInfoA", {0x004D0001, block_, flags}); }

    // MIXERCONTROLDETAILS for a control, its array of `channels` values.
    uint32_t details(const char* shim, uint32_t control, uint32_t channels) {
        // Structure size, control ID, channels, no multiple items, 4 bytes per value and the
        // array's address. The array itself is left alone, so a caller that sets a volume must
        // fill it first.
        const uint32_t words[6] = {24, control, channels, 0, 4, array_};
        std::memcpy(M + block_, words, sizeof words);
        return call_shim(shim, {0x004D0001, block_, 0});
    }
    uint32_t set_volume(uint32_t control, uint32_t value) {
        // Stores one value for one channel, which is how the tests set each volume.
        std::memcpy(M + array_, &value, 4);
        return details("imp_WINMM_mixerSetControlDetails", control, 1);
    }

    uint32_t block_ = 0, array_ = 0;
};

TEST_F(Mixer, LineQueriesByEachKind) {
    struct Case {
        const char* what;
        uint32_t flags, destination, source, id, type;
        uint32_t result;
        const LineFields* line;
    };
    // Each kind reads its own key and ignores the others: destination 0 succeeds with source 7,
    // and source 0 with destination 5. The errors are 1024 for an unknown line and 11 for an
    // unknown kind of query.
    const Case cases[] = {
        {"destination 0", 0, 0, 7, 0, 0, 0, &kMaster},
        {"destination 1", 0, 1, 0, 0, 0, 1024, nullptr},
        {"source 0", 1, 5, 0, 0, 0, 0, &kWave},
        {"source 1", 1, 0, 1, 0, 0, 0, &kCd},
        {"source 2", 1, 0, 2, 0, 0, 1024, nullptr},
        {"line ID of the CD", 2, 0, 0, 0x1001, 0, 0, &kCd},
        {"line ID of the master", 2, 0, 0, 0xFFFF0000, 0, 0, &kMaster},
        {"another line ID", 2, 0, 0, 0x1002, 0, 1024, nullptr},
        {"compact disc", 3, 0, 0, 0, 0x1005, 0, &kCd},
        {"speakers", 3, 0, 0, 0, 4, 0, &kMaster},
        {"wave out", 3, 0, 0, 0, 0x1008, 0, &kWave},
        {"another type", 3, 0, 0, 0, 0x1003, 1024, nullptr},
        {"the kind in the low bits", 0x80000003, 0, 0, 0, 0x1005, 0, &kCd},
        {"another kind", 4, 0, 0, 0, 0, 11, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        line_block(168, c.destination, c.source, c.id, c.type);
        // The copy is taken after the key fields are in, so an error must leave those unchanged as
        // well as the fill.
        std::vector<uint8_t> before(M + block_, M + block_ + 200);
        EXPECT_EQ(line_info(c.flags), c.result);
        // A null line marks a case that must fail, and there are no fields to check for it.
        if (!c.line) {
            EXPECT_EQ(std::memcmp(M + block_, before.data(), 200), 0) << "an error writes nothing";
            continue;
        }
        const LineFields& l = *c.line;
        // Pairs of offset and expected dword. 28 is the channel count and 36 the number of
        // controls. 20, 124, 128 and 132 must be 0, and before the call they held the fill.
        const uint32_t words[][2] = {{0, 168},       {4, l.destination}, {8, l.source},     {12, l.id},
                                     {16, l.flags},  {20, 0},            {24, l.component_type}, {28, 2},
                                     {32, l.connections}, {36, 1},       {120, l.target_type}, {124, 0},
                                     {128, 0},       {132, 0}};
        for (const auto& w : words) EXPECT_EQ(guest_dword(block_ + w[0]), w[1]) << "offset " << w[0];
        EXPECT_EQ(guest_text(block_ + 40), l.short_name);
        EXPECT_EQ(guest_text(block_ + 56), l.name);
        // The target's name starts at 136 and has 32 bytes, which ends the structure at 168.
        EXPECT_EQ(guest_text(block_ + 136), "Skarvel Recomp Mixer");
        EXPECT_EQ(M[block_ + 168], kFill) << "nothing past the block";
    }
}

TEST_F(Mixer, ALineBlockIsClearedUpToItsStatedSizeAndFilledToByte168) {
    struct Case {
        uint32_t stated;
        // The stated size held between 4 and 168: 1000 gives 168, and 3 or 0 gives 4, which means
        // nothing is cleared.
        uint32_t cleared_to;  // bytes 4 up to this are 0 unless a field is written there
    };
    for (const Case c : {Case{168, 168}, Case{1000, 168}, Case{44, 44}, Case{3, 4}, Case{0, 4}}) {
        SCOPED_TRACE(c.stated);
        line_block(c.stated, 0, 1, 0, 0);
        ASSERT_EQ(line_info(1), 0u);
        EXPECT_EQ(guest_dword(block_), c.stated) << "the stated size stays";
        EXPECT_EQ(guest_dword(block_ + 12), kCd.id);
        // For a stated 44 this lies well past the size and is written all the same, so a caller
        // needs room for 168 bytes whatever it states.
        EXPECT_EQ(guest_dword(block_ + 120), 5u) << "fields up to byte 168 whatever the size";
        EXPECT_EQ(guest_text(block_ + 136), "Skarvel Recomp Mixer");
        // dwUser (20) and the target's device ID (124) are no written field.
        EXPECT_EQ(M[block_ + 20], c.cleared_to > 20 ? 0 : kFill);
        // A stated 44 clears bytes 4 to 43, so this one keeps 0xEE; with 168 or 1000 it becomes 0.
        EXPECT_EQ(M[block_ + 124], c.cleared_to > 124 ? 0 : kFill);
        // A stated 1000 must not carry the clearing past the structure.
        EXPECT_EQ(M[block_ + 168], kFill);
    }
}

TEST_F(Mixer, ControlQueries) {
    struct Case {
        const char* what;
        uint32_t flags, line_id, id_or_type;
        uint32_t result;
        uint32_t control_id;
        const char* name;
    };
    // A query by ID ignores the line: 0x7777 is no line, yet control 2 is found. The other two
    // kinds need a known line and give 1024 without one, while 1025 means that no control matches.
    const Case cases[] = {
        {"all controls of the CD line", 0, 0x1001, 0, 0, 3, "CD Audio Volume"},
        {"one by ID", 1, 0x7777, 2, 0, 2, "Wave Volume"},
        {"one by type", 2, 0xFFFF0000, kVolumeType, 0, 1, "Master Volume"},
        {"by ID 4", 1, 0x1001, 4, 1025, 0, nullptr},
        {"by another type", 2, 0x1001, 0x50030002, 1025, 0, nullptr},
        {"of another line", 0, 0x1002, 0, 1024, 0, nullptr},
        {"of another line by type", 2, 0x1002, kVolumeType, 1024, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(M + array_, kFill, 160);
        // The third word holds the control's ID or its type, depending on the flags. The count is
        // passed as 0, so the 1 expected on success must have been written by the call.
        const uint32_t words[6] = {24, c.line_id, c.id_or_type, 0, 148, array_};
        std::memcpy(M + block_, words, sizeof words);
        EXPECT_EQ(call_shim("imp_WINMM_mixerGetLineControlsA", {0x004D0001, block_, c.flags}), c.result);
        if (c.result != 0) {
            // A failed query leaves the count at the 0 that was passed and does not touch the
            // array.
            EXPECT_EQ(guest_dword(block_ + 12), 0u);
            EXPECT_EQ(M[array_], kFill);
            continue;
        }
        EXPECT_EQ(guest_dword(block_ + 12), 1u) << "one control";
        // Dwords by offset in the 148-byte control. The range at 100 and 104 runs from 0 to
        // 0xFFFF, and 124 holds the number of steps. The two names take the bytes from 20 to 99.
        const uint32_t fields[][2] = {{0, 148},      {4, c.control_id}, {8, kVolumeType}, {12, 1}, {16, 0},
                                      {100, 0},      {104, 0xFFFF},     {108, 0},         {124, 0xFFFF},
                                      {128, 0},      {144, 0}};
        for (const auto& f : fields) EXPECT_EQ(guest_dword(array_ + f[0]), f[1]) << "offset " << f[0];
        EXPECT_EQ(guest_text(array_ + 20), "Volume");
        EXPECT_EQ(guest_text(array_ + 36), c.name);
        EXPECT_EQ(M[array_ + 148], kFill) << "nothing past the control";
    }
}

TEST_F(Mixer, VolumesSetTheHostGainsAndReadBack) {
    EXPECT_EQ(set_volume(3, 0x8000), 0u);
    // 0x8000 is 32768, and full volume, 0xFFFF, is a gain of 1. The comparison is exact, so the
    // gain must come from this same division.
    EXPECT_EQ(host::music_gain(), 32768.0f / 65535.0f);
    // Wipes the value just set; otherwise a read that wrote nothing would still pass.
    std::memset(M + array_, kFill, 8);
    EXPECT_EQ(details("imp_WINMM_mixerGetControlDetailsA", 3, 1), 0u);
    EXPECT_EQ(guest_dword(array_), 0x8000u);
    EXPECT_EQ(M[array_ + 4], kFill) << "one channel asked, one value given";
    EXPECT_EQ(details("imp_WINMM_mixerGetControlDetailsA", 3, 2), 0u);
    // Both channels give the same value, since one volume is kept per control.
    EXPECT_EQ(guest_dword(array_ + 4), 0x8000u) << "and the second channel's";

    EXPECT_EQ(set_volume(2, 0x12345), 0u);
    // 0x12345 loses its upper half and becomes 0x2345, in the gain and in the value read back
    // below.
    EXPECT_EQ(host::sfx_gain(), 0x2345 / 65535.0f) << "the low 16 bits";
    EXPECT_EQ(details("imp_WINMM_mixerGetControlDetailsA", 2, 1), 0u);
    EXPECT_EQ(guest_dword(array_), 0x2345u);

    // The IDs run from 1 to 3, so 4 and 0 are just outside on either side.
    EXPECT_EQ(set_volume(4, 0x1000), 1025u);
    EXPECT_EQ(set_volume(0, 0x1000), 1025u);
    EXPECT_EQ(details("imp_WINMM_mixerGetControlDetailsA", 4, 1), 1025u);
    EXPECT_EQ(host::music_gain(), 32768.0f / 65535.0f) << "an unknown control sets nothing";
    EXPECT_EQ(host::sfx_gain(), 0x2345 / 65535.0f);
}

TEST_F(Mixer, OneDeviceOpens) {
    const uint32_t out = block_;
    EXPECT_EQ(call_shim("imp_WINMM_mixerGetNumDevs", {}), 1u);
    std::memcpy(M + out, "\xEE\xEE\xEE\xEE", 4);
    // Only device 0 exists. The result 2 is MMSYSERR_BADDEVICEID.
    EXPECT_EQ(call_shim("imp_WINMM_mixerOpen", {out, 1, 0, 0, 0}), 2u);
    EXPECT_EQ(guest_dword(out), 0xEEEEEEEEu) << "a bad device leaves the handle alone";
    EXPECT_EQ(call_shim("imp_WINMM_mixerOpen", {out, 0, 0, 0, 0}), 0u);
    EXPECT_EQ(guest_dword(out), 0x004D0001u);
    // An open without a place for the handle still succeeds.
    EXPECT_EQ(call_shim("imp_WINMM_mixerOpen", {0, 0, 0, 0, 0}), 0u);
    EXPECT_EQ(call_shim("imp_WINMM_mixerClose", {0x004D0001}), 0u);
}

// ---- one start of the game per child process ----

constexpr const char* kCaseVariable = "SKARVEL_TEST_MIXER_FIRST_MASTER";

// Two master settings, the first the parent's value, the second 0, each read back;
// then enough line queries to pass the log's limit.
TEST(MixerChild, Run) {
    // The parent sets this variable for its child. In a normal run of the whole test program it is
    // missing and the test skips itself.
    const char* first = std::getenv(kCaseVariable);
    if (!first) GTEST_SKIP() << "runs only as a child of the mixer's first-run tests";
    // This test has no fixture, so it prepares the guest memory itself before the first
    // allocation.
    testsupport::guest_memory_once();
    // The value lies at byte 200, clear of the 168 bytes that the line queries below write to the
    // same block.
    const uint32_t block = rt::heap_alloc(256, true), value = block + 200;
    // Sets control 1 and reads it back through the same block. The read overwrites the value, so
    // the result is what the mixer kept and not what was asked for.
    auto master = [&](uint32_t v) {
        const uint32_t words[6] = {24, 1, 1, 0, 4, value};
        std::memcpy(M + block, words, sizeof words);
        std::memcpy(M + value, &v, 4);
        EXPECT_EQ(call_shim("imp_WINMM_mixerSetControlDetails", {0x004D0001, block, 0}), 0u);
        EXPECT_EQ(call_shim("imp_WINMM_mixerGetControlDetailsA", {0x004D0001, block, 0}), 0u);
        return testsupport::guest_dword(value);
    };
    // Read as hexadecimal: the parent's "4000" is 0x4000.
    const uint32_t got_first = master(static_cast<uint32_t>(std::strtoul(first, nullptr, 16)));
    const uint32_t got_second = master(0);
    // The parent searches for this exact text, so the format and the table of expected results
    // must change together.
    std::printf("first=0x%x second=0x%x\n", got_first, got_second);
    std::fflush(stdout);
    // The two settings and their reads make 4 calls; with these 40 there are 44, well over the 30
    // that are logged.
    for (int i = 0; i < 40; ++i) {
        std::memset(M + block, 0, 168);
        // 0xA8 is 168, the structure's size, in little-endian order. With the rest 0, the query
        // asks for destination 0, the master.
        std::memcpy(M + block, "\xA8\0\0\0", 4);
        EXPECT_EQ(call_shim("imp_WINMM_mixerGetLineInfoA", {0x004D0001, block, 0}), 0u);
    }
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Moves on by one character after each match, so overlapping matches count as well.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(MixerFirstRun, AMasterVolumeOf0IsReplacedInOneRunOnly) {
    constexpr const char* kIgnored = "mixer: first run, ignoring the saved MASTER VOLUME of 0\n";
    struct Start {
        const char* what;
        const char* first;           // the first master setting
        const char* expected;        // what the two settings read back
        bool ignored;                // the first-run line
        const char* state_after;     // the state file afterwards
    };
    struct Case {
        const char* state_before;    // null: no state file
        std::vector<Start> starts;   // in one folder, one after the other
    };
    // With no mark in the file, a first 0 reads back as 0xffff, while the second 0 in the same run
    // holds. Either mark, MixerDefaults=1 or Defaults=1, lets the first 0 stand too. A file that
    // already has one keeps its bytes, CR LF included; one that gains the mark is rewritten with
    // LF.
    const Case cases[] = {
        {nullptr,
         {{"the first start", "0", "first=0xffff second=0x0", true, "MixerDefaults=1\n"},
          {"the next start", "0", "first=0x0 second=0x0", false, "MixerDefaults=1\n"}}},
        {"Defaults=1\r\n", {{"defaults applied", "0", "first=0x0 second=0x0", false, "Defaults=1\r\n"}}},
        {"ScreenMode43=1024x768\r\nScreenMode169=1280x720",
         {{"the remembered modes stay, the file rewritten whole", "0", "first=0xffff second=0x0", true,
           "ScreenMode43=1024x768\nScreenMode169=1280x720\nMixerDefaults=1\n"}}},
        {nullptr,
         {{"a first setting above 0 takes the mark too", "4000", "first=0x4000 second=0x0", false,
           "MixerDefaults=1\n"},
          {"and a 0 then holds", "0", "first=0x0 second=0x0", false, "MixerDefaults=1\n"}}},
    };
    for (const Case& c : cases) {
        // One folder for all starts of a case, since the second start must find the state file the
        // first one left. Each case gets a fresh folder.
        const std::string folder = testsupport::make_temp_dir("mixer-first-run");
        const std::string state = folder + "/recomp_state.txt";
        if (c.state_before) {
            ASSERT_TRUE(testsupport::write_text(state, c.state_before));
        }
        for (const Start& s : c.starts) {
            SCOPED_TRACE(s.what);
            // A new process for each start, because the first-master rule applies once per process
            // and could not be tried again in this one.
            const testsupport::RunResult run =
                testsupport::run(testsupport::this_program(), {"--gtest_filter=MixerChild.Run"},
                                 {{kCaseVariable, s.first}}, 30000, folder);
            EXPECT_EQ(run.exit_code, 0) << run.output;
            EXPECT_NE(run.output.find(s.expected), std::string::npos) << run.output;
            // Counted and not just searched for, so a line logged twice in one run fails.
            EXPECT_EQ(count_of(run.output, kIgnored), s.ignored ? 1u : 0u) << run.output;
            // The first-run message begins with "mixer: first" and so does not add to this count.
            EXPECT_EQ(count_of(run.output, "mixer: mixer"), 30u) << "the first 30 calls are logged\n" << run.output;
            EXPECT_NE(run.output.find("mixer: mixerSetControlDetails(0x1, 0x0)\n"), std::string::npos);
            EXPECT_EQ(testsupport::read_text(state), s.state_after);
            // The state file is replaced by way of a ".new" file beside it, which must not be left
            // behind.
            EXPECT_FALSE(testsupport::exists(state + ".new"));
        }
        testsupport::remove_tree(folder);
    }
}

}  // namespace

// The virtual CD through its WinMM shims, on one disc built from a game folder of this
// test's own: the status answers in each time format, the errors, the play ranges, the
// notices, and what the stream's fill function gives. No audio device opens
// (SKARVEL_NO_AUDIO), so the fill runs only when a test calls it.
//
// The disc: track 1 data (150, 112,500 frames); 02.wav 10 frames behind a chunk of odd
// size (112,800); 03.wav claiming 4,500 frames but holding 2 (112,810); 04.wav 100
// frames and 7 bytes (117,310); 05.wav missing, so "cdaudio.txt" adds one compressed
// track of 300 frames among lines to skip (117,410); the disc ends at 117,710.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "host/host_audio.h"
#include "runtime/memory.h"
#include "tests/runtime/guest_memory_fixture.h"
#include "tests/support/shim_call.h"
#include "tests/testgame/cd_tracks.h"
#include "win32/user32.h"
#include "win32/winmm_cd.h"

namespace {

using testsupport::call_shim;
using testsupport::guest_dword;

// The same bit means different things under different messages: 0x100 is kSeekToStart to a seek,
// kSetDoorOpen to a set and kItem to a status. A flag is therefore only meaningful beside its own
// command.
constexpr uint32_t kOpen = 0x803, kClose = 0x804, kPlay = 0x806, kSeek = 0x807, kStop = 0x808, kPause = 0x809;
constexpr uint32_t kInfo = 0x80A, kGetDevCaps = 0x80B, kSet = 0x80D, kStatus = 0x814, kResume = 0x855;
constexpr uint32_t kNotify = 0x1, kFrom = 0x4, kTo = 0x8, kTrack = 0x10;
constexpr uint32_t kOpenElement = 0x200, kOpenTypeId = 0x1000, kOpenType = 0x2000;
constexpr uint32_t kSeekToStart = 0x100, kSeekToEnd = 0x200, kSetDoorOpen = 0x100, kSetTimeFormat = 0x400;
constexpr uint32_t kItem = 0x100, kStart = 0x200;
constexpr uint32_t kLength = 1, kPosition = 2, kTracks = 3, kMode = 4, kMedia = 5, kFormat = 6, kReady = 7;
constexpr uint32_t kCurrentTrack = 8, kTrackType = 0x4001;
constexpr uint32_t kMs = 0, kMsf = 2, kTmsf = 10;
constexpr uint32_t kMmMciNotify = 0x3B9;

// The first frame past the disc, 117,410 + 300. A play may run up to it but not start at it.
constexpr uint32_t kDiscEnd = 117710;

// Packs a frame number at 75 frames a second: minutes in the low byte, then seconds, then the
// frames left over. Frame 117,311 is 26 minutes, 4 seconds and 11 frames, so it gives 26 | 4 << 8
// | 11 << 16.
constexpr uint32_t msf(uint32_t frame) { return frame / 4500 | (frame / 75 % 60) << 8 | (frame % 75) << 16; }
// The same split moved up one byte to make room for the track number, with the time counted from
// that track's start. tmsf(4, 0) is therefore plain 4, which is why the tests can pass a bare
// track number as a position.
constexpr uint32_t tmsf(uint32_t track, uint32_t frame_in_track) {
    return track | frame_in_track / 4500 << 8 | (frame_in_track / 75 % 60) << 16 | (frame_in_track % 75) << 24;
}

// The 16-bit values a track's file gives from a frame on: its pattern while the file
// holds samples, zeros after.
std::vector<int16_t> track_values(uint32_t seed, uint32_t from, uint32_t frames, uint32_t present = UINT32_MAX) {
    // Values are numbered from the start of the track, not from `from`, so a range that begins
    // inside a track continues the pattern at the right place. The products are 64-bit because the
    // default `present` of UINT32_MAX would wrap in 32 bits and make real samples count as
    // missing.
    std::vector<int16_t> v;
    for (uint64_t n = uint64_t{from} * cdtracks::kFrameSamples; n < uint64_t{from + frames} * cdtracks::kFrameSamples; ++n)
        v.push_back(n < uint64_t{present} * cdtracks::kFrameSamples ? cdtracks::sample(seed, n) : 0);
    return v;
}
std::vector<int16_t> silence(uint32_t frames) { return std::vector<int16_t>(frames * cdtracks::kFrameSamples, 0); }
std::vector<int16_t> joined(std::vector<int16_t> a, const std::vector<int16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Looks at the common part first and stops at the first difference, so a failure names one
// position instead of printing two long vectors. A length mismatch is reported only when
// everything both sides hold agrees.
testing::AssertionResult same_values(const std::vector<int16_t>& got, const std::vector<int16_t>& expected) {
    for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
        if (got[i] != expected[i])
            return testing::AssertionFailure() << "value " << i << " is " << got[i] << ", not " << expected[i];
    if (got.size() != expected.size())
        return testing::AssertionFailure() << got.size() << " values, not " << expected.size();
    return testing::AssertionSuccess();
}

// One posted message as the tests compare it. The result is 1 when the play reached its end, 2
// when another play replaced it and 4 when a command cut it short; device is the id the open gave,
// here 1.
struct Notice {
    uint32_t hwnd, result, device;
    bool operator==(const Notice&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Notice& n) {
    return os << std::hex << "{0x" << n.hwnd << ", " << n.result << ", " << n.device << "}";
}

// Takes the queued MM_MCINOTIFY messages.
std::vector<Notice> take_notices() {
    std::vector<Notice> notices;
    for (const w32::Msg& m : w32::queue) {
        // Anything else in the queue is a failure too, so the lists compared later cannot hide a
        // stray message of another kind.
        EXPECT_EQ(m.message, kMmMciNotify);
        notices.push_back({m.hwnd, m.wparam, m.lparam});
    }
    // Emptying the queue makes each call return only what was posted since the last one, and the
    // "once" and "nothing yet" checks rest on that.
    w32::queue.clear();
    return notices;
}

// Gives each test an open device, an empty queue and full music gain. The game folder is made once
// for the suite, while the parameter block is fetched anew for each test.
class VirtualCd : public testsupport::GuestMemoryTest {
protected:
    static void SetUpTestSuite() {
        // Has to be set before the first open in SetUp. With a real device running, pulls outside
        // the tests' own would move the position and end plays early.
        testsupport::set_env("SKARVEL_NO_AUDIO", "1");
        folder_ = testsupport::make_temp_dir("virtual-cd");
        ASSERT_TRUE(cdtracks::write_wav(folder_ + "/02.wav", {.seed = 2, .frames = 10, .odd_chunk = true}));
        ASSERT_TRUE(cdtracks::write_wav(folder_ + "/03.wav", {.seed = 3, .frames = 2, .declared_frames = 4500}));
        ASSERT_TRUE(cdtracks::write_wav(folder_ + "/04.wav", {.seed = 0, .frames = 100, .extra_bytes = 7}));
        // Only the track05.mp3 line may count, spaces around it included; a line with no length, a
        // length of 0 or a length that is no number must add nothing. If one of them did, the
        // track count of 5 and the disc end would no longer hold.
        ASSERT_TRUE(testsupport::write_text(folder_ + "/cdaudio.txt",
                                            "\x01\x02garbage\n\nonly-a-name\nzero.mp3 0\n  track05.mp3 300 \n"
                                            "not-a-number x\n"));
        // Kept so the suite can go back; the folder has to be the current one by the time SetUp
        // opens the device.
        before_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
    }
    static void TearDownTestSuite() {
        // The way back comes before the removal, because Windows does not delete a directory that
        // is still a process's current one.
        std::filesystem::current_path(before_);
        testsupport::remove_tree(folder_);
    }

    void SetUp() override {
        // The base class goes first, since the scratch block and the string that open() allocates
        // both live in guest memory.
        GuestMemoryTest::SetUp();
        block_ = scratch();
        ASSERT_EQ(open(), 0u);
        w32::queue.clear();
        host::set_music_gain(1.0f);
    }
    void TearDown() override {
        // The result is ignored on purpose: a test may already have closed the device, and the
        // command then answers 257.
        mci(kClose, 0);
        w32::cd_audio_tick();  // a finished play leaves nothing for the next test
        w32::queue.clear();
    }

    // The command with its parameter block holding `words` from offset 0.
    uint32_t mci(uint32_t msg, uint32_t flags, std::initializer_list<uint32_t> words = {}, uint32_t device = 1) {
        // Clearing the block keeps a command from seeing words of the one before. It also wipes
        // the last answer, so answer() has to be read before the next mci() call.
        std::memset(M + block_, 0, 64);
        uint32_t at = block_;
        for (uint32_t w : words) std::memcpy(M + at, &w, 4), at += 4;
        return call_shim("imp_WINMM_mciSendCommandA", {device, msg, flags, block_});
    }
    // Offset 4 holds the result of a status or caps query, and the device id after an open. For a
    // play or a seek the same word is the input position.
    uint32_t answer() const { return guest_dword(block_ + 4); }
    // The type name's address is the third word, at offset 8, and the flag kOpenType says that it
    // is there. Device 0 is passed because no id exists before the open.
    uint32_t open() { return mci(kOpen, kOpenType, {0, 0, rt::alloc_cstr("cdaudio")}, 0); }
    // The format stays in force until it is set again, so it decides how later positions are read
    // and answered. A failed ASSERT here leaves only this helper, not the calling test.
    void set_format(uint32_t format) { ASSERT_EQ(mci(kSet, kSetTimeFormat, {0, format}), 0u); }
    // Track 0 stands for the whole disc and leaves kTrack out, so this helper cannot ask about an
    // invalid track 0; the status table does that by hand. The answer comes in the format last
    // set.
    uint32_t status(uint32_t item, uint32_t track = 0) {
        EXPECT_EQ(mci(kStatus, kItem | (track ? kTrack : 0), {0, 0, item, track}), 0u) << item;
        return answer();
    }

    // Everything the fill gives until it stops, in pulls of `chunk` bytes.
    static std::vector<int16_t> pull_all(int chunk) {
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
        for (;;) {
            const int n = w32::cd_pull(buffer.data(), chunk);
            bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
            // A pull shorter than asked marks the end of the play. When the range is an exact
            // multiple of the chunk, the loop needs one more pull, which gives 0 bytes.
            if (n < chunk) break;
        }
        // Bytes are gathered first and turned into 16-bit values at the end, so where one pull
        // stops and the next begins has no effect on the comparison.
        std::vector<int16_t> values(bytes.size() / 2);
        std::memcpy(values.data(), bytes.data(), values.size() * 2);
        return values;
    }

    // Guest address of the parameter block, an offset into M and not a host pointer.
    uint32_t block_ = 0;
    static inline std::string folder_;
    static inline std::filesystem::path before_;
};

TEST_F(VirtualCd, StatusAnswersInEachTimeFormat) {
    struct Step {
        uint32_t format;
        uint32_t msg, flags;
        std::vector<uint32_t> words;  // the block from offset 0
        uint32_t result;
        // Left empty for the seeks, whose word at offset 4 is their own target and no answer.
        std::optional<uint32_t> answer = {};  // the word at offset 4 afterwards
    };
    // The order matters from the first seek on, because each status after it reads the position
    // that seek left. Milliseconds are frames * 1000 / 75 rounded down: the disc length of 117,560
    // frames gives 1,567,466. The gap counts as part of track 1, so frame 112,700 reads as track 1
    // plus 112,550 frames. Lengths in TMSF carry no track number and are packed as MSF, hence 10
    // << 16 for ten frames.
    const Step steps[] = {
        {kMsf, kStatus, kItem, {0, 0, kTracks}, 0, 5},
        {kMsf, kStatus, kItem | kTrack, {0, 0, kLength, 3}, 0, 1},  // 4,500 frames: a minute
        {kMs, kStatus, kItem | kTrack, {0, 0, kLength, 3}, 0, 60000},
        {kTmsf, kStatus, kItem | kTrack, {0, 0, kLength, 3}, 0, 1},
        {kTmsf, kStatus, kItem | kTrack, {0, 0, kLength, 2}, 0, 10 << 16},
        {kMsf, kStatus, kItem | kTrack, {0, 0, kLength, 4}, 0, msf(100)},  // the 7 bytes are no frame
        {kMsf, kStatus, kItem, {0, 0, kLength}, 0, msf(kDiscEnd - 150)},
        {kMs, kStatus, kItem, {0, 0, kLength}, 0, (kDiscEnd - 150) * 1000 / 75},
        {kMsf, kStatus, kItem | kTrack, {0, 0, kPosition, 2}, 0, msf(112800)},
        {kMsf, kStatus, kItem | kTrack, {0, 0, kPosition, 5}, 0, msf(117410)},
        {kMs, kStatus, kItem | kTrack, {0, 0, kPosition, 2}, 0, 1504000},
        {kTmsf, kStatus, kItem | kTrack, {0, 0, kPosition, 4}, 0, 4},
        {kMsf, kStatus, kItem | kStart, {0, 0, kPosition}, 0, 0x0200},  // frame 150: 2 seconds
        {kTmsf, kStatus, kItem | kStart, {0, 0, kPosition}, 0, 1},
        {kMsf, kStatus, kItem | kTrack, {0, 0, kTrackType, 1}, 0, 0x441},
        {kMsf, kStatus, kItem | kTrack, {0, 0, kTrackType, 2}, 0, 0x440},
        {kMsf, kStatus, kItem | kTrack, {0, 0, kTrackType, 5}, 0, 0x440},
        {kMsf, kStatus, kItem, {0, 0, kTrackType}, 0, 0x441},
        {kMsf, kStatus, kItem, {0, 0, kMode}, 0, 525},
        {kMsf, kStatus, kItem, {0, 0, kMedia}, 0, 1},
        {kMsf, kStatus, kItem, {0, 0, kReady}, 0, 1},
        {kTmsf, kStatus, kItem, {0, 0, kFormat}, 0, kTmsf},
        // Another format stays and reads as MSF.
        {5, kStatus, kItem, {0, 0, kFormat}, 0, 5},
        {5, kStatus, kItem | kTrack, {0, 0, kPosition, 2}, 0, msf(112800)},
        // Errors leave the answer word alone.
        {kMsf, kStatus, 0, {0, 77, kTracks}, 274, 77},
        {kMsf, kStatus, kItem, {0, 77, 9}, 274, 77},
        {kMsf, kStatus, kItem | kTrack, {0, 77, kLength, 0}, 282, 77},
        {kMsf, kStatus, kItem | kTrack, {0, 77, kLength, 6}, 282, 77},
        // Seeks, and where they leave the position.
        {kMsf, kSeek, kTo, {0, msf(112700)}, 0},  // the gap after the data track
        {kMsf, kStatus, kItem, {0, 0, kCurrentTrack}, 0, 1},
        {kTmsf, kStatus, kItem, {0, 0, kPosition}, 0, tmsf(1, 112700 - 150)},
        {kTmsf, kSeek, kTo, {0, tmsf(4, 1)}, 0},
        {kTmsf, kStatus, kItem, {0, 0, kPosition}, 0, tmsf(4, 1)},
        {kMsf, kStatus, kItem, {0, 0, kCurrentTrack}, 0, 4},
        {kMsf, kStatus, kItem, {0, 0, kPosition}, 0, msf(117311)},
        {kMs, kSeek, kTo, {0, 60000}, 0},  // 4,500 frames
        {kMsf, kStatus, kItem, {0, 0, kPosition}, 0, 1},
        {kTmsf, kSeek, kSeekToEnd, {}, 0},  // past the last track: its number, and the offset from its start
        {kTmsf, kStatus, kItem, {0, 0, kPosition}, 0, tmsf(5, 300)},
        {kTmsf, kSeek, kSeekToStart, {}, 0},
        {kTmsf, kStatus, kItem, {0, 0, kPosition}, 0, 1},
        {kMsf, kStatus, kItem, {0, 0, kCurrentTrack}, 0, 1},
        {kTmsf, kSeek, kTo, {0, tmsf(9, 0)}, 0},  // no track 9: frame 0
        {kMsf, kStatus, kItem, {0, 0, kPosition}, 0, 0},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i);
        // Runs before the block is filled, since it sends its own command through the same block
        // and would overwrite the step's words.
        set_format(s.format);
        std::memset(M + block_, 0, 64);
        for (size_t w = 0; w < s.words.size(); ++w) std::memcpy(M + block_ + 4 * w, &s.words[w], 4);
        EXPECT_EQ(call_shim("imp_WINMM_mciSendCommandA", {1, s.msg, s.flags, block_}), s.result);
        // Errors are checked here as well: the 77 put in beforehand must still be there.
        if (s.answer) {
            EXPECT_EQ(answer(), *s.answer);
        }
    }
}

TEST_F(VirtualCd, CommandsNeedTheOpenDeviceOneAndTheCdType) {
    // The fixture's open has already happened, so the captured text holds just this test's calls,
    // and a disc line in it would mean that a later open built the disc again.
    testing::internal::CaptureStderr();
    const uint32_t text = rt::heap_alloc(32, true);
    const uint32_t cd_name = rt::alloc_cstr("CDAudio"), other_name = rt::alloc_cstr("waveaudio");
    const uint32_t element = rt::alloc_cstr("D:");
    struct Case {
        const char* what;
        uint32_t device, msg, flags;
        std::vector<uint32_t> words;
        uint32_t result;
    };
    // Runs in order against one device. Opening it again while open succeeds and gives id 1 once
    // more, and the refused opens leave it usable, as the info call after them shows. The close
    // comes near the end because the last two cases need a closed device. For the type id only the
    // low 16 bits count: 0x30204 is taken as 0x204.
    const Case cases[] = {
        {"device 2", 2, kStatus, kItem, {0, 0, kTracks}, 257},
        {"an unknown message", 1, 0x841, 0, {}, 261},
        {"the name in any case, with an element", 0, kOpen, kOpenType | kOpenElement, {0, 0, cd_name, element}, 0},
        {"type id 0x204 with an ordinal above", 0, kOpen, kOpenTypeId, {0, 0, 0x30204}, 0},
        {"another type name", 0, kOpen, kOpenType, {0, 0, other_name}, 263},
        {"another type id", 0, kOpen, kOpenTypeId, {0, 0, 0x205}, 263},
        {"no type", 0, kOpen, 0, {0, 0, cd_name}, 263},
        {"info", 1, kInfo, 0, {0, text, 6}, 0},
        {"closed", 1, kClose, 0, {}, 0},
        {"after the close", 1, kStatus, kItem, {0, 0, kTracks}, 257},
        {"a play after the close", 1, kPlay, 0, {}, 257},
    };
    for (const Case& c : cases) {
        std::memset(M + block_, 0, 64);
        for (size_t w = 0; w < c.words.size(); ++w) std::memcpy(M + block_ + 4 * w, &c.words[w], 4);
        EXPECT_EQ(call_shim("imp_WINMM_mciSendCommandA", {c.device, c.msg, c.flags, block_}), c.result) << c.what;
        if (c.msg == kOpen && c.result == 0) {
            EXPECT_EQ(answer(), 1u) << c.what;
        }
    }
    // Checked now because the error texts below reuse the buffer. The size of 6 counts the ending
    // zero, which leaves five characters.
    EXPECT_STREQ(reinterpret_cast<const char*>(M + text), "CD Au");
    // The table left the device closed, and the caps query needs it open.
    ASSERT_EQ(open(), 0u);
    EXPECT_EQ(mci(kGetDevCaps, 0, {0, 0, 7}), 0u);
    EXPECT_EQ(answer(), 1u);
    EXPECT_EQ(call_shim("imp_WINMM_mciGetErrorStringA", {282, text, 32}), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(M + text), "MCI error 282");
    // A text that does not fit is cut to the size with its ending zero, and the call still reports
    // success.
    EXPECT_EQ(call_shim("imp_WINMM_mciGetErrorStringA", {257, text, 6}), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(M + text), "MCI e");
    const std::string log = testing::internal::GetCapturedStderr();

    // Opens are logged whether they succeed or not, with a type id in decimal (0x204 is 516) and
    // nothing where the type is absent, hence the two spaces in the fourth line. The call lines
    // appear for failures, with the result at the end.
    for (const char* line : {"MCI_OPEN type CDAudio element \"D:\"\n", "MCI_OPEN type 516 element \"\"\n",
                             "MCI_OPEN type waveaudio element \"\"\n", "MCI_OPEN type  element \"\"\n",
                             "mciSendCommandA(dev 2, msg 0x814, flags 0x100) -> 257\n",
                             "mciSendCommandA(dev 1, msg 0x841, flags 0x0) -> 261\n",
                             "mciSendCommandA(dev 0, msg 0x803, flags 0x1000) -> 263\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    EXPECT_EQ(log.find("msg 0x80a"), std::string::npos) << "a successful call is not logged\n" << log;
    EXPECT_EQ(log.find("CD: virtual disc"), std::string::npos) << "the disc is built once\n" << log;
}

TEST_F(VirtualCd, PlayRangesOutsideTheDiscChangeNothing) {
    struct Case {
        const char* what;
        uint32_t format, flags, from, to;
    };
    // Each case is tried while another play is running. The end is exclusive, so a `to` equal to
    // the start is an empty range and refused. With kTo alone the start is the current position,
    // 112,801. Track 6 does not exist and decodes to frame 0, which lies before track 2.
    const Case cases[] = {
        {"from the end", kMsf, kFrom, msf(kDiscEnd), 0},
        {"from past the end", kMsf, kFrom, msf(kDiscEnd + 75), 0},
        {"to before from", kMsf, kFrom | kTo, msf(112900), msf(112899)},
        {"to at from", kMsf, kFrom | kTo, msf(112900), msf(112900)},
        {"to at the position", kMsf, kTo, 0, msf(112801)},
        {"to track 4 from track 4", kTmsf, kFrom | kTo, 4, 4},
        {"to a track the disc lacks", kTmsf, kFrom | kTo, 2, 6},  // decodes to frame 0
    };
    for (const Case& c : cases) {
        // The first play's positions are MSF, so the format goes back from whatever the previous
        // case set.
        set_format(kMsf);
        // One frame inside track 2. Nothing pulls here, so the play stays at 112,801 and a refused
        // command that moved it would show.
        ASSERT_EQ(mci(kPlay, kNotify | kFrom | kTo, {0x10010, msf(112801), msf(112802)}), 0u);
        set_format(c.format);
        // Carries a different window from the first play, so the notice after the stop tells whose
        // request survived.
        EXPECT_EQ(mci(kPlay, c.flags | kNotify, {0x10020, c.from, c.to}), 282u) << c.what;
        EXPECT_EQ(status(kMode), 526u) << c.what;
        // The position is answered in the case's own format: frame 112,801 is one frame into track
        // 2, or plain MSF.
        EXPECT_EQ(status(kPosition), c.format == kTmsf ? tmsf(2, 1) : msf(112801)) << c.what;
        EXPECT_TRUE(take_notices().empty()) << c.what << ": the pending notice stays";
        ASSERT_EQ(mci(kStop, 0), 0u);
        EXPECT_EQ(take_notices(), (std::vector<Notice>{{0x10010, 4, 1}})) << c.what << ": still the first play's";
    }
}

TEST_F(VirtualCd, NoticesGoToTheWindowThatAsked) {
    set_format(kTmsf);
    // Plays the ten frames of track 2, as the range ends where track 3 starts. The 2 and 3 are
    // track numbers only under TMSF, so that format has to be set first.
    const auto play = [&](uint32_t flags, uint32_t hwnd) {
        ASSERT_EQ(mci(kPlay, flags | kFrom | kTo, {hwnd, 2, 3}), 0u);
    };
    play(kNotify, 0x10010);
    EXPECT_EQ(status(kMode), 526u);
    // Replacing a play posts the old window's notice at once, without a tick.
    play(kNotify, 0x10014);
    EXPECT_EQ(take_notices(), (std::vector<Notice>{{0x10010, 2, 1}})) << "superseded";
    ASSERT_EQ(mci(kStop, 0), 0u);
    EXPECT_EQ(take_notices(), (std::vector<Notice>{{0x10014, 4, 1}})) << "aborted";
    EXPECT_EQ(status(kMode), 525u);

    play(kNotify, 0x10018);
    w32::cd_audio_tick();
    EXPECT_TRUE(take_notices().empty()) << "nothing before the end";
    // Reaching the end in the fill already turns the mode to stopped, but the notice is collected
    // after a tick, so a caller that never ticks would wait for it in vain.
    pull_all(4096);
    EXPECT_EQ(status(kMode), 525u);
    w32::cd_audio_tick();
    EXPECT_EQ(take_notices(), (std::vector<Notice>{{0x10018, 1, 1}})) << "successful";
    w32::cd_audio_tick();
    EXPECT_TRUE(take_notices().empty()) << "once";

    play(0, 0x1001C);
    ASSERT_EQ(mci(kStop, 0), 0u);
    EXPECT_TRUE(take_notices().empty()) << "a play without MCI_NOTIFY asks for none";
    play(kNotify, 0);
    ASSERT_EQ(mci(kStop, 0), 0u);
    EXPECT_TRUE(take_notices().empty()) << "a callback of 0 asks for none";

    struct Ender {
        const char* what;
        uint32_t msg, flags;
    };
    // Each of these commands ends a play as the stop does, with result 4 to the window that asked.
    for (const Ender& e : {Ender{"seek", kSeek, kSeekToStart}, Ender{"door open", kSet, kSetDoorOpen},
                           Ender{"close", kClose, 0}}) {
        play(kNotify, 0x10020);
        ASSERT_EQ(mci(e.msg, e.flags), 0u);
        EXPECT_EQ(take_notices(), (std::vector<Notice>{{0x10020, 4, 1}})) << e.what;
        // Needed after the close; after the other two the device is still open, and opening it
        // again is accepted.
        EXPECT_EQ(open(), 0u);
        set_format(kTmsf);
    }

    // The end reached before the game stops: the stop's notice is the only one.
    play(kNotify, 0x10024);
    // The end is reached but no tick has run, so the notice is still pending when the stop
    // arrives. The stop posts it as 4, and the tick afterwards must not add a second one with 1.
    pull_all(4096);
    ASSERT_EQ(mci(kStop, 0), 0u);
    w32::cd_audio_tick();
    EXPECT_EQ(take_notices(), (std::vector<Notice>{{0x10024, 4, 1}}));
}

TEST_F(VirtualCd, TheFillGivesExactlyThePlayedFrames) {
    struct Case {
        const char* what;
        uint32_t format, from, to;
        int chunk;
        float gain;
        std::vector<int16_t> expected;
    };
    std::vector<int16_t> halved = track_values(0, 0, 100);
    // Division and not a right shift, because a shift rounds negative values down: -1001 / 2 is
    // -500, while -1001 >> 1 is -501.
    for (int16_t& v : halved) v = static_cast<int16_t>(v / 2);  // toward zero: 1001 gives 500
    // From 112,808 the range takes the last 2 frames of track 2, then 5 of track 3, where the file
    // holds 2 and the other 3 are zeros. From 112,640 it takes 10 data frames and the 150 of the
    // gap, 160 silent ones, before track 2 starts. Playing 4 to 5 gives exactly 100 frames, so the
    // 7 extra bytes are never heard. The differing chunk sizes must not change the values.
    const Case cases[] = {
        {"track 2 to track 3", kTmsf, 2, 3, 1000, 1.0f, track_values(2, 0, 10)},
        {"across a track end into a short file", kMsf, msf(112808), msf(112815), 4096, 1.0f,
         joined(track_values(2, 8, 2), track_values(3, 0, 5, 2))},
        {"the data track and the gap are silent", kMsf, msf(112640), msf(112802), 4096, 1.0f,
         joined(silence(160), track_values(2, 0, 2))},
        {"half the music gain, truncated", kTmsf, 4, 5, 1002, 0.5f, halved},
        {"a gain of 0.9995 passes the samples", kTmsf, 4, 5, 1002, 0.9995f, track_values(0, 0, 100)},
    };
    for (const Case& c : cases) {
        // Comes before the play, which reads `from` and `to` in the format in force at that
        // moment.
        set_format(c.format);
        host::set_music_gain(c.gain);
        ASSERT_EQ(mci(kPlay, kFrom | kTo, {0, c.from, c.to}), 0u) << c.what;
        EXPECT_TRUE(same_values(pull_all(c.chunk), c.expected)) << c.what;
        EXPECT_EQ(status(kMode), 525u) << c.what;
        uint8_t more[16];
        // Asking again after the end must give 0 bytes, neither repeating the last frames nor
        // running on into the next track.
        EXPECT_EQ(w32::cd_pull(more, sizeof more), 0) << c.what << ": nothing after the end";
    }
}

TEST_F(VirtualCd, ATrackThatCannotBeReadEndsThePlayAsFinished) {
    set_format(kTmsf);
    // Without kTo the play would run to the end of the disc. The position 5 is the start of track
    // 5 in TMSF.
    ASSERT_EQ(mci(kPlay, kNotify | kFrom, {0x10010, 5}), 0u);  // compressed: no decoder
    uint8_t buffer[4096];
    // The unreadable track ends the play on the first pull, and the game gets the same result 1 as
    // for a track played through, so a game waiting for that notice goes on.
    EXPECT_EQ(w32::cd_pull(buffer, sizeof buffer), 0);
    EXPECT_EQ(status(kMode), 525u);
    w32::cd_audio_tick();
    EXPECT_EQ(take_notices(), (std::vector<Notice>{{0x10010, 1, 1}}));

    // Track 4 played up to the compressed one: its frames, then the end.
    ASSERT_EQ(mci(kPlay, kNotify | kFrom, {0x10014, tmsf(4, 99)}), 0u);
    // Offset 99 is the last frame of track 4, frame 117,409. That one frame must still come out in
    // full before the next track stops the play.
    EXPECT_TRUE(same_values(pull_all(4096), track_values(0, 99, 1)));
    w32::cd_audio_tick();
    EXPECT_EQ(take_notices(), (std::vector<Notice>{{0x10014, 1, 1}}));
}

}  // namespace

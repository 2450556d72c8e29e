// The guest thread plays, stops, changes, duplicates and releases sound buffers while
// SDL's real audio thread mixes them (the dummy driver, pulling small blocks as fast as
// it can). Meant for the sanitizer build: a buffer freed while the mixer can still reach
// it, or a data race on the play state, shows there.
#include <SDL3/SDL_timer.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "dx/com.h"
#include "runtime/memory.h"
#include "runtime/module_interface.h"
#include "tests/support/shim_call.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::guest_dword;

// Slot 2 is Release on both interfaces. Slots 3 and 5 are used on the DirectSound object alone, as
// a buffer's table has other methods there.
enum : int { kRelease = 2, kCreateSoundBuffer = 3, kDuplicate = 5 };
enum : int {
    kGetStatus = 9, kLock = 11, kPlay = 12, kSetCurrentPosition = 13, kSetVolume = 15,
    kSetPan = 16, kSetFrequency = 17, kStop = 18
};

template <class... Args>
uint32_t call(uint32_t self, int slot, Args... args) {
    // The object's first dword is the address of its table, and entry 4 * slot holds the function.
    // A negative volume or pan travels as its two's complement dword.
    const uint32_t all[] = {self, static_cast<uint32_t>(args)...};
    return testsupport::call_guest(guest_dword(guest_dword(self) + 4 * slot), all);
}

void put32(uint32_t va, uint32_t v) { std::memcpy(M + va, &v, 4); }
void put16(uint32_t va, uint16_t v) { std::memcpy(M + va, &v, 2); }

TEST(DsoundStress, BuffersComeAndGoWhileTheAudioThreadMixes) {
    // SDL chooses its audio driver when its audio starts, so the environment is set before
    // DirectSoundCreate.
    testsupport::set_env("SDL_AUDIO_DRIVER", "dummy");
    testsupport::set_env("SDL_AUDIO_DUMMY_TIMESCALE", "0");
    testsupport::set_env("SDL_AUDIO_DEVICE_SAMPLE_FRAMES", "64");
    testsupport::unset_env("SKARVEL_NO_AUDIO");
    testsupport::set_env("SKARVEL_MIX_VOICES", "3");
    testsupport::guest_memory_once();
    const uint32_t scratch = rt::heap_alloc(256, true);
    // The three areas share one block without overlapping: out-words from 0, the descriptor from
    // 64, the wave format from 128. Each creation overwrites them.
    const uint32_t out = scratch, desc = scratch + 64, wfx = scratch + 128;
    ASSERT_EQ(testsupport::call_shim("imp_DSOUND_DirectSoundCreate", {0, out, 0}), 0u);
    const uint32_t ds = guest_dword(out);

    // The fixed seed repeats the same stream of numbers, but the step count and the interleaving
    // with the audio thread still vary.
    std::mt19937 random(16);
    // Gives 0 to n - 1; n must not be 0.
    const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    std::vector<uint32_t> live;
    const auto make = [&](uint16_t channels, uint16_t bits, uint32_t rate, uint16_t align, uint32_t size) {
        put16(wfx, 1);
        put16(wfx + 2, channels);
        put32(wfx + 4, rate);
        put16(wfx + 12, align);
        put16(wfx + 14, bits);
        put32(desc + 4, 0);
        put32(desc + 8, size);
        put32(desc + 16, wfx);
        EXPECT_EQ(call(ds, kCreateSoundBuffer, desc, out, 0), 0u);
        return guest_dword(out);
    };
    const auto create = [&] {
        const uint16_t channels = static_cast<uint16_t>(1 + pick(2)), bits = pick(2) ? 16 : 8;
        // The regular alignment for stereo at 16 bits is 2 * 16 / 8 = 4; one time in eight it is
        // 0, 1 or 2 instead.
        const uint16_t align = static_cast<uint16_t>(pick(8) == 0 ? pick(3) : channels * bits / 8);  // now and then odd
        const uint32_t size = pick(6) == 0 ? pick(4) : 64 + pick(20000);  // now and then shorter than a frame
        live.push_back(make(channels, bits, 4000 + pick(90000), align, size));
    };

    // A tenth of a second played once: its end shows that the audio thread mixed.
    const uint32_t witness = make(1, 8, 44100, 1, 4410);
    // The witness stays out of live, so no random step can stop or release it.
    call(witness, kPlay, 0, 0, 0);

    const uint64_t until = SDL_GetTicks() + 1500;
    int steps = 0;
    // Both limits must be met: the time lets the mixer run, the count guarantees enough steps on a
    // slow build.
    while (SDL_GetTicks() < until || steps < 2000) {
        ++steps;
        // Creating below four buffers also keeps live from being empty, which would make the pick
        // below divide by 0.
        if (live.size() < 4 || pick(10) == 0) {
            create();
            continue;
        }
        const size_t index = pick(static_cast<uint32_t>(live.size()));
        const uint32_t buffer = live[index];
        switch (pick(9)) {
        case 0: call(buffer, kPlay, 0, 0, pick(2)); break;
        case 1: call(buffer, kStop); break;
        case 2: call(buffer, kSetVolume, -static_cast<int32_t>(pick(3000))); break;
        case 3: call(buffer, kSetPan, static_cast<int32_t>(pick(4001)) - 2000); break;
        case 4: call(buffer, kSetFrequency, pick(3) == 0 ? 0 : 100 + pick(200000)); break;
        case 5: call(buffer, kSetCurrentPosition, random()); break;
        case 6:
            // The copy shares its samples with the source and starts looping at once, so either
            // can be released while the other plays.
            if (call(ds, kDuplicate, buffer, out) == 0) {
                live.push_back(guest_dword(out));
                call(live.back(), kPlay, 0, 0, 1);
            }
            break;
        case 7:
            // Offset and length ignore the buffer's size, so locks may wrap or overrun. Success is
            // checked first because a refused lock leaves old words in out.
            if (call(buffer, kLock, pick(30000), pick(30000), out, out + 4, out + 8, out + 12, 0) == 0) {
                std::memset(M + guest_dword(out), static_cast<int>(random()), guest_dword(out + 4));
            }
            call(buffer, kGetStatus, out);
            break;
        default:
            // No step adds a reference, so one Release must reach 0, even while the buffer plays.
            EXPECT_EQ(call(buffer, kRelease), 0u);
            live.erase(live.begin() + static_cast<ptrdiff_t>(index));
            break;
        }
    }
    // Must come before the releases, while the witness still exists.
    call(witness, kGetStatus, out);
    EXPECT_EQ(guest_dword(out), 0u) << "the audio thread never mixed";
    for (uint32_t buffer : live) EXPECT_EQ(call(buffer, kRelease), 0u);
    EXPECT_EQ(call(witness, kRelease), 0u);
    EXPECT_EQ(call(ds, kRelease), 0u);
}

}  // namespace

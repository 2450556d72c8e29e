// The virtual CD: the WAV headers of "02.wav" and "03.wav" and the list "cdaudio.txt",
// read at the first open, then the tracks' lengths asked for and the second track played
// through the stream's fill function.
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "win32/winmm_cd.h"

namespace {

constexpr uint32_t kOpen = 0x803, kClose = 0x804, kPlay = 0x806, kSet = 0x80D, kStatus = 0x814;
constexpr uint32_t kOpenTypeId = 0x1000, kCdAudioTypeId = 0x204;
constexpr uint32_t kFrom = 0x4, kTrack = 0x10, kStatusItem = 0x100, kSetTimeFormat = 0x400;
constexpr uint32_t kItemLength = 1, kItemNumberOfTracks = 3, kFormatTmsf = 10;

uint32_t mci(uint32_t device, uint32_t msg, uint32_t flags, uint32_t params) {
    return fuzz::call_shim("imp_WINMM_mciSendCommandA", {device, msg, flags, params});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    static const uint32_t params = fuzz::guest_block(0x40);
    fuzz::Input in(data, size);
    const uint32_t wavs = in.byte() % 3;
    const char* const names[] = {"02.wav", "03.wav"};
    // With wavs at 1, 02.wav is written and 03.wav removed: the scratch folder outlives a run, so
    // a file from an earlier input would otherwise still be there.
    for (uint32_t i = 0; i < 2; ++i) {
        if (i < wavs) fuzz::write_file(names[i], in.bytes(in.u16()));
        else fuzz::remove_file(names[i]);
    }
    fuzz::write_file("cdaudio.txt", in.rest());
    // The files are read at the first open, so a disc kept from the previous input would hide the
    // ones just written.
    w32::cd_forget_disc();

    // One block serves every command: the answer or format at +4, the item at +8, the track at
    // +12. It is static, so an earlier run's values are cleared first.
    std::memset(M + params, 0, 0x40);
    fuzz::put32(params + 8, kCdAudioTypeId);
    fuzz::check(mci(0, kOpen, kOpenTypeId, params) == 0, "the CD opens");
    const uint32_t device = fuzz::get32(params + 4);
    fuzz::put32(params + 4, kFormatTmsf);
    mci(device, kSet, kSetTimeFormat, params);
    fuzz::put32(params + 8, kItemNumberOfTracks);
    fuzz::check(mci(device, kStatus, kStatusItem, params) == 0, "the CD answers its number of tracks");
    const uint32_t tracks = fuzz::get32(params + 4);
    // Two WAV files mean at least three tracks, even when their headers are garbage.
    fuzz::check(tracks >= 1 + wavs, "the disc holds the data track and every WAV track");
    for (uint32_t t = 1; t <= tracks && t <= 8; ++t) {
        fuzz::put32(params + 8, kItemLength);
        fuzz::put32(params + 12, t);
        fuzz::check(mci(device, kStatus, kStatusItem | kTrack, params) == 0, "every track has a length");
    }
    // Replaces the last answer at +4. In TMSF the low byte is the track, so 2 means its very
    // start. The result goes unchecked.
    fuzz::put32(params + 4, 2);  // from track 2
    mci(device, kPlay, kFrom, params);
    std::vector<uint8_t> out(8192);
    for (int i = 0; i < 3; ++i) {
        const int got = w32::cd_pull(out.data(), static_cast<int>(out.size()));
        fuzz::check(got >= 0 && got <= static_cast<int>(out.size()), "a pull fills at most its buffer");
    }
    mci(device, kClose, 0, params);
    return 0;
}

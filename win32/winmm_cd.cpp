// The virtual audio CD behind WinMM's command interface: one CD audio device (ID 1)
// playing a disc made of the WAV files in the game folder, with the frame arithmetic of a
// real disc (75 frames a second, 2,352 bytes of 16-bit stereo 44100 Hz samples a frame).
// Track 1 is the game's data; "02.wav", "03.wav", ... follow it, and when one is missing
// the tracks listed in "cdaudio.txt" (compressed, which nothing here decodes) end the
// disc. A play is a host audio source pulled on the audio thread; its end reaches the
// game as MM_MCINOTIFY, posted from the game thread by cd_audio_tick.
#include "win32/winmm_cd.h"

#include <SDL3/SDL_audio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/host_audio.h"
#include "platform/plat.h"
#include "runtime/dispatch.h"
#include "runtime/file_helpers.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "win32/guest_buffers.h"
#include "win32/support.h"
#include "win32/user32.h"

namespace w32 {
namespace {

constexpr uint32_t kDeviceId = 1;
constexpr uint32_t kFrameBytes = 2352;
constexpr uint32_t kDiscStart = 150;           // the disc's first frame
constexpr uint32_t kDataTrackFrames = 112500;  // track 1, the game's data
constexpr uint32_t kFirstAudioFrame = 112800;  // after 150 frames that belong to no track
constexpr uint32_t kLastWavTrack = 99;
constexpr uint32_t kMmMciNotify = 0x3B9;

// MCI error numbers.
constexpr uint32_t kErrInvalidDeviceId = 257, kErrUnrecognizedCommand = 261, kErrInvalidDeviceName = 263;
constexpr uint32_t kErrUnsupportedFunction = 274, kErrOutOfRange = 282;

// Messages and their flags.
constexpr uint32_t kMciOpen = 0x803, kMciClose = 0x804, kMciPlay = 0x806, kMciSeek = 0x807, kMciStop = 0x808;
constexpr uint32_t kMciPause = 0x809, kMciInfo = 0x80A, kMciGetDevCaps = 0x80B, kMciSet = 0x80D;
constexpr uint32_t kMciStatus = 0x814, kMciResume = 0x855;
constexpr uint32_t kMciNotify = 0x1, kMciFrom = 0x4, kMciTo = 0x8, kMciTrack = 0x10;
constexpr uint32_t kMciOpenElement = 0x200, kMciOpenTypeId = 0x1000, kMciOpenType = 0x2000;
constexpr uint32_t kMciSeekToStart = 0x100, kMciSeekToEnd = 0x200;
constexpr uint32_t kMciSetDoorOpen = 0x100, kMciSetTimeFormat = 0x400;
constexpr uint32_t kMciStatusItem = 0x100, kMciStatusStart = 0x200;
constexpr uint32_t kCdAudioTypeId = 0x204;

// Status items and answers.
constexpr uint32_t kStatusLength = 1, kStatusPosition = 2, kStatusNumberOfTracks = 3, kStatusMode = 4;
constexpr uint32_t kStatusMediaPresent = 5, kStatusTimeFormat = 6, kStatusReady = 7, kStatusCurrentTrack = 8;
constexpr uint32_t kStatusTrackType = 0x4001;
constexpr uint32_t kModeStopped = 525, kModePlaying = 526, kModePaused = 529;
constexpr uint32_t kTrackTypeAudio = 0x440, kTrackTypeOther = 0x441;
constexpr int kLoggedStatusAnswers = 40;

// MM_MCINOTIFY's wParam.
constexpr uint32_t kNotifySuccessful = 1, kNotifySuperseded = 2, kNotifyAborted = 4;

// Time formats; any other value reads as MSF.
constexpr uint32_t kFormatMilliseconds = 0, kFormatMsf = 2, kFormatTmsf = 10;

struct Track {
    uint32_t start = 0;   // absolute frame of the first frame
    uint32_t frames = 0;
    bool audio = false;   // false for the data track
    std::string path;     // host path of the track's file
    uint32_t data_offset = 0;  // of a WAV file's samples
    bool compressed = false;   // listed in "cdaudio.txt"
};

std::unique_ptr<plat::File> open_for_reading(const std::string& path) {
    plat::FileError error;
    return plat::host()->fs->open(path, true, false, plat::Disposition::OpenExisting, &error);
}

// A WAV track's samples, read sequentially through the file's 32 KB buffer.
class WavTrack final : public host::TrackDecoder {
public:
    WavTrack(std::unique_ptr<plat::File> file, int64_t size, uint32_t data_offset)
        : file_(std::move(file), size), data_offset_(data_offset) {}

    int read(uint8_t* dst, int bytes) override {
        return bytes <= 0 ? 0 : static_cast<int>(file_.read(dst, static_cast<uint32_t>(bytes)));
    }
    bool seek(uint64_t offset) override {
        return file_.seek(static_cast<int64_t>(data_offset_ + offset), plat::Seek::Begin) >= 0;
    }

private:
    plat::BufferedReadFile file_;
    uint32_t data_offset_;
};

std::unique_ptr<host::TrackDecoder> open_decoder(const Track& t) {
    if (t.compressed) return host::open_mp3_track(t.path);
    std::unique_ptr<plat::File> file = open_for_reading(t.path);
    if (!file) return nullptr;
    const auto size = static_cast<int64_t>(file->info().size);
    return std::make_unique<WavTrack>(std::move(file), size, t.data_offset);
}

// The device. The disc is built at the first open, before any play, so the audio thread
// only ever reads it. Never destroyed: the audio thread may pull while the process exits,
// after static objects are gone.
struct CdState {
    std::vector<Track> tracks;
    bool disc_loaded = false;
    bool is_open = false;
    uint32_t time_format = kFormatMsf;
    uint32_t notify_hwnd = 0;  // window of the pending notice, 0 when none is pending
    bool stream_opened = false;
    SDL_AudioStream* stream = nullptr;
    int status_logs = 0;

    // Guards the play position and the decoder between the game thread and the audio
    // thread, for the whole of one pull.
    std::mutex mu;
    uint32_t pos = 0;          // current absolute frame
    uint32_t play_end = 0;     // exclusive
    uint32_t frame_carry = 0;  // bytes already played of the frame at pos
    bool paused = false;
    std::unique_ptr<host::TrackDecoder> cur_src;
    int32_t cur_track = -1;
    uint64_t cur_off = 0;  // where cur_src stands in its track's data; all ones after an open

    std::atomic<bool> playing{false};   // written under mu
    std::atomic<bool> finished{false};  // set by the audio thread, taken by cd_audio_tick
};

CdState& cd = *new CdState;

uint32_t disc_end() {
    const Track& last = cd.tracks.back();
    return last.start + last.frames;
}

bool holds(const Track& t, uint32_t frame) { return t.start <= frame && frame - t.start < t.frames; }

// The index of the track holding the frame, or -1.
int track_holding(uint32_t frame) {
    for (size_t i = 0; i < cd.tracks.size(); ++i)
        if (holds(cd.tracks[i], frame)) return static_cast<int>(i);
    return -1;
}

// ---- building the disc ----

struct WavData {
    uint32_t offset = 0;
    uint32_t frames = 0;
};

// The "data" chunk after the 12-byte RIFF header, which is not examined; the format
// chunk is not read either (the samples are taken as the disc's). Zeros when the chunk
// headers run out first.
WavData find_wav_data(plat::File& file) {
    uint64_t at = 12;
    for (;;) {
        uint8_t header[8];
        if (at + 8 > UINT32_MAX || file.seek(static_cast<int64_t>(at), plat::Seek::Begin) < 0 ||
            file.read(header, 8) != 8)
            return {};
        uint32_t size;
        std::memcpy(&size, header + 4, 4);
        at += 8;
        if (std::memcmp(header, "data", 4) == 0) return {static_cast<uint32_t>(at), size / kFrameBytes};
        at += uint64_t{size} + (size & 1);  // chunks keep even offsets
    }
}

// The compressed tracks that "cdaudio.txt" lists as "NAME FRAMES"; lines that do not
// parse or give no frames are skipped, and a missing file adds nothing.
void add_listed_tracks(uint32_t* next) {
    std::vector<std::string> lines;
    if (!rt::read_lines(host_path("cdaudio.txt"), lines)) return;
    for (const std::string& line : lines) {
        char name[32];
        unsigned frames = 0;
        if (std::sscanf(line.c_str(), "%31s %u", name, &frames) != 2 || frames == 0) continue;
        cd.tracks.push_back({*next, frames, true, host_path(name), 0, true});
        *next += frames;
    }
}

void build_disc() {
    cd.tracks.push_back({kDiscStart, kDataTrackFrames, false, "", 0, false});
    uint32_t next = kFirstAudioFrame;
    for (uint32_t n = 2; n <= kLastWavTrack; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%02u.wav", n);
        const std::string path = host_path(name);
        const std::unique_ptr<plat::File> file = open_for_reading(path);
        if (!file) {
            add_listed_tracks(&next);
            break;
        }
        const WavData data = find_wav_data(*file);
        cd.tracks.push_back({next, data.frames, true, path, data.offset, false});
        next += data.frames;
    }
    rt::log("CD: virtual disc with %zu tracks (%u audio), %u frames\n", cd.tracks.size(),
            static_cast<uint32_t>(cd.tracks.size() - 1), disc_end());
}

// ---- time formats ----

uint32_t msf(uint32_t frame) { return frame / 4500 | (frame / 75 % 60) << 8 | (frame % 75) << 16; }

uint32_t encode(uint32_t frame) {
    if (cd.time_format == kFormatMilliseconds) return frame * 1000u / 75;
    if (cd.time_format != kFormatTmsf) return msf(frame);
    int i = track_holding(frame);
    if (i < 0) i = frame < disc_end() ? 0 : static_cast<int>(cd.tracks.size()) - 1;
    const Track& t = cd.tracks[static_cast<size_t>(i)];
    const uint32_t r = frame > t.start ? frame - t.start : 0;
    return static_cast<uint32_t>(i + 1) | (r / 4500) << 8 | (r / 75 % 60) << 16 | (r % 75) << 24;
}

uint32_t decode(uint32_t v) {
    const uint32_t b0 = v & 0xFF, b1 = v >> 8 & 0xFF, b2 = v >> 16 & 0xFF, b3 = v >> 24;
    if (cd.time_format == kFormatMilliseconds) return v * 75u / 1000;
    if (cd.time_format != kFormatTmsf) return 4500 * b0 + 75 * b1 + b2;
    if (b0 == 0 || b0 > cd.tracks.size()) return 0;
    return cd.tracks[b0 - 1].start + 4500 * b1 + 75 * b2 + b3;
}

// ---- playing, stopping and the notices ----

// Posts the pending notice, if any, with this result and clears it.
void notify(uint32_t result) {
    if (cd.notify_hwnd == 0) return;
    post_message(cd.notify_hwnd, kMmMciNotify, result, kDeviceId);
    cd.notify_hwnd = 0;
}

void stop_playback() {
    {
        std::lock_guard<std::mutex> lock(cd.mu);
        cd.playing = false;
        cd.paused = false;
    }
    notify(kNotifyAborted);
}

void start_playback(uint32_t from, uint32_t to) {
    if (!cd.stream_opened) {
        cd.stream_opened = true;
        cd.stream = host::audio_open_source({SDL_AUDIO_S16LE, 2, 44100}, cd_pull);
    }
    std::lock_guard<std::mutex> lock(cd.mu);
    cd.pos = from;
    cd.play_end = to;
    cd.frame_carry = 0;
    cd.paused = false;
    cd.finished = false;
    cd.playing = true;
}

uint32_t current_pos() {
    std::lock_guard<std::mutex> lock(cd.mu);
    return cd.pos;
}

void set_paused(bool paused) {
    std::lock_guard<std::mutex> lock(cd.mu);
    cd.paused = paused;
}

// The music gain, truncated toward zero, on every 16-bit sample.
void apply_music_gain(uint8_t* bytes, uint32_t length) {
    const float gain = host::music_gain();
    if (!(gain < 0.999f) || length < 2) return;
    const uint32_t count = length / 2;
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128 g = _mm_set1_ps(gain);
    for (; i + 8 <= count; i += 8) {
        auto* at = reinterpret_cast<__m128i*>(bytes + 2 * i);
        const __m128i s = _mm_loadu_si128(at);
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(s, s), 16);
        const __m128i lo_scaled = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(lo), g));
        const __m128i hi_scaled = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(hi), g));
        _mm_storeu_si128(at, _mm_packs_epi32(lo_scaled, hi_scaled));
    }
#endif
    for (; i < count; ++i) {
        int16_t s;
        std::memcpy(&s, bytes + 2 * i, 2);
        const auto scaled = static_cast<int32_t>(static_cast<float>(s) * gain);
        s = static_cast<int16_t>(std::clamp(scaled, -32768, 32767));
        std::memcpy(bytes + 2 * i, &s, 2);
    }
}

// ---- the commands ----

bool is_cd_type_name(const std::string& name) {
    static constexpr char kName[] = "cdaudio";
    if (name.size() != sizeof kName - 1) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i]) return false;
    }
    return true;
}

// MCI_OPEN_PARMS: callback 0, device ID 4, device type 8, element name 12.
uint32_t open_device(uint32_t flags, uint32_t params) {
    bool cd_type = false;
    std::string type;
    if (flags & kMciOpenTypeId) {
        const uint32_t id = field32(params, 8) & 0xFFFF;
        cd_type = id == kCdAudioTypeId;
        type = std::to_string(id);
    } else if (flags & kMciOpenType) {
        type = read_string(field32(params, 8));
        cd_type = is_cd_type_name(type);
    }
    const std::string element = (flags & kMciOpenElement) ? read_string(field32(params, 12)) : std::string();
    rt::log("MCI_OPEN type %s element \"%s\"\n", type.c_str(), element.c_str());
    if (!cd_type) return kErrInvalidDeviceName;
    if (!cd.disc_loaded) {
        build_disc();
        cd.disc_loaded = true;
    }
    cd.is_open = true;
    cd.time_format = kFormatMsf;
    set_field32(params, 4, kDeviceId);
    return 0;
}

// MCI_PLAY_PARMS: callback 0, from 4, to 8.
uint32_t play(uint32_t flags, uint32_t params) {
    const uint32_t end = disc_end();
    const uint32_t from = (flags & kMciFrom) ? decode(field32(params, 4)) : current_pos();
    const uint32_t to = (flags & kMciTo) ? decode(field32(params, 8)) : end;
    if (from >= end || to <= from) return kErrOutOfRange;
    notify(kNotifySuperseded);
    start_playback(from, std::min(end, to));
    // The whole callback word: window handles lie above 16 bits.
    if (flags & kMciNotify) cd.notify_hwnd = field32(params, 0);
    return 0;
}

// MCI_SEEK_PARMS: callback 0, to 4.
void seek(uint32_t flags, uint32_t params) {
    stop_playback();
    std::lock_guard<std::mutex> lock(cd.mu);
    if (flags & kMciSeekToStart) {
        cd.pos = kDiscStart;
    } else if (flags & kMciSeekToEnd) {
        cd.pos = disc_end();
    } else if (flags & kMciTo) {
        cd.pos = decode(field32(params, 4));
    }
}

// MCI_STATUS_PARMS: callback 0, answer 4, item 8, track 12.
uint32_t status(uint32_t flags, uint32_t params) {
    if (!(flags & kMciStatusItem)) return kErrUnsupportedFunction;
    const uint32_t item = field32(params, 8), track = field32(params, 12);
    const bool by_track = flags & kMciTrack;
    if (by_track && (track == 0 || track > cd.tracks.size())) return kErrOutOfRange;
    const Track* t = by_track ? &cd.tracks[track - 1] : nullptr;
    uint32_t answer = 0;
    switch (item) {
        case kStatusLength: {
            const uint32_t frames = t ? t->frames : disc_end() - kDiscStart;
            answer = cd.time_format == kFormatMilliseconds ? encode(frames) : msf(frames);
            break;
        }
        case kStatusPosition:
            answer = encode(t ? t->start : (flags & kMciStatusStart) ? kDiscStart : current_pos());
            break;
        case kStatusNumberOfTracks: answer = static_cast<uint32_t>(cd.tracks.size()); break;
        case kStatusMode: {
            std::lock_guard<std::mutex> lock(cd.mu);
            answer = !cd.playing ? kModeStopped : cd.paused ? kModePaused : kModePlaying;
            break;
        }
        case kStatusMediaPresent:
        case kStatusReady: answer = 1; break;
        case kStatusTimeFormat: answer = cd.time_format; break;
        case kStatusCurrentTrack: {
            const int i = track_holding(current_pos());
            answer = i < 0 ? 1 : static_cast<uint32_t>(i + 1);
            break;
        }
        case kStatusTrackType: answer = t && t->audio ? kTrackTypeAudio : kTrackTypeOther; break;
        default: return kErrUnsupportedFunction;
    }
    set_field32(params, 4, answer);
    if (cd.status_logs < kLoggedStatusAnswers) {
        ++cd.status_logs;
        rt::log("  status item %u track %u -> 0x%08x\n", item, track, answer);
    }
    return 0;
}

uint32_t send_command(uint32_t device, uint32_t msg, uint32_t flags, uint32_t params) {
    if (msg == kMciOpen) return open_device(flags, params);
    if (device != kDeviceId || !cd.is_open) return kErrInvalidDeviceId;
    switch (msg) {
        case kMciClose:
            stop_playback();
            cd.is_open = false;
            return 0;
        case kMciPlay: return play(flags, params);
        case kMciSeek: seek(flags, params); return 0;
        case kMciStop: stop_playback(); return 0;
        case kMciPause: set_paused(true); return 0;
        case kMciResume: set_paused(false); return 0;
        case kMciInfo: {
            // MCI_INFO_PARMS: callback 0, text 4, its size 8.
            const uint32_t text = field32(params, 4), size = field32(params, 8);
            if (!is_null(text) && size != 0) rt::write_cstr(text, "CD Audio", size);
            return 0;
        }
        case kMciGetDevCaps: set_field32(params, 4, 1); return 0;
        case kMciSet:
            if (flags & kMciSetTimeFormat) cd.time_format = field32(params, 4);
            if (flags & kMciSetDoorOpen) stop_playback();
            return 0;
        case kMciStatus: return status(flags, params);
        default: return kErrUnrecognizedCommand;
    }
}

}  // namespace

int cd_pull(uint8_t* dst, int bytes) {
    if (bytes <= 0) return 0;
    const auto length = static_cast<uint32_t>(bytes);
    uint32_t written = 0;
    std::lock_guard<std::mutex> lock(cd.mu);
    while (written < length) {
        if (!cd.playing || cd.paused) break;
        if (cd.pos >= cd.play_end) {
            cd.playing = false;
            cd.finished = true;
            break;
        }
        int index = cd.cur_track;
        if (index < 0 || !holds(cd.tracks[static_cast<size_t>(index)], cd.pos)) index = track_holding(cd.pos);
        uint32_t n = 0;
        if (index < 0 || !cd.tracks[static_cast<size_t>(index)].audio) {
            // The data track and the frames of no track play as silence.
            n = std::min(kFrameBytes - cd.frame_carry, length - written);
            std::memset(dst + written, 0, n);
        } else {
            const Track& t = cd.tracks[static_cast<size_t>(index)];
            if (index != cd.cur_track) {
                cd.cur_src.reset();
                cd.cur_src = open_decoder(t);
                cd.cur_track = index;
                cd.cur_off = UINT64_MAX;
            }
            if (!cd.cur_src) {
                // A track that cannot be read ends the play, as a finished one.
                cd.playing = false;
                cd.finished = true;
                break;
            }
            const uint64_t off = uint64_t{cd.pos - t.start} * kFrameBytes + cd.frame_carry;
            if (off != cd.cur_off) cd.cur_src->seek(off);
            const uint64_t frames_left = std::min<uint64_t>(cd.play_end - cd.pos, t.start + uint64_t{t.frames} - cd.pos);
            n = static_cast<uint32_t>(std::min<uint64_t>(frames_left * kFrameBytes - cd.frame_carry, length - written));
            const int got = std::clamp(cd.cur_src->read(dst + written, static_cast<int>(n)), 0, static_cast<int>(n));
            cd.cur_off = off + n;
            std::memset(dst + written + got, 0, n - static_cast<uint32_t>(got));
        }
        const uint32_t total = cd.frame_carry + n;
        cd.pos += total / kFrameBytes;
        cd.frame_carry = total % kFrameBytes;
        written += n;
    }
    apply_music_gain(dst, written);
    return static_cast<int>(written);
}

void cd_forget_disc() {
    stop_playback();
    std::lock_guard<std::mutex> lock(cd.mu);
    cd.tracks.clear();
    cd.disc_loaded = false;
    cd.cur_src.reset();
    cd.cur_track = -1;
}

void cd_audio_tick() {
    if (!cd.finished.load(std::memory_order_relaxed) || !cd.finished.exchange(false)) return;
    notify(kNotifySuccessful);
}

}  // namespace w32

SKARVEL_SHIM(WINMM, mciSendCommandA, 4) {
    const uint32_t device = f.arg(0), msg = f.arg(1), flags = f.arg(2), params = f.arg(3);
    const uint32_t result = w32::send_command(device, msg, flags, params);
    if (msg == w32::kMciOpen || msg == w32::kMciPlay || result != 0 || rt::trace_imports)
        rt::log("mciSendCommandA(dev %u, msg 0x%x, flags 0x%x) -> %u\n", device, msg, flags, result);
    f.ret(result);
}

SKARVEL_SHIM(WINMM, mciGetErrorStringA, 3) {
    char text[32];
    std::snprintf(text, sizeof text, "MCI error %u", f.arg(0));
    if (!w32::is_null(f.arg(1))) rt::write_cstr(f.arg(1), text, f.arg(2));
    f.ret(1);
}

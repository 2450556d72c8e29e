// The WinMM mixer: one device with one destination line (the speakers, master volume)
// and two source lines (wave out and compact disc), each with one volume control. Every
// volume the game sets becomes the matching gain of the host audio output: master the
// device gain, wave the sound effects', CD audio the music's.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "game/game_queries.h"
#include "host/host_audio.h"
#include "runtime/dispatch.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "win32/guest_buffers.h"

namespace w32 {
namespace {

constexpr uint32_t kMixerHandle = 0x004D0001;
constexpr uint32_t kErrBadDeviceId = 2, kErrInvalidParam = 11, kErrInvalidLine = 1024, kErrInvalidControl = 1025;

// MIXERLINEA: 168 bytes; MIXERCONTROLA: 148 bytes.
constexpr uint32_t kLineBytes = 168, kLineClearedMax = 164, kControlBytes = 148;
// Line queries (flags AND 0xF) and control queries.
constexpr uint32_t kByDestination = 0, kBySource = 1, kByLineId = 2, kByComponentType = 3;
constexpr uint32_t kControlById = 1, kControlByType = 2;
constexpr uint32_t kVolumeControl = 0x50030001;
constexpr uint32_t kFullVolume = 0xFFFF;
constexpr uint32_t kMasterControl = 1, kWaveControl = 2, kCdControl = 3;
constexpr int kLoggedCalls = 30;

struct Line {
    uint32_t id, destination, source, component_type, control_id;
    const char* short_name;
    const char* name;
    uint32_t target_type;
};

constexpr Line kLines[] = {
    {0xFFFF0000, 0, 0, 4, kMasterControl, "Master", "Master Volume", 0},        // speakers
    {0x1000, 0, 0, 0x1008, kWaveControl, "Wave", "Wave Volume", 1},             // wave out
    {0x1001, 0, 1, 0x1005, kCdControl, "CD Audio", "CD Audio Volume", 5},       // compact disc
};

// By control ID; entry 0 is not used.
uint32_t volume[4] = {0, kFullVolume, kFullVolume, kFullVolume};
// The first setting of the master volume in this run has been seen.
bool startup_master = false;

void trace(const char* function, uint32_t a, uint32_t b) {
    static int n = 0;
    if (n >= kLoggedCalls) return;
    ++n;
    rt::log("mixer: %s(0x%x, 0x%x)\n", function, a, b);
}

template <class Match>
const Line* find_line(Match match) {
    for (const Line& line : kLines)
        if (match(line)) return &line;
    return nullptr;
}

bool is_volume_control(uint32_t id) { return id >= kMasterControl && id <= kCdControl; }

void set_gain(uint32_t control, uint32_t value) {
    const float gain = static_cast<float>(value) / 65535.0f;
    if (control == kMasterControl) host::set_master_gain(gain);
    if (control == kWaveControl) host::set_sfx_gain(gain);
    if (control == kCdControl) host::set_music_gain(gain);
}

}  // namespace
}  // namespace w32

using w32::field32;

SKARVEL_SHIM(WINMM, mixerGetNumDevs, 0) { f.ret(1); }

// (handle out, device ID, callback, instance, flags)
SKARVEL_SHIM(WINMM, mixerOpen, 5) {
    const uint32_t out = f.arg(0), device = f.arg(1);
    w32::trace("mixerOpen", device, f.arg(4));
    if (device != 0) return f.ret(w32::kErrBadDeviceId);
    if (!w32::is_null(out)) w32::store32(out, w32::kMixerHandle);
    f.ret(0);
}

SKARVEL_SHIM(WINMM, mixerClose, 1) { f.ret(0); }

// MIXERLINEA: size 0, destination 4, source 8, line ID 12, flags 16, component type 24,
// channels 28, connections 32, controls 36, short name 40, name 56, target type 120,
// target product name 136.
SKARVEL_SHIM(WINMM, mixerGetLineInfoA, 3) {
    using namespace w32;
    const uint32_t block = f.arg(1), kind = f.arg(2) & 0xF;
    trace("mixerGetLineInfoA", kind, field32(block, kind == kByComponentType ? 24 : 12));
    const Line* line = nullptr;
    switch (kind) {
        case kByDestination:
            if (field32(block, 4) == 0) line = &kLines[0];
            break;
        case kBySource: {
            const uint32_t source = field32(block, 8);
            if (source <= 1) line = &kLines[1 + source];
            break;
        }
        case kByLineId: {
            const uint32_t id = field32(block, 12);
            line = find_line([id](const Line& l) { return l.id == id; });
            break;
        }
        case kByComponentType: {
            const uint32_t type = field32(block, 24);
            line = find_line([type](const Line& l) { return l.component_type == type; });
            break;
        }
        default: return f.ret(kErrInvalidParam);
    }
    if (!line) return f.ret(kErrInvalidLine);
    if (is_null(block)) return f.ret(0);
    // The fields lie up to byte 168 whatever size the block states.
    uint8_t* p = guest_span(block, kLineBytes);
    const uint32_t stated = load32(block);
    std::memset(p + 4, 0, stated < 4 ? 0 : std::min(stated - 4, kLineClearedMax));
    const bool destination = line == &kLines[0];
    store32(block + 4, line->destination);
    store32(block + 8, line->source);
    store32(block + 12, line->id);
    store32(block + 16, destination ? 1 : 0x80000001);  // active; a source line
    store32(block + 24, line->component_type);
    store32(block + 28, 2);
    store32(block + 32, destination ? 2 : 0);
    store32(block + 36, 1);
    rt::write_cstr(block + 40, line->short_name, 16);
    rt::write_cstr(block + 56, line->name, 64);
    store32(block + 120, line->target_type);
    rt::write_cstr(block + 136, "Skarvel Recomp Mixer", 32);
    f.ret(0);
}

// MIXERLINECONTROLSA: size 0, line ID 4, control ID or type 8, controls 12, control
// size 16, controls array 20. MIXERCONTROLA: size 0, ID 4, type 8, flags 12, multiple
// items 16, short name 20, name 36, minimum 100, maximum 104, steps 124.
SKARVEL_SHIM(WINMM, mixerGetLineControlsA, 3) {
    using namespace w32;
    const uint32_t block = f.arg(1), kind = f.arg(2) & 0xF;
    const uint32_t line_id = field32(block, 4), wanted = field32(block, 8);
    trace("mixerGetLineControlsA", kind, line_id);
    const Line* line = nullptr;
    if (kind == kControlById) {
        line = find_line([wanted](const Line& l) { return l.control_id == wanted; });
        if (!line) return f.ret(kErrInvalidControl);
    } else {
        line = find_line([line_id](const Line& l) { return l.id == line_id; });
        if (!line) return f.ret(kErrInvalidLine);
        if (kind == kControlByType && wanted != kVolumeControl) return f.ret(kErrInvalidControl);
    }
    set_field32(block, 12, 1);
    const uint32_t control = field32(block, 20);
    if (is_null(control)) return f.ret(0);
    std::memset(guest_span(control, kControlBytes), 0, kControlBytes);
    store32(control + 0, kControlBytes);
    store32(control + 4, line->control_id);
    store32(control + 8, kVolumeControl);
    store32(control + 12, 1);  // uniform: one value for every channel
    rt::write_cstr(control + 20, "Volume", 16);
    rt::write_cstr(control + 36, line->name, 64);
    store32(control + 104, kFullVolume);
    store32(control + 124, kFullVolume);
    f.ret(0);
}

// MIXERCONTROLDETAILS: size 0, control ID 4, channels 8, multiple items 12, detail size
// 16, details array 20 (unsigned values, one a channel).
SKARVEL_SHIM(WINMM, mixerGetControlDetailsA, 3) {
    using namespace w32;
    const uint32_t block = f.arg(1), id = field32(block, 4);
    if (!is_volume_control(id)) return f.ret(kErrInvalidControl);
    const uint32_t values = field32(block, 20);
    set_field32(values, 0, volume[id]);
    if (field32(block, 8) > 1) set_field32(values, 4, volume[id]);
    f.ret(0);
}

SKARVEL_SHIM(WINMM, mixerSetControlDetails, 3) {
    using namespace w32;
    const uint32_t block = f.arg(1), id = field32(block, 4);
    if (!is_volume_control(id)) return f.ret(kErrInvalidControl);
    uint32_t value = field32(field32(block, 20), 0) & 0xFFFF;
    trace("mixerSetControlDetails", id, value);
    if (id == kMasterControl && !startup_master) {
        startup_master = true;
        // The first run's defaults leave a master volume of 0 behind. The mark keeps the
        // rule to one run, so that a player's own 0 holds from the next start on.
        if (game::first_run() && !game::mark_mixer_defaults() && value == 0) {
            value = kFullVolume;
            rt::log("mixer: first run, ignoring the saved MASTER VOLUME of 0\n");
        }
    }
    volume[id] = value;
    set_gain(id, value);
    f.ret(0);
}

// DirectSound: the DirectSound object and its sound buffers as COM objects in guest
// memory. A buffer's samples live in guest memory, where the game writes them after
// Lock; every buffer played goes to the software mixer, whose one 16-bit stereo stream
// the host audio output pulls on SDL's audio thread.
#include <SDL3/SDL_audio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

#include "dx/com.h"
#include "dx/dsound_mixer.h"
#include "host/host_audio.h"
#include "runtime/dispatch.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "win32/guest_buffers.h"

namespace dx {

namespace {

constexpr uint32_t DS_OK = 0;
constexpr uint32_t E_NOINTERFACE = 0x80004002;
constexpr uint32_t E_INVALIDARG = 0x80070057;  // DSERR_INVALIDPARAM
constexpr uint32_t DSERR_NODRIVER = 0x88780078;
constexpr uint32_t DSERR_OUTOFMEMORY = 0x8007000E;

constexpr uint32_t DSBCAPS_PRIMARYBUFFER = 0x1;
constexpr uint32_t DSBCAPS_LOCSOFTWARE = 0x8;
constexpr uint32_t DSBLOCK_FROMWRITECURSOR = 0x1;
constexpr uint32_t DSBLOCK_ENTIREBUFFER = 0x2;
constexpr uint32_t DSBPLAY_LOOPING = 0x1;
constexpr uint32_t DSBSTATUS_PLAYING = 0x1;
constexpr uint32_t DSBSTATUS_LOOPING = 0x4;
constexpr uint32_t DSSPEAKER_STEREO = 4;
// Mono, stereo, 8 and 16 bits for the primary and secondary buffers, continuous rate.
constexpr uint32_t kDscapsFlags = 0xF1F;

constexpr const char* kIidDirectSoundBuffer = "279AFA85-4981-11CE-A521-0020AF0BE560";

// The primary buffer is never mixed, but a Lock on it must hand out real memory.
constexpr uint32_t kPrimarySize = 4096;
// Sample memory reaches this far past its end, so interpolation may read a frame beyond.
constexpr uint32_t kSampleSlack = 16;

using w32::guest_span;
using w32::is_null;
using w32::load32;
using w32::store32;

// Out-parameters in the null area are not written.
void store_out(uint32_t va, uint32_t value) {
    if (!is_null(va)) store32(va, value);
}

uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Working state of the mixer, built at static initialisation: before any stream opens.
sound::Mixer g_mixer;
SDL_AudioStream* g_mix_stream = nullptr;
uint32_t g_vt_ds = 0, g_vt_buf = 0;

class Device final : public ComObj {
public:
    uint32_t hwnd = 0;
    uint32_t coop_level = 0;
};

// A block of guest sample memory, shared by a buffer and its duplicates.
struct SampleMemory {
    explicit SampleMemory(uint32_t va) : data(va) {}
    ~SampleMemory() { rt::heap_free(data); }
    SampleMemory(const SampleMemory&) = delete;
    SampleMemory& operator=(const SampleMemory&) = delete;
    uint32_t data;
};

class Buffer final : public ComObj, public sound::Voice {
public:
    ~Buffer() override {
        if (in_voices) {
            std::lock_guard<std::mutex> lock(g_mixer.mu);
            auto& voices = g_mixer.voices;
            voices.erase(std::find(voices.begin(), voices.end(), static_cast<sound::Voice*>(this)));
        }
        // data_owner goes after this body: the samples outlive the mixer's last look.
    }

    void set_format(const uint8_t* wfx) {
        format_tag = load16(wfx);
        channels = load16(wfx + 2);
        rate = load32(wfx + 4);
        block_align = load16(wfx + 12);
        bits = load16(wfx + 14);
    }
    void set_default_format() {
        format_tag = 1;
        channels = 2;
        rate = 22050;
        block_align = 4;
        bits = 16;
    }
    // 10 ms of the format's bytes ahead of the play position, in whole frames; under mu.
    uint32_t write_cursor() const {
        if (size == 0) return 0;
        const uint64_t lead = (uint64_t{rate} * block_align / 100) & (uint64_t{0} - block_align);
        return static_cast<uint32_t>((pos + lead) % size);
    }

    bool primary = false;
    uint32_t flags = 0;
    uint16_t format_tag = 1;
    std::shared_ptr<SampleMemory> data_owner;
    bool in_voices = false;  // changed only on the guest thread
};

// An IID in the null area reads as the all-zero GUID, which names no interface.
Guid guest_guid(uint32_t va) {
    if (is_null(va)) return Guid{};
    guest_span(va, 16);  // fatal when the 16 bytes leave the guest space
    return read_guid(va);
}

Buffer* live_buffer(uint32_t pointer) { return dynamic_cast<Buffer*>(lookup(pointer)); }

uint32_t expose_buffer(Buffer* buffer) { return expose(buffer, "IDirectSoundBuffer", g_vt_buf); }

void open_mix_stream() {
    g_mixer.mix_rate = host::audio_device_rate();
    const SDL_AudioSpec format = {SDL_AUDIO_S16LE, 2, g_mixer.mix_rate};
    g_mix_stream = host::audio_open_source(format, [](uint8_t* dst, int bytes) { return g_mixer.mix(dst, bytes); });
}

// Methods that only answer DS_OK: they do not look at their object.
template <const char* kName, uint32_t kArgs>
void answer_ok() {
    rt::ShimFrame f("COM", kName, kArgs);
    f.ret(DS_OK);
}
constexpr char kDsCompact[] = "DS_Compact", kDsSetSpeakerConfig[] = "DS_SetSpeakerConfig",
               kDsInitialize[] = "DS_Initialize", kBInitialize[] = "B_Initialize", kBUnlock[] = "B_Unlock",
               kBRestore[] = "B_Restore";

// AddRef, and the plain Release: counts of a pointer, which may be no live block.
template <const char* kName>
void add_ref_method() {
    rt::ShimFrame f("COM", kName, 1);
    f.ret(add_ref(f.arg(0)));
}
constexpr char kDsAddRef[] = "DS_AddRef", kBAddRef[] = "B_AddRef";

void DS_Release() {
    rt::ShimFrame f("COM", "DS_Release", 1);
    f.ret(release(f.arg(0)));
}

// ---- IDirectSound ----

void DS_QueryInterface() {
    rt::ShimFrame f("COM", "DS_QueryInterface", 3);
    store_out(f.arg(2), 0);
    f.ret(E_NOINTERFACE);
}

void DS_CreateSoundBuffer() {
    rt::ShimFrame f("COM", "DS_CreateSoundBuffer", 4);
    const uint32_t desc = f.arg(1), out = f.arg(2);
    if (is_null(desc)) return f.ret(E_INVALIDARG);
    const uint8_t* d = guest_span(desc, 20);
    const uint32_t flags = load32(d + 4), bytes = load32(d + 8), wfx = load32(d + 16);
    const bool primary = (flags & DSBCAPS_PRIMARYBUFFER) != 0;
    // A size the guest heap cannot hold would wrap the block size and be filled past it.
    if (!primary && uint64_t{bytes} + kSampleSlack > rt::kHeapSize) {
        rt::log("CreateSoundBuffer %u bytes: more than the guest heap -> DSERR_INVALIDPARAM\n", bytes);
        store_out(out, 0);
        return f.ret(E_INVALIDARG);
    }

    auto* buffer = new Buffer;
    buffer->flags = flags;
    buffer->primary = primary;
    if (primary) {
        buffer->size = kPrimarySize;
    } else {
        if (!is_null(wfx)) buffer->set_format(guest_span(wfx, 16));
        buffer->size = bytes;
    }
    // A size the heap holds but has no free block for is the game's to handle, not fatal.
    buffer->data = rt::heap_try_alloc(buffer->size + kSampleSlack, true);
    if (buffer->data == 0) {
        rt::log("CreateSoundBuffer %u bytes: more than the guest heap has free -> DSERR_OUTOFMEMORY\n", bytes);
        delete buffer;
        store_out(out, 0);
        return f.ret(DSERR_OUTOFMEMORY);
    }
    buffer->data_owner = std::make_shared<SampleMemory>(buffer->data);
    if (!primary) {
        if (buffer->bits == 8) std::memset(M + buffer->data, 0x80, buffer->size);
        rt::log("CreateSoundBuffer %u bytes, %u Hz %u-bit %u ch, flags %x\n", buffer->size, buffer->rate,
                buffer->bits, buffer->channels, flags);
    }
    store_out(out, expose_buffer(buffer));
    f.ret(DS_OK);
}

void DS_GetCaps() {
    rt::ShimFrame f("COM", "DS_GetCaps", 2);
    const uint32_t caps = f.arg(1);
    if (!is_null(caps)) {
        const uint32_t n = load32(caps);
        const uint32_t cleared = n >= 8 && n <= 96 ? n - 4 : 92;
        uint8_t* p = guest_span(caps, std::max(4 + cleared, 20u));
        std::memset(p + 4, 0, cleared);
        store32(p + 4, kDscapsFlags);
        store32(p + 8, 100);      // dwMinSecondarySampleRate
        store32(p + 12, 100000);  // dwMaxSecondarySampleRate
        store32(p + 16, 1);       // dwPrimaryBuffers
    }
    f.ret(DS_OK);
}

void DS_DuplicateSoundBuffer() {
    rt::ShimFrame f("COM", "DS_DuplicateSoundBuffer", 3);
    Buffer* source = live_buffer(f.arg(1));
    // The primary is never mixed: a duplicate of it would be.
    if (!source || source->primary) return f.ret(E_INVALIDARG);
    auto* copy = new Buffer;
    {
        std::lock_guard<std::mutex> lock(g_mixer.mu);
        copy->flags = source->flags;
        copy->format_tag = source->format_tag;
        copy->channels = source->channels;
        copy->block_align = source->block_align;
        copy->bits = source->bits;
        copy->rate = source->rate;
        copy->data = source->data;
        copy->size = source->size;
        copy->data_owner = source->data_owner;
        copy->volume = source->volume;
        copy->pan = source->pan;
        copy->frequency = source->frequency;
    }
    store_out(f.arg(2), expose_buffer(copy));
    f.ret(DS_OK);
}

void DS_SetCooperativeLevel() {
    rt::ShimFrame f("COM", "DS_SetCooperativeLevel", 3);
    Device* device = com_this<Device>(f);
    device->hwnd = f.arg(1);
    device->coop_level = f.arg(2);
    f.ret(DS_OK);
}

void DS_GetSpeakerConfig() {
    rt::ShimFrame f("COM", "DS_GetSpeakerConfig", 2);
    store_out(f.arg(1), DSSPEAKER_STEREO);
    f.ret(DS_OK);
}

// ---- IDirectSoundBuffer ----

void B_QueryInterface() {
    rt::ShimFrame f("COM", "B_QueryInterface", 3);
    const uint32_t self = f.arg(0), iid = f.arg(1), out = f.arg(2);
    const Guid guid = guest_guid(iid);
    if (guid_eq(guid, kIidDirectSoundBuffer)) {
        add_ref(self);
        store_out(out, self);
        return f.ret(DS_OK);
    }
    rt::log("IDirectSoundBuffer::QueryInterface(%s) -> E_NOINTERFACE\n", guid_str(guid).c_str());
    store_out(out, 0);
    f.ret(E_NOINTERFACE);
}

void B_Release() {
    rt::ShimFrame f("COM", "B_Release", 1);
    const uint32_t self = f.arg(0);
    if (Buffer* buffer = live_buffer(self); buffer && buffer->refcount == 1) {
        std::lock_guard<std::mutex> lock(g_mixer.mu);
        buffer->is_playing = false;
    }
    f.ret(release(self));
}

void B_GetCaps() {
    rt::ShimFrame f("COM", "B_GetCaps", 2);
    Buffer* buffer = com_this<Buffer>(f);
    if (const uint32_t caps = f.arg(1); !is_null(caps)) {
        uint8_t* p = guest_span(caps, 20);
        store32(p + 4, buffer->flags | DSBCAPS_LOCSOFTWARE);
        store32(p + 8, buffer->size);
        store32(p + 12, 0);
        store32(p + 16, 0);
    }
    f.ret(DS_OK);
}

void B_GetCurrentPosition() {
    rt::ShimFrame f("COM", "B_GetCurrentPosition", 3);
    Buffer* buffer = com_this<Buffer>(f);
    uint32_t play, write;
    {
        std::lock_guard<std::mutex> lock(g_mixer.mu);
        play = buffer->pos;
        write = buffer->write_cursor();
    }
    store_out(f.arg(1), play);
    store_out(f.arg(2), write);
    f.ret(DS_OK);
}

void B_GetFormat() {
    rt::ShimFrame f("COM", "B_GetFormat", 4);
    Buffer* buffer = com_this<Buffer>(f);
    const uint32_t wfx = f.arg(1), allocated = f.arg(2);
    if (!is_null(wfx) && allocated >= 16) {
        uint8_t* p = guest_span(wfx, allocated >= 18 ? 18 : 16);
        store16(p, buffer->format_tag);
        store16(p + 2, buffer->channels);
        store32(p + 4, buffer->rate);
        store32(p + 8, buffer->block_align * buffer->rate);
        store16(p + 12, buffer->block_align);
        store16(p + 14, buffer->bits);
        if (allocated >= 18) store16(p + 16, 0);
    }
    store_out(f.arg(3), 18);
    f.ret(DS_OK);
}

void B_GetVolume() {
    rt::ShimFrame f("COM", "B_GetVolume", 2);
    store_out(f.arg(1), static_cast<uint32_t>(com_this<Buffer>(f)->volume));
    f.ret(DS_OK);
}

void B_GetPan() {
    rt::ShimFrame f("COM", "B_GetPan", 2);
    store_out(f.arg(1), static_cast<uint32_t>(com_this<Buffer>(f)->pan));
    f.ret(DS_OK);
}

void B_GetFrequency() {
    rt::ShimFrame f("COM", "B_GetFrequency", 2);
    const Buffer* buffer = com_this<Buffer>(f);
    store_out(f.arg(1), buffer->frequency ? buffer->frequency : buffer->rate);
    f.ret(DS_OK);
}

void B_GetStatus() {
    rt::ShimFrame f("COM", "B_GetStatus", 2);
    const Buffer* buffer = com_this<Buffer>(f);
    // One atomic read answers as a read under mu would: only this thread sets looping.
    const uint32_t status =
        buffer->is_playing ? DSBSTATUS_PLAYING | (buffer->is_looping ? DSBSTATUS_LOOPING : 0) : 0;
    store_out(f.arg(1), status);
    f.ret(DS_OK);
}

// Nothing is locked: the game writes the guest bytes directly, ahead of the play position.
void B_Lock() {
    rt::ShimFrame f("COM", "B_Lock", 8);
    Buffer* buffer = com_this<Buffer>(f);
    const uint32_t size = buffer->size, lock_flags = f.arg(7);
    if (size == 0) return f.ret(E_INVALIDARG);
    const uint32_t n = std::min(lock_flags & DSBLOCK_ENTIREBUFFER ? size : f.arg(2), size);
    uint32_t start = f.arg(1);
    if (lock_flags & DSBLOCK_FROMWRITECURSOR) {
        std::lock_guard<std::mutex> lock(g_mixer.mu);
        start = buffer->write_cursor();
    }
    start %= size;
    const uint32_t first = std::min(size - start, n);
    store_out(f.arg(3), buffer->data + start);
    store_out(f.arg(4), first);
    store_out(f.arg(5), n > size - start ? buffer->data : 0);
    store_out(f.arg(6), n - first);
    f.ret(DS_OK);
}

void B_Play() {
    rt::ShimFrame f("COM", "B_Play", 4);
    Buffer* buffer = com_this<Buffer>(f);
    if (buffer->primary) return f.ret(DS_OK);
    // Opened outside mu: no host audio call while it is held.
    if (!buffer->in_voices && !g_mix_stream) open_mix_stream();
    std::lock_guard<std::mutex> lock(g_mixer.mu);
    if (!buffer->in_voices) {
        g_mixer.voices.push_back(buffer);
        buffer->in_voices = true;
    }
    buffer->is_looping = (f.arg(3) & DSBPLAY_LOOPING) != 0;
    buffer->is_playing = true;
    f.ret(DS_OK);
}

void B_SetCurrentPosition() {
    rt::ShimFrame f("COM", "B_SetCurrentPosition", 2);
    Buffer* buffer = com_this<Buffer>(f);
    const uint32_t frame = buffer->block_align ? buffer->block_align : 1;
    std::lock_guard<std::mutex> lock(g_mixer.mu);
    buffer->pos = buffer->size ? f.arg(1) % buffer->size / frame * frame : 0;
    buffer->frac = 0;
    f.ret(DS_OK);
}

void B_SetFormat() {
    rt::ShimFrame f("COM", "B_SetFormat", 2);
    Buffer* buffer = com_this<Buffer>(f);
    if (buffer->primary) {
        const uint32_t wfx = f.arg(1);
        if (is_null(wfx)) buffer->set_default_format();
        else buffer->set_format(guest_span(wfx, 16));
    }
    f.ret(DS_OK);
}

// SetVolume, SetPan and SetFrequency store their argument unchanged; the mixer reads it.
template <const char* kName, auto kField>
void set_under_mu() {
    rt::ShimFrame f("COM", kName, 2);
    Buffer* buffer = com_this<Buffer>(f);
    std::lock_guard<std::mutex> lock(g_mixer.mu);
    buffer->*kField = static_cast<std::remove_reference_t<decltype(buffer->*kField)>>(f.arg(1));
    f.ret(DS_OK);
}
constexpr char kBSetVolume[] = "B_SetVolume", kBSetPan[] = "B_SetPan", kBSetFrequency[] = "B_SetFrequency";

void B_Stop() {
    rt::ShimFrame f("COM", "B_Stop", 1);
    Buffer* buffer = com_this<Buffer>(f);
    std::lock_guard<std::mutex> lock(g_mixer.mu);
    buffer->is_playing = false;
    f.ret(DS_OK);
}

void build_vtables() {
    g_vt_ds = make_vtable("IDirectSound",
                          {DS_QueryInterface, add_ref_method<kDsAddRef>, DS_Release, DS_CreateSoundBuffer, DS_GetCaps,
                           DS_DuplicateSoundBuffer, DS_SetCooperativeLevel, answer_ok<kDsCompact, 1>,
                           DS_GetSpeakerConfig, answer_ok<kDsSetSpeakerConfig, 2>, answer_ok<kDsInitialize, 2>},
                          11);
    g_vt_buf = make_vtable("IDirectSoundBuffer",
                           {B_QueryInterface, add_ref_method<kBAddRef>, B_Release, B_GetCaps, B_GetCurrentPosition,
                            B_GetFormat, B_GetVolume, B_GetPan, B_GetFrequency, B_GetStatus,
                            answer_ok<kBInitialize, 3>, B_Lock, B_Play, B_SetCurrentPosition, B_SetFormat,
                            set_under_mu<kBSetVolume, &Buffer::volume>, set_under_mu<kBSetPan, &Buffer::pan>,
                            set_under_mu<kBSetFrequency, &Buffer::frequency>, B_Stop, answer_ok<kBUnlock, 5>,
                            answer_ok<kBRestore, 1>},
                           21);
}

}  // namespace

}  // namespace dx

// GUID and outer are ignored.
SKARVEL_SHIM(DSOUND, DirectSoundCreate, 3) {
    const uint32_t out = f.arg(1);
    if (!host::audio_init()) {
        rt::log("DirectSoundCreate -> DSERR_NODRIVER (no host audio device)\n");
        dx::store_out(out, 0);
        return f.ret(dx::DSERR_NODRIVER);
    }
    if (dx::g_vt_ds == 0) dx::build_vtables();
    const uint32_t pointer = dx::expose(new dx::Device, "IDirectSound", dx::g_vt_ds);
    dx::store_out(out, pointer);
    rt::log("DirectSoundCreate -> 0x%08x\n", pointer);
    f.ret(dx::DS_OK);
}

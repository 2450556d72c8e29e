// Host audio output on one SDL playback device.
#include "host/host_audio.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <vector>

#include "runtime/log.h"
#include "runtime/profiler.h"

namespace host {

TrackDecoder::~TrackDecoder() = default;

namespace {

struct Source {
    AudioFill fill;
    std::vector<uint8_t> buffer;  // kept from call to call, sized to each request
};

using SourceMap = std::map<SDL_AudioStream*, std::unique_ptr<Source>>;

bool g_tried = false;
bool g_mute = false;
bool g_shut_down = false;
SDL_AudioDeviceID g_device = 0;
int g_exit_steps = 0;

std::atomic<float> g_master{1.0f};
std::atomic<float> g_sfx{1.0f};
std::atomic<float> g_music{1.0f};

// The thread that runs the stream callbacks, so the exit step can tell when it runs there.
std::atomic<SDL_ThreadID> g_audio_thread{0};

// Never destroyed by a static destructor: only the exit step frees the sources, after
// the audio thread can no longer reach them.
SourceMap& sources() {
    static SourceMap* map = new SourceMap;
    return *map;
}

void SDLCALL feed(void* userdata, SDL_AudioStream* stream, int additional_amount, int) {
    g_audio_thread.store(SDL_GetCurrentThreadID(), std::memory_order_relaxed);
    prof::audio_mixing(true);
    if (additional_amount <= 0) return;
    Source* source = static_cast<Source*>(userdata);
    source->buffer.resize(static_cast<size_t>(additional_amount));
    const int written = source->fill ? source->fill(source->buffer.data(), additional_amount) : 0;
    // A fill that claims more than it was given cannot make us read past the buffer.
    if (written > 0) {
        SDL_PutAudioStreamData(stream, source->buffer.data(), std::min(written, additional_amount));
    }
}

void SDLCALL after_mix(void*, const SDL_AudioSpec*, float*, int) { prof::audio_mixing(false); }

// At process exit the audio thread keeps running while static objects are destroyed, and
// a fill function usually points into its owner's static state. Stopping every stream
// and the device first means no fill runs on freed state.
void shut_down_at_exit() {
    if (g_shut_down) return;
    g_shut_down = true;
    if (SDL_GetCurrentThreadID() == g_audio_thread.load()) {
        // Exiting from inside a fill: the device thread cannot be joined from itself, so
        // leave the sources alive for the few moments the process has left.
        return;
    }
    // After SDL_Quit the streams and the device are already gone, and so is the thread.
    SourceMap& map = sources();
    if (g_device != 0 && SDL_WasInit(SDL_INIT_AUDIO)) {
        for (auto& entry : map) {
            SDL_UnbindAudioStream(entry.first);
            SDL_DestroyAudioStream(entry.first);
        }
        SDL_CloseAudioDevice(g_device);
    }
    g_device = 0;
    map.clear();
}

// Exit steps run in the reverse order of their registration, interleaved with static
// destructors. A source's owner builds its state before opening the source, so a step
// registered at every open runs before that state is destroyed. Later registrations
// past the portable minimum of 32 are skipped; the earlier ones still run.
void register_exit_step() {
    if (g_exit_steps >= 32) return;
    if (std::atexit(shut_down_at_exit) == 0) ++g_exit_steps;
}

}  // namespace

bool audio_init() {
    if (g_tried) return g_device != 0;
    g_tried = true;
    if (std::getenv("SKARVEL_MUTE")) {
        g_mute = true;
        rt::log("audio: muted (SKARVEL_MUTE)\n");
    }
    if (std::getenv("SKARVEL_NO_AUDIO")) {
        rt::log("audio: off (SKARVEL_NO_AUDIO)\n");
        return false;
    }
    if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
        rt::log("audio: SDL audio init failed: %s\n", SDL_GetError());
        return false;
    }
    const SDL_AudioSpec wanted = {SDL_AUDIO_S16LE, 2, 44100};
    const SDL_AudioDeviceID device =
        SDL_OpenAudioDevice(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &wanted);
    if (device == 0) {
        rt::log("audio: cannot open playback device: %s\n", SDL_GetError());
        return false;
    }
    g_device = device;
    const char* name = SDL_GetAudioDeviceName(device);
    rt::log("audio: device opened (%s)\n", name ? name : "");
    SDL_SetAudioPostmixCallback(device, after_mix, nullptr);
    SDL_SetAudioDeviceGain(device, g_mute ? 0.0f : g_master.load());
    register_exit_step();
    return true;
}

SDL_AudioStream* audio_open_source(const SDL_AudioSpec& format, AudioFill fill) {
    if (!audio_init()) return nullptr;
    SDL_AudioSpec device_format;
    if (!SDL_GetAudioDeviceFormat(g_device, &device_format, nullptr)) return nullptr;
    SDL_AudioStream* stream = SDL_CreateAudioStream(&format, &device_format);
    if (!stream) return nullptr;
    auto source = std::make_unique<Source>();
    source->fill = std::move(fill);
    SDL_SetAudioStreamGetCallback(stream, feed, source.get());
    sources()[stream] = std::move(source);
    SDL_BindAudioStream(g_device, stream);
    register_exit_step();
    return stream;
}

void audio_close_source(SDL_AudioStream* stream) {
    if (!stream) return;
    SourceMap& map = sources();
    auto it = map.find(stream);
    // Only our own open streams: a second close must not free a stream twice.
    if (it == map.end()) return;
    // The stream goes before its fill, so the audio thread never calls a freed source.
    SDL_UnbindAudioStream(stream);
    SDL_DestroyAudioStream(stream);
    map.erase(it);
}

int audio_device_rate() {
    if (!audio_init()) return 44100;
    SDL_AudioSpec spec;
    if (!SDL_GetAudioDeviceFormat(g_device, &spec, nullptr) || spec.freq <= 0) return 44100;
    return spec.freq;
}

void set_master_gain(float gain) {
    g_master.store(gain);
    if (g_device != 0) SDL_SetAudioDeviceGain(g_device, g_mute ? 0.0f : gain);
}

void set_sfx_gain(float gain) { g_sfx.store(gain); }
void set_music_gain(float gain) { g_music.store(gain); }
float sfx_gain() { return g_sfx.load(); }
float music_gain() { return g_music.load(); }

std::unique_ptr<TrackDecoder> open_mp3_track(const std::string&) { return nullptr; }

}  // namespace host

#include "host/snapshots.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>

namespace host {

SnapshotConfig snapshot_config(const char* dir, const char* every, uint64_t fallback) {
    SnapshotConfig config;
    config.every = fallback;
    // An empty folder name would put the files at the file-system root.
    if (dir) config.dir = dir;
    if (every) {
        int n = std::atoi(every);
        config.every = n < 2 ? 1 : static_cast<uint64_t>(n);
    }
    return config;
}

void save_snapshot(const SnapshotConfig& config, uint64_t frame, const uint32_t* rgba, int w,
                   int h) {
    if (frame % config.every != 0) return;
    write_snapshot(config.dir, "frame", frame, rgba, w, h);
}

void write_snapshot(const std::string& dir, const char* name, uint64_t number,
                    const uint32_t* rgba, int w, int h) {
    if (dir.empty() || w <= 0 || h <= 0) return;
    char path[1024];
    int n = std::snprintf(path, sizeof path, "%s/%s_%06llu.bmp", dir.c_str(), name,
                          static_cast<unsigned long long>(number));
    // A cut-off path would name some other file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return;
    // The surface only borrows the pixels; saving reads them and never writes.
    SDL_Surface* surface = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_ABGR8888,
                                                 const_cast<uint32_t*>(rgba), w * 4);
    if (!surface) return;
    SDL_SaveBMP(surface, path);
    SDL_DestroySurface(surface);
}

}  // namespace host

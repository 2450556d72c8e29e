// Scenario "natives-frame": 3D frames from the game's scene to the screen on the "d3d"
// scenario's device. Per frame: render begin, track draw over a ring of small pieces
// (a new current sector each frame), draw bikes with bike 3 as the cockpit, the flush
// routine into the locked execute buffer behind a vertex copy, Execute and Flip. Folds
// the buffer's bytes, the flush frame and what the scene left into one hash and logs
//   natives: frame: <calls> calls, <runs> stand-in runs, <checks> checks, <mismatches> mismatches, result <hash>
// The hash is the same in every native mode. Exit 0; 3 when a call left esp wrong, 4
// when a Direct3D call failed.
#include <cstring>

#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/translated.h"
#include "tests/testgame/natives_render_cases.h"

namespace tg {
namespace {

using namespace rendercases;
using natives2d::fold;
using natives2d::fold_bytes;

constexpr uint32_t kFrames = 6;
constexpr uint32_t kStreamAt = 0x1000;  // the instructions, after room for 128 vertices
constexpr uint32_t kCopyBytes = 20;     // the PROCESSVERTICES copy the stream starts with
constexpr uint32_t kOverlay = kFixRenderScene + 0xF000;
constexpr uint32_t kSite = kNativesFrameScenario + 0xA00;  // where the scenario's calls return

void header(uint32_t p, uint8_t op, uint8_t size, uint16_t count) {
    M[p] = op;
    M[p + 1] = size;
    std::memcpy(M + p + 2, &count, 2);
}

// The scene's fixture: the ring, the bikes, the flush's switches, the device's texture.
void write_scene(const D3dDevice& d) {
    write_ring(Ring{});
    write_fixture();
    write_bikes(4, 3);
    st32(kTextureHandles + 4 * kTextureNumber, d.handles[0]);
    std64(kDepthFactor, 1.0 / 16);
    st32(kLockAnswer, 0x00800000);
    st32(0x4DC170, 1);  // the call after the lock
    st32(kOverlay, 1);
    st32(0x4DC0C4, kOverlay);
    st32(0x68B008, 480);  // rows
    st32(0x62E448, 639);  // right
    st32(0x62EBEC, 1280);  // pitch
}

// The flush into the locked buffer at `data`, from the flush frame at `e`: the stream
// behind its vertex copy, closed by EXIT.
ExecuteData flush_into(uint32_t data, uint32_t e, uint32_t* hash) {
    st32(kBufferRecord, kFixRenderEb);
    st32(kFixRenderEb + kEbVertexWrite, data);
    st32(kFixRenderEb + kEbInstructionWrite, data + kStreamAt + kCopyBytes);
    st32(kInstructionEnd, data + kD3dBufferBytes - 8);
    st32(kVerticesWritten, 0);
    st32(kVertexLimit, kStreamAt / 32);
    st32(kCurrentMaterial, static_cast<uint32_t>(-100));
    std::memset(M + e, 0, flush_frame::kSize);
    st32(e + flush_frame::kBucket, kBucketCount - 1);
    st32(e + flush_frame::kEnd, 0xFFFFFFFF);
    st32(e + flush_frame::kStep, 0xFFFFFFFF);
    st32(e + flush_frame::kFlags, 0xFFFFFFFF);
    push(e);
    call(kFlushVa, kSite + 0x10);
    const uint32_t why = R.eax, vertices = ld32(kVerticesWritten);
    const uint32_t stream = data + kStreamAt;
    header(stream, 9, 16, 1);  // PROCESSVERTICES: copy the vertices as they are
    st32(stream + 4, 2);
    st32(stream + 8, 0);
    st32(stream + 12, vertices);
    st32(stream + 16, 0);
    const uint32_t end = ld32(kFixRenderEb + kEbInstructionWrite);
    header(end, 11, 0, 0);  // EXIT
    const uint32_t length = end + 4 - stream;
    *hash = fold(fold(*hash, why), vertices);
    *hash = fold_bytes(*hash, data, 32 * vertices);
    *hash = fold_bytes(*hash, stream, length);
    *hash = fold_bytes(*hash, e, flush_frame::kSize);
    return {vertices, kStreamAt, length};
}

// 0x413000
void natives_frame() {
    std::memset(M + kTestArea, 0, kTestAreaEnd - kTestArea);
    const D3dDevice d = open_d3d_device(kNativesFrameScenario);
    R.esp -= 0x200;
    const uint32_t e = R.esp + 0x100;  // the flush frame, with room below it for the flush's calls
    write_scene(d);
    uint32_t calls = 0, wrong_esp = 0, hash = 2166136261u;
    bool d3d_ok = true;
    auto call_as_game = [&](uint32_t va, uint32_t self, std::initializer_list<uint32_t> args, uint32_t site) {
        const uint32_t esp = R.esp;
        for (auto it = std::rbegin(args); it != std::rend(args); ++it) push(*it);
        R.ecx = self;
        call(va, site);
        if (R.esp != esp) ++wrong_esp;
        R.esp = esp;
        ++calls;
    };
    for (uint32_t k = 0; k < kFrames; ++k) {
        call_as_game(kRenderBeginVa, 0, {0, 0}, kSite + 0x20);
        call_as_game(kTrackDrawVa, kTrack, {k, kView, kSectorList}, kSite + 0x30);
        hash = fold(fold(hash, R.eax), ld32(kPolygonCount));
        hash = fold_bytes(hash, kSectorList, 4 * R.eax);
        call_as_game(kDrawBikesVa, 0, {0, 0}, kSite + 0x40);
        for (uint32_t i = 1; i < 4; ++i) hash = fold(hash, ld32(bike_at(i)));
        hash = fold(hash, ld32(0x4F0DC0));
        d3d_ok = d3d_frame(d, kSite + 0x100, [&](uint32_t data) {
            const uint32_t esp = R.esp;
            const ExecuteData x = flush_into(data, e, &hash);
            if (R.esp != esp) ++wrong_esp;
            R.esp = esp;
            ++calls;
            return x;
        }) && d3d_ok;
    }
    uint32_t runs = 0;
    for (uint32_t s = 0; s < kRenderStandinCount; ++s) runs += ld32(render_standin_runs(RenderStandin(s)));
    R.esp = R.ebp;
    R.ebp = pop();
    if (!d3d_ok) {
        R.eax = 4;
        ret();
        return;
    }
    finish_natives_scenario("frame", calls, runs, hash, wrong_esp);
}

}  // namespace

const RecompFunction natives_frame_functions[] = {{kNativesFrameScenario, 0, &natives_frame}};
const uint32_t natives_frame_function_count = 1;

}  // namespace tg

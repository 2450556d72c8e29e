// The translated bodies of the game's render begin, track draw and draw bikes, their
// hooked entries, and logged stand-ins of the game functions they call that the test
// game has no other reading of (the lock and its error path, the overlay, the sector
// objects' method). Literal readings on R, M and F; nothing shared with the natives.
#include <cstdint>
#include <initializer_list>

#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/scenarios.h"
#include "tests/testgame/gamecode/standin_render_support.h"
#include "tests/testgame/gamecode/standin_support.h"
#include "tests/testgame/gamecode/translated.h"

namespace tg {
namespace {

using namespace gamedata;
using namespace render;

// Replays three game functions on the emulated registers R and memory M. Each body notes its run,
// reads its arguments above the entry stack pointer, places callee arguments at fixed depths below
// it, and leaves R.esp past its own arguments. Callees are reached by address and answer in R.eax,
// so an answer has to be taken before the next call. Render begin prepares the target and its
// counters, track draw walks pieces and then sectors both ways from one sector, and draw bikes
// marks the records it drew. The closing tables tie the game addresses to hooked entries and to
// the bare bodies.
void entered(RenderStandin which) { standin_entered(render_standin_runs(which)); }

// Writes `args` from `at` up and calls `target` with its return address just below them.
void call_from(uint32_t at, uint32_t target, uint32_t return_va, std::initializer_list<uint32_t> args) {
    uint32_t p = at;
    for (uint32_t a : args) {
        st32(p, a);
        p += 4;
    }
    R.esp = at;
    call(target, return_va);
}

// ---- 0x49a160 render begin, stdcall (keep frame b, target locked c) ----

void render_begin() {
    entered(kRunsRenderBegin);
    // The body's stack floor is s - 12, so a call with n arguments starts at s - 12 - 4n: one
    // argument gives s - 16, the five of the first error call give s - 32.
    const uint32_t s = R.esp, b = ld32(s + 4), c = ld32(s + 8);
    const uint32_t ebx = R.ebx, ebp = R.ebp, esi = R.esi;
    R.esi = c;
    st32(0x4F1A20, 0);
    uint32_t locked = 0;
    // A caller that already holds the target (c nonzero) skips the lock but still gets the reset
    // below, provided b is 0.
    bool reset = c != 0;
    if (c == 0) {
        R.ecx = ld32(kBufferRecord);
        // The lock is handed the address 0x62EBEC, so the word there is read only after this call,
        // when the pixel offset is worked out.
        call_from(s - 16, kLockVa, 0x49A17F, {0x62EBEC});
        R.esp = s - 12;
        st32(0x624F5C, R.eax);
        bool lost = false;
        if (R.eax == 0) {
            call_from(s - 32, kLockErrorVas[0], 0x49A1A6, {0x5D2E00, 0x4DB258, 0x4F2554, 0x4F2568, 1302});
            call_from(s - 16, kLockErrorVas[1], 0x49A1B3, {0x5D2E00});
            st32(0x4EA818, 1);
            call_from(s - 16, kLockErrorVas[1], 0x49A1C7, {0x4DB248});
            call_from(s - 12, kLockErrorVas[2], 0x49A1CC, {});
            call_from(s - 16, kLockErrorVas[3], 0x49A1D3, {1});
            R.esp = s - 12;
            // The pointer is read again because the error calls may have filled it in. If it is
            // still 0, the offset and the flag are skipped, and locked takes whatever 0x4F1A20
            // holds, which is the 0 stored at entry unless a callee changed it.
            if (ld32(0x624F5C) == 0) {
                locked = ld32(0x4F1A20);
                lost = true;
            }
        }
        if (!lost) {
            // Moves the pointer by whole 16-bit units: a row length of 640, row 10 and column 5
            // add 2 * (10 * 640 + 5) = 12810 bytes.
            st32(0x624F5C, ld32(0x624F5C) + 2 * (ld32(0x6D1040) * ld32(0x62EBEC) + ld32(0x624374)));
            if (ld32(0x4DC170) != 0) {
                R.ecx = ld32(kBufferRecord);
                call_from(s - 12, kAfterLockVa, 0x49A217, {});
                R.esp = s - 12;
            }
            st32(0x4F1A20, 1);
            locked = 1;
        }
        reset = locked != 0;
    }
    if (reset && b == 0) {
        // The running total has to take 0x68B014 before the loop below zeroes that counter.
        add32(0x53469C, ld32(0x68B014));
        for (uint32_t a : {0x655D14u, 0x65E1C8u, 0x68B014u, 0x624F60u, 0x65E1D4u}) st32(a, 0);
        st32(0x6D20C0, 1);
        // Gives each row an 8-byte head record and a pointer to it. 0x65E1D4 follows as r + 1, so
        // it ends equal to the row count, or stays 0 when the signed count is zero or negative.
        for (int32_t r = 0; r < static_cast<int32_t>(ld32(0x68B008)); ++r) {
            const uint32_t span = 0x60D3D0 + 8 * static_cast<uint32_t>(r);
            st32(0x760010 + 4 * static_cast<uint32_t>(r), span);
            w16(span, 0);
            w16(span + 2, static_cast<uint16_t>(ld32(0x62E448) + 1));
            st32(span + 4, 0);
            st32(0x65E1D4, static_cast<uint32_t>(r) + 1);
        }
        st32(0x6D1048, 0);
        st32(0x6D1F78, 0);
    }
    // Runs whatever happened above, even after a failed lock. It needs both a nonnull pointer and
    // a nonzero first word behind it.
    const uint32_t x = ld32(0x4DC0C4);
    if (x != 0 && ld32(x) != 0) {
        R.ecx = x;
        call_from(s - 12, kOverlayVa, 0x49A2ED, {});
    }
    R.ebx = ebx;
    R.ebp = ebp;
    R.esi = esi;
    R.esp = s + 12;
}

// ---- 0x40ce60 track draw, thiscall track (sector k, view record V, sector list L) ----

// The remainder x86's idiv gives; where it faults the test game has no fault to raise
// and answers 0 (the native declines those counts).
int32_t remainder_of(int32_t a, int32_t b) {
    // Both divisors are kept away from the C++ operator: 0 is undefined, and -1 overflows with the
    // smallest int32_t. Otherwise the sign follows a, so -3 over 8 gives -3, not 5.
    if (b == 0 || b == -1) return 0;
    return a % b;
}

// What the piece and sector helpers share during one track draw: the track, the view record, the
// base of the emulated stack frame, and the negated floats at view + 0x98 to 0xA0, which directly
// follow the twelve at view + 0x68.
struct Track {
    uint32_t self, view, frame;
    float nt[3];
};

// Builds a matrix from a zero vector and t.nt, multiplies it with the view's, transforms the
// piece's points and hands the result to the face call. r1 to r3 are the return addresses of the
// call site being replayed, which differ between the first piece, the ahead loop and the back
// loop.
void draw_piece(const Track& t, int32_t p, uint32_t r1, uint32_t r2, uint32_t r3) {
    const uint32_t pc = ld32(t.self + 8) + 112 * static_cast<uint32_t>(p), f = t.frame;
    // A piece lacking either its faces or its points is skipped before anything is written to the
    // frame.
    if (pc == 0 || ld32(pc + 44) == 0 || ld32(pc + 48) == 0) return;
    wf(f + 48, 0);
    wf(f + 24, t.nt[0]);
    wf(f + 52, 0);
    wf(f + 28, t.nt[1]);
    wf(f + 56, 0);
    wf(f + 32, t.nt[2]);
    R.ecx = f + 108;
    call_from(f - 8, kRotTranslateVa, 0x40CF80, {f + 48, f + 24});
    R.esp = f;
    // The product goes to f + 60 and the first matrix sits at f + 108. Each takes 48 bytes, so the
    // second ends exactly at f + 156, the entry stack pointer, and anything larger would overwrite
    // the return address.
    call_from(f - 12, kMatrixMultiplyVa, r1, {f + 60, f + 108, t.view + 0x68});
    R.esp = f;
    R.ecx = ld32(kDisplayObject);
    call_from(f - 16, kTransformVa, r2, {f + 60, ld32(pc + 4), ld32(pc + 48), 31});
    R.esp = f;
    // The transform's answer has to be saved here, as the face call takes it as its first
    // argument.
    const uint32_t points = R.eax;
    R.ecx = ld32(kDisplayObject);
    call_from(f - 16, kFacesVa, r3, {points, ld32(pc), ld32(pc + 44), 1});
    R.esp = f;
}

void sector_objects(const Track& t, int32_t s, uint32_t return_va) {
    if (ld32(0x4DC098) == 0) return;
    const uint32_t sc = ld32(t.self) + sector::kBytes * static_cast<uint32_t>(s);
    for (int32_t m = 0; m < static_cast<int32_t>(ld32(sc + 0xD4)); ++m) {
        // Indexes are signed 16-bit values from sc + 0xB4. The count lies at sc + 0xD4, which
        // leaves room for 16 of them.
        const int32_t index = static_cast<int16_t>(r16(sc + 0xB4 + 2 * static_cast<uint32_t>(m)));
        const uint32_t o = ld32(ld32(0x4DC0E4) + 4 * static_cast<uint32_t>(index));
        R.eax = ld32(o);
        R.edx = ld32(kDisplayObject);
        R.ecx = o;
        // Calls through the object's own method table, slot 0xC, with the object in ecx. The eax
        // and edx values set above are part of the register state the callee sees.
        call_from(t.frame - 8, ld32(ld32(o) + 0xC), return_va, {ld32(kDisplayObject), t.view});
        R.esp = t.frame;
    }
}

void track_draw() {
    entered(kRunsTrackDraw);
    const uint32_t s = R.esp, self = R.ecx;
    const int32_t k = static_cast<int32_t>(ld32(s + 4));
    const uint32_t view = ld32(s + 8), list = ld32(s + 12);
    // Set early so that the empty-track return below already has the three arguments popped. Later
    // calls move R.esp, so it is set again at the end.
    R.esp = s + 16;
    wf(s - 120, 0);
    if (ld32(self + 0x10) == 0) {
        st32(self + 0x20, 0);
        R.eax = 0;
        return;
    }
    st32(self + 0x20, static_cast<uint32_t>(k));
    double q[12];
    for (uint32_t i = 0; i < 12; ++i) q[i] = rf(view + 0x68 + 4 * i);
    // The grouping of the sums and the narrowing to float are part of the result: floating-point
    // addition is not associative, and regrouping could tip d across a threshold.
    const double big_q0 = q[9] * q[0] + (q[1] * q[10] + q[2] * q[11]);
    const double big_q1 = q[10] * q[4] + (q[9] * q[3] + q[11] * q[5]);
    const double big_q2 = q[11] * q[8] + (q[9] * q[6] + q[10] * q[7]);
    const double r0 = static_cast<float>((q[0] * 0 + (q[1] * 0 + q[2])) - static_cast<float>(big_q0));
    const double r1 = static_cast<float>(((q[4] * 0 + q[3] * 0) + q[5]) - static_cast<float>(big_q1));
    const double r2 = static_cast<float>((q[6] * 0 + (q[7] * 0 + q[8])) - static_cast<float>(big_q2));
    const uint32_t sk = ld32(self) + sector::kBytes * static_cast<uint32_t>(k);
    const double d = r0 * rf(sk + 0x40) + (rf(sk + 0x44) * r1 + r2 * rf(sk + 0x48));
    const int32_t range = static_cast<int32_t>(ld32(self + 0x24));
    int32_t ahead, back;
    // d picks the side that gets the full range. At or above the first threshold it is ahead, at
    // or below the second it is back, and the other side gets 1. In between both get half, so a
    // range of 7 gives 3 and 3.
    fcom(d, rd(0x4D02F0));
    if (!cc(C0)) {
        ahead = range;
        back = 1;
    } else {
        fcom(d, rd(0x4D02F8));
        if (cc(C3 | C0)) {
            ahead = 1;
            back = range;
        } else {
            ahead = back = range / 2;
        }
    }
    Track t{self, view, s - 156, {-rf(view + 0x98), -rf(view + 0x9C), -rf(view + 0xA0)}};
    const int32_t p = static_cast<int32_t>(ld32(sk + 0x3C)), n = static_cast<int32_t>(ld32(self + 0x10));
    draw_piece(t, remainder_of(p, n), 0x40CFF9, 0x40D013, 0x40D028);
    for (int32_t i = 1; i <= ahead; ++i) {
        draw_piece(t, remainder_of(static_cast<int32_t>(static_cast<uint32_t>(p) + static_cast<uint32_t>(i)), n),
                   0x40D0A8, 0x40D0C2, 0x40D0D7);
    }
    for (int32_t j = 1; j <= back; ++j) {
        uint32_t q_index = static_cast<uint32_t>(p) - static_cast<uint32_t>(j);
        // Adds one lap at most, so j must not exceed p + n. With p = 1, j = 3 and n = 10, -2
        // becomes 8.
        if (static_cast<int32_t>(q_index) < 0) q_index += static_cast<uint32_t>(n);
        draw_piece(t, static_cast<int32_t>(q_index), 0x40D162, 0x40D17C, 0x40D191);
    }
    wf(t.frame + 24, 0);
    const int32_t sectors = static_cast<int32_t>(ld32(self + 4));
    uint32_t listed = 0;
    // The bound is unsigned, so the guard keeps an ahead below -1 from wrapping into a huge count.
    // Otherwise 4 * ahead + 5 sectors are listed, the current one first.
    if (ahead >= -1) {
        for (uint32_t j = 0; j <= 4 * static_cast<uint32_t>(ahead) + 4; ++j) {
            const int32_t sc = remainder_of(static_cast<int32_t>(static_cast<uint32_t>(k) + j), sectors);
            st32(list + 4 * j, static_cast<uint32_t>(sc));
            sector_objects(t, sc, 0x40D244);
        }
        listed = 4 * static_cast<uint32_t>(ahead) + 5;
    }
    if (back >= 0) {
        for (uint32_t j = 1; j <= 4 * static_cast<uint32_t>(back) + 4; ++j) {
            uint32_t sc = static_cast<uint32_t>(k) - j;
            if (static_cast<int32_t>(sc) < 0) sc += static_cast<uint32_t>(sectors);
            // Continues right behind the ahead entries. With ahead 6 and back 1 the list gets 29 +
            // 8 = 37 words, which the caller's buffer must hold.
            st32(list + 4 * (listed + j - 1), sc);
            sector_objects(t, static_cast<int32_t>(sc), 0x40D314);
        }
        listed += 4 * static_cast<uint32_t>(back) + 4;
    }
    R.eax = listed;
    R.esp = s + 16;
}

// ---- 0x458b80 draw bikes, stdcall (identifier list a, its length b) ----

void draw_bikes() {
    entered(kRunsDrawBikes);
    const uint32_t s = R.esp, a = ld32(s + 4);
    const int32_t b = static_cast<int32_t>(ld32(s + 8));
    const uint32_t ebx = R.ebx, esi = R.esi, edi = R.edi, ebp = R.ebp;
    st32(s - 8, ebx);
    st32(s - 12, esi);
    st32(s - 16, edi);
    st32(s - 20, ebp);
    game_hook_bikes_begin();
    // Tracks what ebp holds across turns: the caller's value at first, then the end of the
    // identifier list once a bike has been matched against it.
    uint32_t e = ebp;
    for (int32_t i = 1; i < static_cast<int32_t>(ld32(0x509BAC)); ++i) {
        const uint32_t bk = race::kBikeRecords + race::kBikeRecordBytes * static_cast<uint32_t>(i);
        // Cleared before any test, so the mark is 1 after the loop only for bikes that reached the
        // full draw. Record 0 is never touched, since the loop starts at 1.
        st32(bk, 0);
        if (ld32(bk + 0x68) == 0) continue;
        R.ebx = static_cast<uint32_t>(i);
        R.esi = bk;
        R.edi = a;
        R.ebp = e;
        const uint32_t camera = 0x5161C0 + 568 * ld32(0x4DC0F8);
        R.ecx = camera;
        call_from(s - 28, kSphereVisibleVa, 0x458BD7, {bk + 0x30, 0x44000000});
        R.esp = s - 20;
        if (R.eax == 0) continue;
        // The bike chosen for the cockpit view skips the identifier list, the shadow and the draw
        // count, and its mark stays 0.
        if (ld32(0x4DC008) != 0 && static_cast<int32_t>(ld32(0x508834)) == i) {
            game_hook_cockpit_begin();
            R.ecx = bk;
            call_from(s - 32, kCockpitDrawVa, 0x458C1E, {ld32(kDisplayObject), camera, ld32(bk + 0x307D)});
            R.esp = s - 20;
            game_hook_cockpit_end();
            continue;
        }
        bool found = false;
        if (b > 0) {
            st32(s - 4, static_cast<uint32_t>(i));
            for (int32_t j = 0; j < b; ++j) {
                if (ld32(a + 4 * static_cast<uint32_t>(j)) == ld32(bk + 0x31C1)) found = true;
            }
            e = a + 4 * static_cast<uint32_t>(b);
            R.ebp = e;
        }
        // A null list means no filter. A nonnull list with a length of 0 matches nothing, so no
        // bike gets past this line.
        if (a != 0 && !found) continue;
        R.ecx = bk;
        call_from(s - 32, kBikeDrawVa, 0x458C80, {ld32(kDisplayObject), camera, 0xFFFFFFFF});
        add32(0x4F0DC0, 1);
        R.ecx = bk;
        call_from(s - 28, kBikeShadowVa, 0x458CAC, {ld32(kDisplayObject), camera});
        R.esp = s - 20;
        st32(bk, 1);
    }
    R.ebx = ebx;
    R.esi = esi;
    R.edi = edi;
    R.ebp = ebp;
    R.esp = s + 12;
}

// ---- logged callees ----

void lock() {
    logged_callee(4);
    R.eax = ld32(kLockAnswer);
}
void after_lock() { logged_callee(0); }
void overlay() { logged_callee(0); }
void lock_error() { logged_callee(0); }  // cdecl
void sector_object_method() { logged_callee(8); }

RENDER_HOOKED_ENTRY(render_begin_entry, native_hot_49a160, render_begin)
RENDER_HOOKED_ENTRY(track_draw_entry, native_hot_40ce60, track_draw)
RENDER_HOOKED_ENTRY(draw_bikes_entry, native_hot_458b80, draw_bikes)

}  // namespace

// The four lock-error addresses share one body, as it only logs and leaves its arguments to the
// caller.
const RecompFunction natives_scene_functions[] = {
    {kRenderBeginVa, 0, &render_begin_entry},
    {kTrackDrawVa, 0, &track_draw_entry},
    {kDrawBikesVa, 0, &draw_bikes_entry},
    {kLockVa, 0, &lock},
    {kAfterLockVa, 0, &after_lock},
    {kOverlayVa, 0, &overlay},
    {kLockErrorVas[0], 0, &lock_error},
    {kLockErrorVas[1], 0, &lock_error},
    {kLockErrorVas[2], 0, &lock_error},
    {kLockErrorVas[3], 0, &lock_error},
    {kSectorObjectMethodVa, 0, &sector_object_method},
};
const uint32_t natives_scene_function_count = sizeof natives_scene_functions / sizeof natives_scene_functions[0];

// The same three addresses with the bare bodies, which run without a hook in front.
const RecompFunction natives_scene_fallbacks[] = {
    {kRenderBeginVa, 0, &render_begin},
    {kTrackDrawVa, 0, &track_draw},
    {kDrawBikesVa, 0, &draw_bikes},
};
const uint32_t natives_scene_fallback_count = sizeof natives_scene_fallbacks / sizeof natives_scene_fallbacks[0];

}  // namespace tg

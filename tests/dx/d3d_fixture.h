// Direct3D driven the way the game drives it: IDirect3D queried from the DirectDraw
// object, the device and textures from surfaces, every method through its guest vtable
// with `this` first and esp checked. The interpreter's renderer calls go to a recorder.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dx/d3d_execute.h"
#include "dx/d3d_objects.h"
#include "dx/ddraw.h"
#include "tests/dx/ddraw_fixture.h"

namespace d3dtest {

using ddtest::DD_OK;
using ddtest::E_INVALIDARG;
using ddtest::E_NOINTERFACE;
using ddtest::E_NOTIMPL;
using testsupport::guest_dword;

// Slots.
namespace d3d {
// Enumerators count up from 0, so each value is the vtable index handed to com(): CreateLight is
// 5, CreateMaterial 6. Inserting or reordering a name shifts every slot after it. Each interface
// has its own namespace because the unscoped names, QueryInterface among them, repeat.
enum : uint32_t { QueryInterface, AddRef, Release, Initialize, EnumDevices, CreateLight, CreateMaterial,
                  CreateViewport, FindDevice };
}
namespace dev {
enum : uint32_t { QueryInterface, AddRef, Release, Initialize, GetCaps, SwapTextureHandles, CreateExecuteBuffer,
                  GetStats, Execute, AddViewport, DeleteViewport, NextViewport, Pick, GetPickRecords,
                  EnumTextureFormats, CreateMatrix, SetMatrix, GetMatrix, DeleteMatrix, BeginScene, EndScene,
                  GetDirect3D };
}
namespace eb {
enum : uint32_t { QueryInterface, AddRef, Release, Initialize, Lock, Unlock, SetExecuteData, GetExecuteData,
                  Validate, Optimize };
}
namespace vp {
enum : uint32_t { QueryInterface, AddRef, Release, Initialize, GetViewport, SetViewport, TransformVertices,
                  LightElements, SetBackground, GetBackground, SetBackgroundDepth, GetBackgroundDepth, Clear,
                  AddLight, DeleteLight, NextLight };
}
namespace mat {
enum : uint32_t { QueryInterface, AddRef, Release, Initialize, SetMaterial, GetMaterial, GetHandle, Reserve,
                  Unreserve };
}
namespace tex {
enum : uint32_t { QueryInterface, AddRef, Release, Initialize, GetHandle, PaletteChanged, Load, Unload };
}
namespace light {
enum : uint32_t { QueryInterface, AddRef, Release, Initialize, SetLight, GetLight };
}

// The identifiers are kept as bytes in memory order, since query() copies the 16 bytes into guest
// memory unchanged.
constexpr uint8_t kIidDirect3D[16] = {0x80, 0x00, 0xBA, 0x3B, 0x21, 0x24, 0xCF, 0x11,
                                      0xA3, 0x1A, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56};
constexpr uint8_t kIidTexture[16] = {0xE0, 0xD9, 0xDC, 0x2C, 0xA0, 0x25, 0xCF, 0x11,
                                     0xA3, 0x1A, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56};
constexpr uint8_t kIidHal[16] = {0xE0, 0x3D, 0xE6, 0x84, 0xAA, 0x46, 0xCF, 0x11,
                                 0x81, 0x6F, 0x00, 0x00, 0xC0, 0x20, 0x15, 0x6E};
constexpr uint8_t kIidRgb[16] = {0x60, 0x5C, 0x66, 0xA4, 0x73, 0x26, 0xCF, 0x11,
                                 0xA3, 0x1A, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56};
constexpr uint8_t kIidMmx[16] = {0xA1, 0x49, 0x19, 0x88, 0xF3, 0xD6, 0xD0, 0x11,
                                 0x89, 0xAB, 0x00, 0xA0, 0xC9, 0x05, 0x41, 0x29};
constexpr uint8_t kIidRamp[16] = {0x20, 0x6B, 0x08, 0xF2, 0x9F, 0x25, 0xCF, 0x11,
                                  0xA3, 0x1A, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56};

// What the interpreter handed the renderer.
struct Recorded {
    struct Draw {
        std::vector<uint32_t> render_states;
        // Only the pointer is recorded, so it can be compared at any time but followed only while
        // the surface lives.
        dx::Surface* texture;
        uint32_t base, vertex_count;
        std::vector<uint16_t> indices;
        uint32_t triangles;
    };
    std::vector<dx::Surface*> targets;
    std::vector<std::vector<uint32_t>> direct_asks;  // data, source, dest, count
    std::vector<std::vector<dx::gpu::TLVertex>> hand_overs;
    std::vector<Draw> draws;
    std::vector<uint32_t> done;
    std::vector<std::string> calls;  // in order: "target", "direct", "add", "draw", "done"
    // Running total of vertices handed over, which gives the next batch its base.
    uint32_t next_base = 0;
};
// The static inside an inline function is one instance for the whole program, so the capture-free
// lambdas below and the tests see the same log.
inline Recorded& recorded() {
    static Recorded r;
    return r;
}
// Empties the log, then replaces the global renderer table. The lambdas fill the table by
// position, so they must stay in the order of its members.
inline void record_to_recorder() {
    recorded() = Recorded{};
    dx::d3d_renderer = {
        [](dx::Surface* s) {
            recorded().targets.push_back(s);
            recorded().calls.push_back("target");
        },
        [](uint32_t data, uint32_t source, uint32_t dest, uint32_t count, uint32_t*) {
            // The ask is noted and answered with false, and the last pointer is left unwritten, so
            // a direct request is recorded but never accepted.
            recorded().direct_asks.push_back({data, source, dest, count});
            recorded().calls.push_back("direct");
            return false;
        },
        [](const dx::gpu::TLVertex* v, uint32_t n) {
            // The vertices are copied, so the record stays valid after the caller reuses its
            // buffer.
            recorded().hand_overs.emplace_back(v, v + n);
            recorded().calls.push_back("add");
            // Batches are numbered as if laid end to end: after hand-overs of 4 and 3 vertices,
            // the bases returned are 0 and 4, and the next would be 7.
            const uint32_t base = recorded().next_base;
            recorded().next_base += n;
            return base;
        },
        [](const uint32_t* rs, dx::Surface* tex, uint32_t base, uint32_t vcount, const uint16_t* idx, uint32_t n) {
            // Copies all 256 render states as they are at this draw, so later changes don't alter
            // the record. The last argument counts triangles, hence three indices for each: 2
            // triangles copy 6.
            recorded().draws.push_back({std::vector<uint32_t>(rs, rs + 256), tex, base, vcount,
                                        std::vector<uint16_t>(idx, idx + 3 * n), n});
            recorded().calls.push_back("draw");
        },
        [](uint32_t data) {
            recorded().done.push_back(data);
            recorded().calls.push_back("done");
        },
    };
}

class D3DTest : public ddtest::DDrawTest {
protected:
    // The order matters: the base fixture comes first because plain() and dd_ belong to it, and
    // the target surface must exist before the device can be queried from it. A fatal assertion
    // here keeps the test body from running with a null interface.
    void SetUp() override {
        DDrawTest::SetUp();
        record_to_recorder();
        target_ = plain(64, 48, 16, ddtest::kCapsOffscreen | 0x2000);
        d3d_ = query(dd_, kIidDirect3D);
        device_ = query(target_, kIidHal);
        ASSERT_NE(d3d_, 0u);
        ASSERT_NE(device_, 0u);
    }

    // QueryInterface of a DirectDraw object or surface (both slot 0): the pointer, 0 when refused.
    uint32_t query(uint32_t self, const uint8_t (&iid)[16], uint32_t* result = nullptr) const {
        std::memcpy(M + scratch(0x40), iid, 16);
        // Overwrites whatever an earlier call left in the shared out slot, so an old pointer can't
        // pass for this call's result.
        put32(out(), 0xDEADBEEF);
        const uint32_t r = com(self, 0, {scratch(0x40), out()});
        if (result) *result = r;
        // A refusal is not a test failure here; the caller checks for 0 or reads the code through
        // `result`.
        return r == DD_OK ? guest_dword(out()) : 0;
    }
    // An object made through one of IDirect3D's Create methods.
    uint32_t create(uint32_t slot) const {
        // A failed call is reported but doesn't stop the test, and the value returned is then
        // whatever the out slot holds.
        EXPECT_EQ(com(d3d_, slot, {out(), 0}), DD_OK);
        return guest_dword(out());
    }
    // An execute buffer of `size` bytes (the default 64 KB when 0).
    uint32_t execute_buffer(uint32_t size = 0) const {
        const uint32_t desc = scratch(0x200);
        std::memset(M + desc, 0, 24);
        put32(desc, 24);
        // With a size of 0 the flag word stays 0 as well, so the descriptor doesn't claim to carry
        // a size; 4096 would set the flag to 1 and the word at offset 12 to 4096.
        put32(desc + 4, size ? 1 : 0);
        put32(desc + 12, size);
        EXPECT_EQ(com(device_, dev::CreateExecuteBuffer, {desc, out(), 0}), DD_OK);
        return guest_dword(out());
    }
    uint32_t texture(uint32_t surface) const { return query(surface, kIidTexture); }

    // Goes from a guest pointer to the host object behind it. The result is null when the object
    // is of another type than T, so a test should check it before use.
    template <class T>
    static T* object(uint32_t pointer) {
        return dynamic_cast<T*>(dx::lookup(pointer));
    }

    // Guest addresses, not host pointers; 0 until SetUp fills them.
    uint32_t target_ = 0, d3d_ = 0, device_ = 0;
};

}  // namespace d3dtest

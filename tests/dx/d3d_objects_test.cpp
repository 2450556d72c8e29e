// Direct3D objects through their guest vtables: every slot's frame, answer and effect,
// `this` checked only where a method resolves it, handles, the small methods' edge cases,
// texture loads and what a destroyed surface or material leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/settings.h"
#include "runtime/log.h"
#include "tests/dx/d3d_fixture.h"

namespace {

using namespace d3dtest;

// A guest callback that records its arguments and answers g_answer.
std::vector<std::vector<uint32_t>> g_callbacks;
// record_callback puts this in eax as the game's reply. SetUp resets it to 1, which keeps an
// enumeration going; a test that sets 0 gets a single offer.
uint32_t g_answer = 1;
// Args is the number of dwords the caller pushes. On entry esp points at the return address, so
// argument i lies at esp + 4 + 4 * i: with two arguments, esp + 4 and esp + 8.
template <int Args>
void record_callback() {
    std::vector<uint32_t> args;
    for (int i = 0; i < Args; ++i) args.push_back(guest_dword(R.esp + 4 + 4 * i));
    g_callbacks.push_back(args);
    R.eax = g_answer;
    // The callee cleans the stack: the return address plus its arguments, so 12 bytes for two. An
    // Args that differs from what the enumerating method pushes would leave esp wrong for the rest
    // of the call.
    R.esp += 4 + 4 * Args;
}

class D3DObjects : public D3DTest {
protected:
    // The recorder's globals outlive a test. Without this reset, the exact counts expected of
    // g_callbacks would include calls from tests that ran earlier, and an answer of 0 would cut
    // their enumerations short.
    void SetUp() override {
        D3DTest::SetUp();
        g_callbacks.clear();
        g_answer = 1;
    }
    // True for n == 0, which the GetStats cases rely on when nothing is to be zeroed.
    static bool bytes_equal(uint32_t va, uint32_t n, uint8_t value) {
        for (uint32_t i = 0; i < n; ++i)
            if (M[va + i] != value) return false;
        return true;
    }
    static float f32_at(uint32_t va) {
        float v;
        std::memcpy(&v, M + va, 4);
        return v;
    }
    static void put_f32(uint32_t va, float v) { std::memcpy(M + va, &v, 4); }
};

// One row per slot of the seven tables, in slot order: arguments after `this`, the answer
// and what the call must have done. Rows run in order on one set of objects.
TEST_F(D3DObjects, EverySlotPopsItsFrameAnswersAndActs) {
    // register_thunk gives the host function a guest address, so the emulated method can call it
    // as it would the game's own callback. The template argument must match the frame: six dwords
    // for a device, two for a texture format.
    const uint32_t enum_devices = rt::register_thunk(&record_callback<6>, "test::enum_devices");
    const uint32_t enum_formats = rt::register_thunk(&record_callback<2>, "test::enum_formats");
    const uint32_t light = create(d3d::CreateLight), material = create(d3d::CreateMaterial);
    const uint32_t viewport = create(d3d::CreateViewport), buffer = execute_buffer(256);
    // texture() queries the surface for its texture face. Face and surface share one reference
    // count, which therefore starts at 2 in the texture rows below.
    const uint32_t tex_surface = plain(8, 8, 16, ddtest::kCapsTexture), texture_face = texture(tex_surface);
    const uint32_t src_surface = plain(8, 8, 16, ddtest::kCapsTexture), src_face = texture(src_surface);
    // The two blocks are 0x400 apart and fresh fills 0x400 bytes of each, so they never overlap.
    // The identifier at 0x40 and the buffer description at 0x200 lie below both and survive every
    // refill.
    const uint32_t a = scratch(0x400), b = scratch(0x800);  // in and out structures
    // Runs before each row. The two fills differ so that an effect can tell data copied from a
    // (0xCC) from output bytes in b that no call wrote (0x33). The recorded calls are emptied too,
    // but g_callbacks is not and grows over the whole table.
    auto fresh = [&] {
        std::memset(M + a, 0xCC, 0x400);
        std::memset(M + b, 0x33, 0x400);
        recorded() = Recorded{};
    };
    // None of the seven interfaces hands out this identifier through its own QueryInterface, not
    // even the texture face, so the seven QueryInterface rows share one expectation: E_NOINTERFACE
    // and a zeroed out pointer.
    const uint32_t iid = scratch(0x40);
    std::memcpy(M + iid, kIidTexture, 16);
    // effect runs straight after the call and before the next refill, so it sees the memory and
    // host objects just as that row left them.
    struct Row {
        uint32_t self, slot;
        std::vector<uint32_t> args;
        uint32_t eax;
        std::function<void()> effect;
    };
    // The returned check captures by copy, since it runs long after this helper's parameters are
    // gone.
    auto out_is = [&](uint32_t va, uint32_t v) { return [=] { EXPECT_EQ(guest_dword(va), v); }; };
    // Looks up the host object behind the guest pointer the call stored in b and compares the name
    // of its first interface. A failed ASSERT_NE leaves only this lambda, so the following rows
    // still run.
    auto out_is_a = [&](const char* face) {
        return [=, this] {
            dx::ComObj* o = dx::lookup(guest_dword(b));
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(o->interfaces.begin()->first, face);
        };
    };
    auto nothing = [] {};
    // Many rows lean on earlier ones, so they can't be reordered freely. CreateMatrix yields
    // handle 1, which the next three rows set, read and delete; the material draws handle 1, so
    // the texture gets 2; AddViewport's reference raises the counts in the viewport rows.
    const std::vector<Row> rows = {
        // IDirect3D
        {d3d_, d3d::QueryInterface, {iid, b}, E_NOINTERFACE, out_is(b, 0)},
        {d3d_, d3d::AddRef, {}, 2, nothing},
        {d3d_, d3d::Release, {}, 1, nothing},
        {d3d_, d3d::Initialize, {0}, DD_OK, nothing},
        {d3d_, d3d::EnumDevices, {enum_devices, 0x1234}, DD_OK,
         [&] {
             // One device is offered. The assertion also guards the indexing below: the six
             // recorded arguments are an identifier, two strings, two capability blocks and the
             // game's own context value.
             ASSERT_EQ(g_callbacks.size(), 1u);
             const std::vector<uint32_t>& c = g_callbacks[0];
             EXPECT_EQ(std::memcmp(M + c[0], kIidHal, 16), 0);
             EXPECT_EQ(rt::read_cstr(c[1], 64), "Metal HAL");
             EXPECT_EQ(rt::read_cstr(c[2], 64), "Direct3D HAL");
             EXPECT_EQ(guest_dword(c[3]), 204u);
             EXPECT_EQ(guest_dword(c[3] + 4), 0x7FFu);
             // The second capability block carries its size and nothing else: 4 bytes of size and
             // 200 zero bytes make up the 204.
             EXPECT_EQ(guest_dword(c[4]), 204u);
             EXPECT_TRUE(bytes_equal(c[4] + 4, 200, 0));
             EXPECT_EQ(c[5], 0x1234u);
         }},
        {d3d_, d3d::CreateLight, {b, 0}, DD_OK, out_is_a("IDirect3DLight")},
        {d3d_, d3d::CreateMaterial, {b, 0}, DD_OK, out_is_a("IDirect3DMaterial")},
        {d3d_, d3d::CreateViewport, {b, 0}, DD_OK, out_is_a("IDirect3DViewport")},
        {d3d_, d3d::FindDevice, {a, b}, DD_OK,
         [&] {
             EXPECT_EQ(guest_dword(b), 0x33333333u);  // the result's own dwSize is the game's
             EXPECT_EQ(std::memcmp(M + b + 4, kIidHal, 16), 0);
             // The result is laid out as a size dword, 16 bytes of identifier at 4, then two
             // capability blocks of 204 bytes. The first starts at 20 and the second at 20 + 204 =
             // 224, so its zero part begins at 228.
             EXPECT_EQ(guest_dword(b + 20), 204u);
             EXPECT_EQ(guest_dword(b + 20 + 12), 0xFF1u);
             EXPECT_EQ(guest_dword(b + 224), 204u);
             EXPECT_TRUE(bytes_equal(b + 228, 200, 0));
         }},
        // IDirect3DDevice
        {device_, dev::QueryInterface, {iid, b}, E_NOINTERFACE, out_is(b, 0)},
        {device_, dev::AddRef, {}, 2, nothing},
        {device_, dev::Release, {}, 1, nothing},
        {device_, dev::Initialize, {0, 0, 0}, DD_OK, nothing},
        {device_, dev::GetCaps, {a, b}, DD_OK,
         [&] {
             EXPECT_EQ(guest_dword(a), 204u);
             EXPECT_EQ(guest_dword(a + 156), 0x400u);
             // The line block starts at 44 and the triangle block at 100, so each is 56 bytes long
             // and offset 156, checked above, is the first dword after them.
             EXPECT_EQ(guest_dword(a + 44 + 4), 0x72u);   // line caps
             EXPECT_EQ(guest_dword(a + 100 + 28), 0xFFFFFu);  // triangle caps
             EXPECT_EQ(guest_dword(b), 204u);
             EXPECT_TRUE(bytes_equal(b + 4, 200, 0));
             // Offset 204 is the first byte past each structure. It still holds the fill, so
             // GetCaps wrote no further than the 204 bytes it reports.
             EXPECT_EQ(M[a + 204], 0xCC);
             EXPECT_EQ(M[b + 204], 0x33);
         }},
        {device_, dev::SwapTextureHandles, {0, 0}, DD_OK, nothing},
        {device_, dev::CreateExecuteBuffer, {scratch(0x200), b, 0}, DD_OK, out_is_a("IDirect3DExecuteBuffer")},
        {device_, dev::GetStats, {a}, DD_OK, [&] { EXPECT_TRUE(bytes_equal(a + 4, 20, 0)); }},
        {device_, dev::Execute, {buffer, viewport, 0}, DD_OK,
         [&] { EXPECT_EQ(recorded().calls, (std::vector<std::string>{"target", "done"})); }},
        {device_, dev::AddViewport, {viewport}, DD_OK,
         [&] { EXPECT_EQ(object<dx::Device>(device_)->viewports.size(), 1u); }},
        {device_, dev::DeleteViewport, {viewport}, DD_OK,
         [&] {
             // Only the list entry goes. The viewport object lives on, and later rows still use
             // it.
             EXPECT_TRUE(object<dx::Device>(device_)->viewports.empty());
             EXPECT_EQ(refcount(viewport), 2u);  // AddViewport's reference is kept
         }},
        {device_, dev::NextViewport, {viewport, b, 0}, E_INVALIDARG, out_is(b, 0)},
        {device_, dev::Pick, {0, 0, 0, 0}, DD_OK, nothing},
        {device_, dev::GetPickRecords, {b, 0}, DD_OK, out_is(b, 0)},
        {device_, dev::EnumTextureFormats, {enum_formats, 0x77}, DD_OK,
         [&] {
             // fresh leaves g_callbacks alone, so index 0 is still the device's record and the
             // four format offers stand at 1 to 4.
             ASSERT_EQ(g_callbacks.size(), 5u);  // after EnumDevices' one
             for (size_t i = 1; i < 5; ++i) EXPECT_EQ(g_callbacks[i][1], 0x77u);
         }},
        {device_, dev::CreateMatrix, {b}, DD_OK, out_is(b, 1)},
        {device_, dev::SetMatrix, {1, a}, DD_OK,
         [&] { EXPECT_EQ(object<dx::Device>(device_)->matrices.at(1), std::vector<uint8_t>(64, 0xCC)); }},
        {device_, dev::GetMatrix, {1, b}, DD_OK,
         [&] {
             // b was refilled with 0x33 after SetMatrix ran, so 64 bytes of 0xCC can only have
             // come from the copy the device stored under handle 1.
             EXPECT_TRUE(bytes_equal(b, 64, 0xCC));
         }},
        {device_, dev::DeleteMatrix, {1}, DD_OK,
         [&] { EXPECT_TRUE(object<dx::Device>(device_)->matrices.empty()); }},
        {device_, dev::BeginScene, {}, DD_OK, [&] { EXPECT_TRUE(object<dx::Device>(device_)->in_scene); }},
        {device_, dev::EndScene, {}, DD_OK, [&] { EXPECT_FALSE(object<dx::Device>(device_)->in_scene); }},
        {device_, dev::GetDirect3D, {b}, E_NOTIMPL, out_is(b, 0)},
        // IDirect3DExecuteBuffer
        {buffer, eb::QueryInterface, {iid, b}, E_NOINTERFACE, out_is(b, 0)},
        {buffer, eb::AddRef, {}, 2, nothing},
        {buffer, eb::Release, {}, 1, nothing},
        {buffer, eb::Initialize, {0, 0}, DD_OK, nothing},
        {buffer, eb::Lock, {b}, DD_OK,
         [&] {
             // Lock fills in the dwords at 4, 12 and 16 and leaves those at 0 and 8 as the game
             // had them, which the surviving fill shows.
             EXPECT_EQ(guest_dword(b), 0x33333333u);
             EXPECT_EQ(guest_dword(b + 4), 5u);
             EXPECT_EQ(guest_dword(b + 8), 0x33333333u);
             EXPECT_EQ(guest_dword(b + 12), 256u);
             // The pointer handed to the game is the buffer's own guest memory, not a copy made
             // for the lock.
             EXPECT_EQ(guest_dword(b + 16), object<dx::ExecuteBuffer>(buffer)->data);
             EXPECT_TRUE(object<dx::ExecuteBuffer>(buffer)->locked);
         }},
        {buffer, eb::Unlock, {}, DD_OK, [&] { EXPECT_FALSE(object<dx::ExecuteBuffer>(buffer)->locked); }},
        {buffer, eb::SetExecuteData, {a}, DD_OK,
         [&] { EXPECT_EQ(object<dx::ExecuteBuffer>(buffer)->exec_data[47], 0xCC); }},
        {buffer, eb::GetExecuteData, {b}, DD_OK, [&] { EXPECT_TRUE(bytes_equal(b, 48, 0xCC)); }},
        {buffer, eb::Validate, {0, 0, 0, 0}, DD_OK, nothing},
        {buffer, eb::Optimize, {0}, DD_OK, nothing},
        // IDirect3DViewport
        {viewport, vp::QueryInterface, {iid, b}, E_NOINTERFACE, out_is(b, 0)},
        {viewport, vp::AddRef, {}, 3, nothing},  // the device's reference counts
        {viewport, vp::Release, {}, 2, nothing},
        {viewport, vp::Initialize, {0}, DD_OK, nothing},
        {viewport, vp::GetViewport, {b}, DD_OK,
         [&] {
             // Read before any SetViewport, the viewport's 44 bytes are zeros, and the 45th byte
             // keeps its fill.
             EXPECT_TRUE(bytes_equal(b, 44, 0));
             EXPECT_EQ(M[b + 44], 0x33);
         }},
        {viewport, vp::SetViewport, {a}, DD_OK,
         [&] { EXPECT_EQ(object<dx::Viewport>(viewport)->viewport[43], 0xCC); }},
        {viewport, vp::TransformVertices, {0, 0, 0, 0}, DD_OK, nothing},
        {viewport, vp::LightElements, {0, 0}, DD_OK, nothing},
        {viewport, vp::SetBackground, {7}, DD_OK, nothing},
        {viewport, vp::GetBackground, {b, b + 4}, DD_OK,
         [&] {
             // The second dword tells that a background is set: 1 here after SetBackground. The
             // depth background below reports 0 in both, whatever the fill held before.
             EXPECT_EQ(guest_dword(b), 7u);
             EXPECT_EQ(guest_dword(b + 4), 1u);
         }},
        {viewport, vp::SetBackgroundDepth, {0}, DD_OK, nothing},
        {viewport, vp::GetBackgroundDepth, {b, b + 4}, DD_OK,
         [&] {
             EXPECT_EQ(guest_dword(b), 0u);
             EXPECT_EQ(guest_dword(b + 4), 0u);
         }},
        {viewport, vp::Clear, {1, a, 3}, DD_OK, nothing},
        {viewport, vp::AddLight, {light}, DD_OK, [&] { EXPECT_EQ(object<dx::Viewport>(viewport)->lights.size(), 1u); }},
        {viewport, vp::DeleteLight, {light}, DD_OK,
         [&] {
             // DeleteLight, like DeleteViewport, drops the entry but not the reference the Add
             // took. The light's own rows further down therefore count from 2.
             EXPECT_TRUE(object<dx::Viewport>(viewport)->lights.empty());
             EXPECT_EQ(refcount(light), 2u);
         }},
        {viewport, vp::NextLight, {light, b, 0}, E_INVALIDARG, out_is(b, 0)},
        // IDirect3DMaterial
        {material, mat::QueryInterface, {iid, b}, E_NOINTERFACE, out_is(b, 0)},
        {material, mat::AddRef, {}, 2, nothing},
        {material, mat::Release, {}, 1, nothing},
        {material, mat::Initialize, {0}, DD_OK, nothing},
        {material, mat::SetMaterial, {a}, DD_OK,
         [&] { EXPECT_EQ(object<dx::Material>(material)->material[67], 0xCC); }},
        {material, mat::GetMaterial, {b}, DD_OK,
         [&] {
             // The material is stored and returned as 68 raw bytes. The fill is no meaningful
             // material, yet it comes back unchanged.
             EXPECT_TRUE(bytes_equal(b, 68, 0xCC));
         }},
        {material, mat::GetHandle, {device_, b}, DD_OK, out_is(b, 1)},
        {material, mat::Reserve, {}, DD_OK, nothing},
        {material, mat::Unreserve, {}, DD_OK, nothing},
        // IDirect3DTexture
        {texture_face, tex::QueryInterface, {iid, b}, E_NOINTERFACE, out_is(b, 0)},
        {texture_face, tex::AddRef, {}, 3, nothing},  // the creation's and the query's
        {texture_face, tex::Release, {}, 2, nothing},
        {texture_face, tex::Initialize, {0, 0}, DD_OK, nothing},
        {texture_face, tex::GetHandle, {device_, b}, DD_OK, out_is(b, 2)},
        {texture_face, tex::PaletteChanged, {0, 256}, DD_OK, nothing},
        {texture_face, tex::Load, {src_face}, DD_OK,
         [&] { EXPECT_EQ(ddtest::surface_of(tex_surface)->generation, 1u); }},
        {texture_face, tex::Unload, {}, DD_OK, nothing},
        // IDirect3DLight
        {light, light::QueryInterface, {iid, b}, E_NOINTERFACE, out_is(b, 0)},
        {light, light::AddRef, {}, 3, nothing},  // the viewport's reference counts
        {light, light::Release, {}, 2, nothing},
        {light, light::Initialize, {0}, DD_OK, nothing},
        {light, light::SetLight, {a}, DD_OK, [&] { EXPECT_EQ(object<dx::Light>(light)->light[63], 0xCC); }},
        {light, light::GetLight, {b}, DD_OK, [&] { EXPECT_TRUE(bytes_equal(b, 64, 0xCC)); }},
    };
    // 9 + 22 + 10 + 16 + 9 + 8 + 6 slots over the seven tables. A row dropped or added by mistake
    // stops the test before any call is made.
    ASSERT_EQ(rows.size(), 80u);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(testing::Message() << "row " << i << " slot " << r.slot);
        fresh();
        EXPECT_EQ(com(r.self, r.slot, r.args), r.eax);  // esp checked inside
        r.effect();
    }
    (void)src_surface;
}

// Only the methods marked so look at `this`: a stranger there ends the program for them,
// while every other method answers as usual.
TEST_F(D3DObjects, ThisIsResolvedOnlyWhereAMethodSaysSo) {
    testsupport::quiet_message_boxes();
    const uint32_t light = create(d3d::CreateLight), material = create(d3d::CreateMaterial);
    const uint32_t viewport = create(d3d::CreateViewport), buffer = execute_buffer(64);
    const uint32_t texture_face = texture(plain(4, 4, 16, ddtest::kCapsTexture));
    // No object was ever created at this scratch address, so a lookup of it finds nothing. The
    // methods are still reached, because the vtable comes from the owner and only `this` is the
    // stranger.
    const uint32_t stranger = scratch(0x10), b = scratch(0x800);
    // Some methods appear twice with different arguments to fix the order of their checks.
    // AddViewport given 0 answers E_INVALIDARG without looking at `this`; given a real viewport it
    // goes on to resolve `this` and ends the program.
    struct Call {
        uint32_t owner, slot;
        std::vector<uint32_t> args;
        // When true, the call must end the process and eax is not looked at; those rows just hold
        // 0 there.
        bool resolves;
        uint32_t eax;  // when it does not
    };
    const Call calls[] = {
        {d3d_, d3d::QueryInterface, {0, b}, false, E_NOINTERFACE},
        {d3d_, d3d::AddRef, {}, false, 0},
        {d3d_, d3d::Release, {}, false, 0},
        {d3d_, d3d::Initialize, {0}, false, DD_OK},
        {d3d_, d3d::CreateLight, {b, 0}, false, DD_OK},
        {d3d_, d3d::FindDevice, {0, b}, false, DD_OK},
        {device_, dev::GetCaps, {b, 0}, false, DD_OK},
        {device_, dev::CreateExecuteBuffer, {scratch(0x200), b, 0}, false, DD_OK},
        {device_, dev::GetStats, {b}, false, DD_OK},
        {device_, dev::AddViewport, {0}, false, E_INVALIDARG},  // an unknown viewport answers first
        {device_, dev::AddViewport, {viewport}, true, 0},
        {device_, dev::DeleteViewport, {viewport}, true, 0},
        {device_, dev::NextViewport, {0, b, 0}, false, E_INVALIDARG},
        {device_, dev::GetPickRecords, {b, 0}, false, DD_OK},
        {device_, dev::CreateMatrix, {b}, true, 0},
        {device_, dev::SetMatrix, {1, b}, true, 0},
        {device_, dev::GetMatrix, {1, b}, true, 0},
        {device_, dev::DeleteMatrix, {1}, true, 0},
        {device_, dev::BeginScene, {}, true, 0},
        {device_, dev::EndScene, {}, true, 0},
        {device_, dev::Execute, {0, 0, 0}, false, E_INVALIDARG},  // an unknown buffer answers first
        {device_, dev::Execute, {buffer, 0, 0}, true, 0},
        {device_, dev::GetDirect3D, {b}, false, E_NOTIMPL},
        {buffer, eb::Lock, {b}, true, 0},
        {buffer, eb::Unlock, {}, true, 0},
        {buffer, eb::SetExecuteData, {b}, true, 0},
        {buffer, eb::GetExecuteData, {b}, true, 0},
        {buffer, eb::Validate, {0, 0, 0, 0}, false, DD_OK},
        {viewport, vp::GetViewport, {b}, true, 0},
        {viewport, vp::SetViewport, {b}, true, 0},
        {viewport, vp::SetBackground, {1}, true, 0},
        {viewport, vp::GetBackground, {b, 0}, true, 0},
        {viewport, vp::GetBackgroundDepth, {b, 0}, false, DD_OK},
        {viewport, vp::Clear, {0, 0, 1}, true, 0},
        {viewport, vp::AddLight, {0}, false, DD_OK},  // an unknown light answers first
        {viewport, vp::AddLight, {light}, true, 0},
        {viewport, vp::DeleteLight, {light}, true, 0},
        {viewport, vp::NextLight, {0, b, 0}, false, E_INVALIDARG},
        {material, mat::SetMaterial, {b}, true, 0},
        {material, mat::GetMaterial, {b}, true, 0},
        {material, mat::GetHandle, {0, b}, true, 0},
        {material, mat::Reserve, {}, false, DD_OK},
        {texture_face, tex::GetHandle, {0, b}, true, 0},
        {texture_face, tex::Load, {0}, true, 0},
        {texture_face, tex::PaletteChanged, {0, 0}, false, DD_OK},
        {texture_face, tex::Unload, {}, false, DD_OK},
        {light, light::SetLight, {b}, true, 0},
        {light, light::GetLight, {b}, true, 0},
        {light, light::Initialize, {0}, false, DD_OK},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot << " of 0x" << std::hex << c.owner);
        if (!c.resolves) {
            // AddRef and Release on a stranger answer 0 here, since there is no count to report.
            EXPECT_EQ(com_as(c.owner, stranger, c.slot, c.args), c.eax);
            continue;
        }
        char message[64];
        // EXPECT_EXIT treats this as a pattern for the child's stderr. The text has no special
        // characters, so it is matched as written, down to the stranger's address in eight hex
        // digits.
        std::snprintf(message, sizeof message, "COM call on unknown object 0x%08x", stranger);
        // The statement runs in a child process, so the exit does not end the test and the objects
        // in this process are untouched for the next row.
        EXPECT_EXIT(
            {
                testsupport::quiet_message_boxes();
                com_as(c.owner, stranger, c.slot, c.args);
            },
            testing::ExitedWithCode(1), message);
    }
}

// An out pointer every call writes, in the null area, is refused with nothing written;
// one the method tests is left out.
TEST_F(D3DObjects, OutPointersInTheNullAreaAreRefusedOrLeftOut) {
    const uint32_t viewport = create(d3d::CreateViewport), buffer = execute_buffer(64);
    const uint32_t material = create(d3d::CreateMaterial), light = create(d3d::CreateLight);
    const uint32_t texture_face = texture(plain(4, 4, 16, ddtest::kCapsTexture));
    // Not zero, but still too low to be a real pointer. The rows mix it with 0 to show that
    // methods refuse the whole low range and not just null itself.
    const uint32_t null_area = 0x20;
    struct Call {
        uint32_t self, slot;
        std::vector<uint32_t> args;
        uint32_t eax;
    };
    // Two rows answer DD_OK: GetCaps and GetPickRecords test their pointers and skip the write.
    // The rest refuse, and that includes structures the method only reads, such as those of
    // SetMatrix, SetViewport and SetMaterial.
    const Call calls[] = {
        {d3d_, d3d::QueryInterface, {0, null_area}, E_INVALIDARG},
        {d3d_, d3d::CreateLight, {null_area, 0}, E_INVALIDARG},
        {d3d_, d3d::CreateMaterial, {0, 0}, E_INVALIDARG},
        {d3d_, d3d::CreateViewport, {0, 0}, E_INVALIDARG},
        {d3d_, d3d::FindDevice, {0, null_area}, E_INVALIDARG},
        {device_, dev::GetCaps, {0, null_area}, DD_OK},
        {device_, dev::CreateExecuteBuffer, {0, out(), 0}, E_INVALIDARG},
        {device_, dev::CreateExecuteBuffer, {scratch(0x200), null_area, 0}, E_INVALIDARG},
        {device_, dev::GetStats, {0}, E_INVALIDARG},
        {device_, dev::GetPickRecords, {null_area, 0}, DD_OK},
        {device_, dev::CreateMatrix, {0}, E_INVALIDARG},
        {device_, dev::SetMatrix, {1, null_area}, E_INVALIDARG},
        {device_, dev::GetMatrix, {1, 0}, E_INVALIDARG},
        {device_, dev::GetDirect3D, {0}, E_INVALIDARG},
        {buffer, eb::Lock, {0}, E_INVALIDARG},
        {buffer, eb::SetExecuteData, {0}, E_INVALIDARG},
        {buffer, eb::GetExecuteData, {null_area}, E_INVALIDARG},
        {viewport, vp::GetViewport, {0}, E_INVALIDARG},
        {viewport, vp::SetViewport, {0}, E_INVALIDARG},
        {viewport, vp::GetBackground, {0, null_area}, E_INVALIDARG},
        {viewport, vp::GetBackgroundDepth, {0, 0}, E_INVALIDARG},
        {material, mat::SetMaterial, {0}, E_INVALIDARG},
        {material, mat::GetHandle, {device_, 0}, E_INVALIDARG},
        {texture_face, tex::GetHandle, {device_, null_area}, E_INVALIDARG},
        {light, light::GetLight, {0}, E_INVALIDARG},
    };
    // GetHandle has to check its out pointer before it draws a number. The other way round, each
    // refused call would use up a handle and could leave the material registered under one the
    // game never received.
    const uint32_t next_handle = dx::d3d_state().next_handle;
    for (const Call& c : calls) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot << " of 0x" << std::hex << c.self);
        EXPECT_EQ(com(c.self, c.slot, c.args), c.eax);
    }
    EXPECT_EQ(dx::d3d_state().next_handle, next_handle);  // no handle was drawn for nothing
    EXPECT_EQ(dx::d3d_state().material_handles.size(), 0u);
}

// SetUp has already run when the flag is cleared, so QueryInterface must consult the setting at
// each call and not remember an earlier answer.
TEST_F(D3DObjects, TheSoftwareRendererOffersNoDirect3D) {
    settings::edit()->renderer_gpu = false;
    uint32_t result = 0;
    EXPECT_EQ(query(dd_, kIidDirect3D, &result), 0u);
    EXPECT_EQ(result, E_NOINTERFACE);
    // A refused query zeroes the out pointer, so the game can't go on with a stale one.
    EXPECT_EQ(guest_dword(out()), 0u);
    const uint32_t surface = plain(8, 8, 16);
    // The texture identifier and the four device identifiers are all refused on a surface. The
    // loop variable points to a whole 16-byte array, so its size is kept for query.
    for (const uint8_t(*iid)[16] : {&kIidTexture, &kIidHal, &kIidRgb, &kIidMmx, &kIidRamp}) {
        EXPECT_EQ(query(surface, *iid, &result), 0u);
        EXPECT_EQ(result, E_NOINTERFACE);
    }
}

TEST_F(D3DObjects, EachDeviceQueryMakesADeviceAndATextureQueryTheSameFace) {
    std::vector<uint32_t> devices = {device_};
    // Five devices in all: the fixture's and one for each identifier. They share one target
    // surface, yet the pairwise check below demands five different objects.
    for (const uint8_t(*iid)[16] : {&kIidHal, &kIidRgb, &kIidMmx, &kIidRamp}) devices.push_back(query(target_, *iid));
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(i);
        auto* d = object<dx::Device>(devices[i]);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->target, ddtest::surface_of(target_));
        for (size_t j = 0; j < i; ++j) EXPECT_NE(devices[i], devices[j]);
        // Pairs of render state number and initial value.
        const std::pair<uint32_t, uint32_t> defaults[] = {{3, 1},  {4, 1},  {7, 1},  {8, 3},  {9, 2},
                                                          {14, 1}, {17, 1}, {18, 1}, {19, 2}, {20, 1},
                                                          {21, 2}, {22, 3}, {23, 4}, {25, 8}, {41, 1}};
        // Starts as zeros and receives the 15 pairs above. Comparing the whole array therefore
        // also requires the other 241 states to be zero in a new device.
        uint32_t expected[256] = {};
        for (auto [type, value] : defaults) expected[type] = value;
        EXPECT_EQ(std::memcmp(d->render_states, expected, sizeof expected), 0);
    }
    const uint32_t surface = plain(8, 8, 16, ddtest::kCapsTexture);
    // Taken before the first texture query. The second query returns the same face but still adds
    // a reference of its own, hence count + 2 below.
    const uint32_t count = refcount(surface);
    const uint32_t first = texture(surface);
    EXPECT_EQ(texture(surface), first);
    EXPECT_EQ(refcount(surface), count + 2);
}

TEST_F(D3DObjects, MaterialsAndTexturesDrawHandlesFromOneCounter) {
    const uint32_t material = create(d3d::CreateMaterial);
    const uint32_t texture_face = texture(plain(8, 8, 16, ddtest::kCapsTexture));
    const uint32_t other_device = query(target_, kIidHal);
    const uint32_t handle = scratch(0x300);
    struct Ask {
        uint32_t self, slot, device, handle;
    };
    // The order matters: the material asks first and draws 1, the texture then draws 2. The last
    // two rows ask again for another device and get the same numbers, so a handle belongs to the
    // object and not to the device.
    const Ask asks[] = {
        {material, mat::GetHandle, device_, 1},
        {texture_face, tex::GetHandle, device_, 2},
        {material, mat::GetHandle, other_device, 1},
        {texture_face, tex::GetHandle, other_device, 2},
    };
    for (const Ask& a : asks) {
        EXPECT_EQ(com(a.self, a.slot, {a.device, handle}), DD_OK);
        EXPECT_EQ(guest_dword(handle), a.handle);
    }
    const dx::D3DState& st = dx::d3d_state();
    // The texture table is indexed by handle, so handle 2 makes it three entries long. Index 1
    // stays empty, because that number went to the material, which is kept in a separate table.
    ASSERT_EQ(st.texture_handles.size(), 3u);
    EXPECT_EQ(st.texture_handles[1], nullptr);
    EXPECT_EQ(st.texture_handles[2], ddtest::surface_of(texture_face));
}

TEST_F(D3DObjects, DestroyedTexturesAndMaterialsAreNoLongerReachedThroughTheirHandles) {
    const uint32_t surface = plain(8, 8, 16, ddtest::kCapsTexture);
    const uint32_t face = texture(surface), handle = scratch(0x300);
    ASSERT_EQ(com(face, tex::GetHandle, {device_, handle}), DD_OK);
    const uint32_t old = guest_dword(handle);
    dx::D3DState& st = dx::d3d_state();
    EXPECT_EQ(dx::texture_of(st, old), ddtest::surface_of(surface));  // now cached
    // Releasing the face down to 0 also gives up the surface's creation reference, since both
    // share one count, and so destroys the surface. The lookup just above has cached it, so the
    // cached answer has to go as well as the table entry.
    while (com(face, tex::Release) != 0) {
    }
    EXPECT_EQ(dx::texture_of(st, old), nullptr);
    EXPECT_EQ(st.texture_handles[old], nullptr);
    const uint32_t again = texture(plain(8, 8, 16, ddtest::kCapsTexture));
    ASSERT_EQ(com(again, tex::GetHandle, {device_, handle}), DD_OK);
    // The freed number is not given out again. The game may still hold the old handle, and this
    // way it can't come to mean the new texture.
    EXPECT_EQ(guest_dword(handle), old + 1);

    const uint32_t material = create(d3d::CreateMaterial);
    ASSERT_EQ(com(material, mat::GetHandle, {device_, handle}), DD_OK);
    EXPECT_EQ(st.material_handles.count(guest_dword(handle)), 1u);
    // One Release is enough to reach 0, so handing out a handle takes no reference on the
    // material.
    EXPECT_EQ(com(material, mat::Release), 0u);
    EXPECT_TRUE(st.material_handles.empty());

    // The device's surface goes: the device keeps no pointer to it.
    dx::Device* d = object<dx::Device>(device_);
    // Slot 2 is Release in every COM vtable. The device is still alive afterwards and is read
    // below, so it must not be left pointing at the destroyed target.
    while (com(target_, 2) != 0) {
    }
    EXPECT_EQ(d->target, nullptr);
}

// A process that asks for a texture before any device: the surface's end still clears
// its handle.
class D3DWithoutDevice : public ddtest::DDrawTest {};
TEST_F(D3DWithoutDevice, ATextureHandleGivenBeforeAnyDeviceIsClearedWithItsSurface) {
    const uint32_t surface = plain(8, 8, 16, ddtest::kCapsTexture);
    // Slot 0 is QueryInterface, which reads the identifier from guest memory, so it is copied
    // there first.
    std::memcpy(M + scratch(0x40), kIidTexture, 16);
    ASSERT_EQ(com(surface, 0, {scratch(0x40), out()}), DD_OK);
    const uint32_t face = guest_dword(out());
    // The device argument is 0, and the handle is given all the same.
    ASSERT_EQ(com(face, tex::GetHandle, {0, scratch(0x300)}), DD_OK);
    const uint32_t handle = guest_dword(scratch(0x300));
    dx::D3DState& st = dx::d3d_state();
    ASSERT_EQ(dx::texture_of(st, handle), ddtest::surface_of(surface));
    while (com(face, tex::Release) != 0) {
    }
    EXPECT_EQ(dx::texture_of(st, handle), nullptr);
}

TEST_F(D3DObjects, ExecuteBuffersReportTheirSizeAndCopyTheirExecuteData) {
    const uint32_t desc = scratch(0x300);
    struct Case {
        uint32_t flags, size, reported;
    };
    // The size counts only when flag 1 is set. Without it, 123 is ignored and the buffer gets
    // 65536 bytes; with it, even 0 is taken as asked.
    for (const Case& c : {Case{0, 123, 65536}, Case{1, 100, 100}, Case{1, 0, 0}}) {
        std::memset(M + desc, 0, 24);
        put32(desc + 4, c.flags);
        put32(desc + 12, c.size);
        ASSERT_EQ(com(device_, dev::CreateExecuteBuffer, {desc, out(), 0}), DD_OK);
        const uint32_t buffer = guest_dword(out());
        // Overwrites the description used for creation, so that whatever is read after Lock was
        // written by Lock and is not left over from the request.
        std::memset(M + desc, 0xAB, 24);
        ASSERT_EQ(com(buffer, eb::Lock, {desc}), DD_OK);
        EXPECT_EQ(guest_dword(desc + 4), 5u);
        EXPECT_EQ(guest_dword(desc + 12), c.reported);
        const uint32_t data = guest_dword(desc + 16);
        // The block holds 16 bytes more than the reported size, rounded up to a multiple of 16:
        // 100 gives 131 / 16 = 8 units, so 128 bytes, and a size of 0 still gets 16.
        EXPECT_EQ(rt::heap_size(data), (c.reported + 16 + 15) / 16 * 16);
        EXPECT_EQ(guest_dword(desc), 0xABABABABu);
    }
    // SetExecuteData copies dwSize bytes when that is 1 to 47, else 48.
    const uint32_t buffer = execute_buffer(64);
    struct Data {
        uint32_t size;
        uint32_t copied;
    };
    // Carried over from case to case on purpose: bytes past the copied part must keep what the
    // previous call stored. The first case copies 24 bytes and expects the other 24 to be zero
    // still, as in a new buffer.
    uint8_t expected[48];
    std::memset(expected, 0, sizeof expected);
    // After size 0 has copied all 48 bytes, size 1 replaces just the first byte and the other 47
    // stay. A size beyond 48, such as 0x7FFFFFFF, is held to 48, so the copy never runs past the
    // stored block.
    for (const Data& c : {Data{24, 24}, Data{0, 48}, Data{1, 1}, Data{47, 47}, Data{48, 48}, Data{0x7FFFFFFF, 48}}) {
        SCOPED_TRACE(c.size);
        const uint8_t fill = static_cast<uint8_t>(c.copied);
        std::memset(M + desc, fill, 64);
        put32(desc, c.size);
        ASSERT_EQ(com(buffer, eb::SetExecuteData, {desc}), DD_OK);
        // Done after put32, so the size dword itself is part of the copied data, cut short when
        // fewer than 4 bytes are copied.
        std::memcpy(expected, M + desc, c.copied);
        EXPECT_EQ(std::memcmp(object<dx::ExecuteBuffer>(buffer)->exec_data, expected, 48), 0);
    }
}

// A size near 4 GB would have wrapped into a tiny block that Lock reports as huge.
TEST_F(D3DObjects, AnExecuteBufferLargerThanTheHeapEndsInTheHeapsMessage) {
    struct Case {
        uint32_t size;
        const char* request;
    };
    // The second request shows the 16 extra bytes: 2147483647 + 16 = 2147483663. Adding 16 to
    // 0xFFFFFFF8 would wrap round to 8 in 32 bits, so that request is reported as the plain size
    // instead.
    for (const Case& c : {Case{0xFFFFFFF8u, "4294967288"}, Case{0x7FFFFFFFu, "2147483663"}}) {
        // The message is a pattern, so the bracket is escaped. The semicolon after the number
        // makes sure that no longer number matches.
        EXPECT_EXIT(
            {
                testsupport::quiet_message_boxes();
                execute_buffer(c.size);
            },
            testing::ExitedWithCode(1), std::string("guest heap exhausted \\(request ") + c.request + ";");
    }
}

TEST_F(D3DObjects, GetStatsZeroesNoMoreThanTheStructure) {
    const uint32_t stats = scratch(0x300);
    struct Case {
        uint32_t size, zeroed;
    };
    // Zeroing starts after the size dword and ends at the given size or at 24, whichever is less:
    // 12 leaves 12 - 4 = 8 bytes. Size 0 counts as the full structure. Size 2 lies below the size
    // dword itself, so nothing is zeroed and the subtraction must not wrap.
    for (const Case& c : {Case{24, 20}, Case{0, 20}, Case{12, 8}, Case{2, 0}, Case{4, 0}, Case{0x7FFFFFFF, 20}}) {
        SCOPED_TRACE(c.size);
        std::memset(M + stats, 0xEE, 64);
        put32(stats, c.size);
        ASSERT_EQ(com(device_, dev::GetStats, {stats}), DD_OK);
        EXPECT_EQ(guest_dword(stats), c.size);
        EXPECT_TRUE(bytes_equal(stats + 4, c.zeroed, 0));
        // The rest of the 64 bytes must keep the fill. For size 12 that is 64 - 4 - 8 = 52 bytes.
        EXPECT_TRUE(bytes_equal(stats + 4 + c.zeroed, 64 - 4 - c.zeroed, 0xEE));
    }
}

TEST_F(D3DObjects, TheSmallMethodsKeepWhatTheGameGaveThem) {
    // A matrix never set leaves the game's untouched; one created reads as zeros.
    const uint32_t m = scratch(0x300);
    std::memset(M + m, 0x5A, 64);
    EXPECT_EQ(com(device_, dev::GetMatrix, {42, m}), DD_OK);
    EXPECT_TRUE(bytes_equal(m, 64, 0x5A));
    EXPECT_EQ(com(device_, dev::CreateMatrix, {out()}), DD_OK);
    EXPECT_EQ(com(device_, dev::GetMatrix, {guest_dword(out()), m}), DD_OK);
    EXPECT_TRUE(bytes_equal(m, 64, 0));

    // Unknown objects as arguments are no error.
    EXPECT_EQ(com(device_, dev::AddViewport, {scratch(0x10)}), E_INVALIDARG);
    const uint32_t viewport = create(d3d::CreateViewport);
    // AddLight ignores an unknown light and still answers DD_OK, where AddViewport just above
    // reports E_INVALIDARG. In neither case is anything added.
    EXPECT_EQ(com(viewport, vp::AddLight, {scratch(0x10)}), DD_OK);
    EXPECT_TRUE(object<dx::Viewport>(viewport)->lights.empty());

    // A viewport may stand in the list more than once; Delete takes every entry.
    const uint32_t other = create(d3d::CreateViewport);
    // The list becomes viewport, other, viewport. Removing only the first match would leave two
    // entries, while the check below allows just the one in the middle.
    for (uint32_t v : {viewport, other, viewport}) EXPECT_EQ(com(device_, dev::AddViewport, {v}), DD_OK);
    EXPECT_EQ(com(device_, dev::DeleteViewport, {viewport}), DD_OK);
    EXPECT_EQ(object<dx::Device>(device_)->viewports, std::vector<dx::Viewport*>{object<dx::Viewport>(other)});

    // The callback's 0 ends the format offers.
    g_answer = 0;
    const uint32_t formats = rt::register_thunk(&record_callback<2>, "test::formats_once");
    EXPECT_EQ(com(device_, dev::EnumTextureFormats, {formats, 5}), DD_OK);
    // One call instead of the four that an answer of 1 gets.
    ASSERT_EQ(g_callbacks.size(), 1u);
    // The description can be read after the enumeration only because there was a single offer: a
    // further one would have overwritten the same block.
    const uint32_t desc = g_callbacks[0][0];
    EXPECT_EQ(guest_dword(desc), 108u);
    EXPECT_EQ(guest_dword(desc + 4), 0x1001u);
    EXPECT_EQ(guest_dword(desc + 84), 16u);
    EXPECT_EQ(guest_dword(desc + 88), 0xF800u);
    EXPECT_EQ(guest_dword(desc + 104), 0x1000u);
}

TEST_F(D3DObjects, EveryOfferedFormatIsDescribed) {
    // The block is rewritten for every offer, so each is read while it is offered.
    static std::vector<std::vector<uint32_t>> seen;
    // The lambda captures nothing and can reach seen only because that is static. It does its
    // reading inside the callback, where record_callback would keep just the address of the shared
    // block.
    const uint32_t reader = rt::register_thunk(
        [] {
            const uint32_t desc = guest_dword(R.esp + 4);
            // The dword at 76, the bit count at 84 and the four colour masks from 88 to 100. The
            // dword at 80 is passed over.
            seen.push_back({guest_dword(desc + 76), guest_dword(desc + 84), guest_dword(desc + 88),
                            guest_dword(desc + 92), guest_dword(desc + 96), guest_dword(desc + 100)});
            R.eax = 1;
            // Return address and two arguments, the same frame that record_callback<2> pops.
            R.esp += 12;
        },
        "test::format_reader");
    EXPECT_EQ(com(device_, dev::EnumTextureFormats, {reader, 0}), DD_OK);
    // The order of the offers is checked too. In the 16-bit rows the masks together cover the
    // pixel: the first has 5, 6 and 5 bits and no alpha, the other two have an alpha mask and 0x41
    // in place of 0x40. The 8-bit format has no masks.
    const std::vector<std::vector<uint32_t>> expected = {
        {0x40, 16, 0xF800, 0x07E0, 0x001F, 0},
        {0x41, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},
        {0x41, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},
        {0x20, 8, 0, 0, 0, 0},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(D3DObjects, TexLoadCopiesTheCommonRowsAndTakesTheSourcesPaletteAndKey) {
    const uint32_t small = plain(32, 32, 16, ddtest::kCapsTexture), big = plain(64, 64, 16, ddtest::kCapsTexture);
    dx::Surface* src = ddtest::surface_of(small);
    dx::Surface* dst = ddtest::surface_of(big);
    // 16-bit pixels make a row of 32 take 64 bytes and a row of 64 take 128. The offsets below
    // have these pitches written in, so the test stops here if they differ.
    ASSERT_EQ(src->pitch, 64u);
    ASSERT_EQ(dst->pitch, 128u);
    // Neighbouring rows start with different values, for example 1 at byte 0 and 449 & 0xFF = 193
    // at byte 64, so a load that confused the two pitches would show.
    for (uint32_t i = 0; i < 64 * 32; ++i) M[src->pixels + i] = static_cast<uint8_t>(i * 7 + 1);
    std::memset(M + dst->pixels, 0xEE, 128 * 64);
    const uint32_t pal = palette();
    ASSERT_EQ(com(small, ddtest::surf::SetPalette, {pal}), DD_OK);
    src->ck_on = true;
    src->ck_low = 0x1234;
    src->ck_high = 0x5678;
    const uint32_t src_face = texture(small), dst_face = texture(big);
    // Counted after the source has taken its reference, so any rise from here on comes from the
    // loads.
    const uint32_t pal_count = refcount(pal);

    // An unknown source must be refused before anything changes: no new generation and no palette
    // on the destination.
    EXPECT_EQ(com(dst_face, tex::Load, {scratch(0x10)}), E_INVALIDARG);
    EXPECT_EQ(dst->generation, 0u);
    EXPECT_EQ(dst->palette, nullptr);

    EXPECT_EQ(com(dst_face, tex::Load, {src_face}), DD_OK);
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 128; ++x) {
            // Each row is copied by its own pitch: source row 1 starts at byte 64 and lands at
            // byte 128 of the destination. The right half of those rows and everything from row 32
            // down keep the fill.
            const uint8_t expected = y < 32 && x < 64 ? M[src->pixels + y * 64 + x] : 0xEE;
            ASSERT_EQ(M[dst->pixels + y * 128 + x], expected) << x << "," << y;
        }
    }
    EXPECT_EQ(dst->generation, 1u);
    EXPECT_EQ(dst->palette, src->palette);
    EXPECT_EQ(refcount(pal), pal_count + 1);  // the destination holds its own reference
    EXPECT_TRUE(dst->ck_on);
    EXPECT_EQ(dst->ck_low, 0x1234u);
    EXPECT_EQ(dst->ck_high, 0x5678u);

    // Loading again keeps one reference; the source's going leaves the destination's.
    EXPECT_EQ(com(dst_face, tex::Load, {src_face}), DD_OK);
    EXPECT_EQ(refcount(pal), pal_count + 1);
    // The generation rises with each load, even when the source is the same surface and has not
    // changed.
    EXPECT_EQ(dst->generation, 2u);
    // Runs down the source's whole count, the face's reference included. The source then gives up
    // its hold on the palette, which takes the count from pal_count + 1 back to pal_count.
    while (com(small, ddtest::surf::Release) != 0) {
    }
    EXPECT_EQ(refcount(pal), pal_count);
    // Stops when Release answers 1 and not 0: the last reference belongs to the destination, and
    // taking it here would leave that surface with a destroyed palette.
    while (com(pal, ddtest::pal::Release) > 1) {
    }
    EXPECT_EQ(refcount(pal), 1u);  // the destination's, released with it
    while (com(big, ddtest::surf::Release) != 0) {
    }
}

TEST_F(D3DObjects, QueriesLogWhatTheyHandOut) {
    // The fixture's queries logged already; a further one names its surface and identifier.
    testing::internal::CaptureStderr();
    // Capturing began after the fixture's setup, so the text holds only what these two queries
    // write.
    const uint32_t device = query(target_, kIidRgb);
    const uint32_t d3d = query(dd_, kIidDirect3D);
    const std::string log = testing::internal::GetCapturedStderr();
    char line[128];
    // The line must name the address the game received. It is searched for within the log and not
    // compared with the whole, so other lines around it do no harm.
    std::snprintf(line, sizeof line,
                  "Surface(64x48)::QueryInterface(A4665C60-2673-11CF-A31A-00AA00B93356) -> Direct3D device 0x%08x\n",
                  device);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    std::snprintf(line, sizeof line, "IDirectDraw::QueryInterface(IID_IDirect3D) -> 0x%08x\n", d3d);
    EXPECT_NE(log.find(line), std::string::npos) << log;
}

}  // namespace

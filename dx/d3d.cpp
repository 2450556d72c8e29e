// Direct3D immediate mode of the first generation: IDirect3D, the device, execute
// buffers, viewports, materials, textures (a further interface of a DirectDraw surface)
// and lights, as COM objects in guest memory. Only transformed-and-lit vertices are drawn,
// so matrices, lights and viewport values are stored and handed back, never applied.
#include "dx/d3d.h"

#include <algorithm>
#include <cstring>

#include "dx/d3d_execute.h"
#include "dx/d3d_gpu.h"
#include "dx/d3d_objects.h"
#include "dx/ddraw.h"
#include "host/settings.h"
#include "runtime/dispatch.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "win32/guest_buffers.h"
#include "win32/guest_call_frame.h"

namespace dx {

namespace {

// Results handed back to the game. The three failure codes have the top bit set, so a caller that
// tests the sign sees them as errors.
constexpr uint32_t S_OK = 0;
constexpr uint32_t E_NOTIMPL = 0x80004001;
constexpr uint32_t E_NOINTERFACE = 0x80004002;
constexpr uint32_t E_INVALIDARG = 0x80070057;

// guid_eq and the device search compare whole strings with guid_str's output, so these texts must
// stay upper case and without braces or they match nothing.
constexpr const char* kIidDirect3D = "3BBA0080-2421-11CF-A31A-00AA00B93356";
constexpr const char* kIidTexture = "2CDCD9E0-25A0-11CF-A31A-00AA00B93356";
// Every device identifier gives the same device.
constexpr const char* kIidDevices[] = {
    "84E63DE0-46AA-11CF-816F-0000C020156E",  // HAL
    "A4665C60-2673-11CF-A31A-00AA00B93356",  // RGB
    "881949A1-D6F3-11D0-89AB-00A0C9054129",  // MMX
    "F2086B20-259F-11CF-A31A-00AA00B93356",  // ramp
};
// The first entry of kIidDevices as it lies in guest memory: the first three fields are
// little-endian, so 84E63DE0 begins E0 3D E6 84, while the last eight bytes keep the order of the
// text.
constexpr uint8_t kHalGuidBytes[16] = {0xE0, 0x3D, 0xE6, 0x84, 0xAA, 0x46, 0xCF, 0x11,
                                       0x81, 0x6F, 0x00, 0x00, 0xC0, 0x20, 0x15, 0x6E};

// Each name is the key under which an object keeps its block for that interface, and the name in
// trap messages. make_vtable keeps the pointer, so these must be strings that live for the whole
// run.
constexpr const char* kFaceD3D = "IDirect3D";
constexpr const char* kFaceDevice = "IDirect3DDevice";
constexpr const char* kFaceExecuteBuffer = "IDirect3DExecuteBuffer";
constexpr const char* kFaceViewport = "IDirect3DViewport";
constexpr const char* kFaceMaterial = "IDirect3DMaterial";
constexpr const char* kFaceTexture = "IDirect3DTexture";
constexpr const char* kFaceLight = "IDirect3DLight";

constexpr uint32_t kDeviceDescBytes = 204;
constexpr uint32_t kTextureDescBytes = 108;
constexpr uint32_t kStatsBytes = 20;  // D3DSTATS after its dwSize
// The size an execute buffer gets when the game's description does not mark its own size as valid.
constexpr uint32_t kDefaultBufferBytes = 0x10000;
constexpr uint32_t kBufSizeValid = 0x1;  // D3DDEB_BUFSIZE
constexpr uint32_t kLockFlags = 0x5;     // D3DDEB_BUFSIZE | D3DDEB_LPDATA

// Written by the Device constructor at index `type`, so every type here must be a valid index of
// render_states.
struct RenderStateDefault {
    uint32_t type, value;
};
constexpr RenderStateDefault kRenderStateDefaults[] = {
    {3, 1}, {4, 1}, {7, 1}, {8, 3}, {9, 2}, {14, 1}, {17, 1}, {18, 1},
    {19, 2}, {20, 1}, {21, 2}, {22, 3}, {23, 4}, {25, 8}, {41, 1},
};

// `name` only goes to the log; the other fields are copied unchanged into the description that the
// game's callback reads.
struct TextureFormat {
    const char* name;
    uint32_t flags, bits, red, green, blue, alpha;
};
// Offered in this order, and a game may stop at the first one it likes, so reordering can change
// what it picks. The two formats with an alpha mask carry flag 0x1 beside 0x40; the palette format
// has no masks at all.
constexpr TextureFormat kFormats[] = {
    {"RGB565", 0x40, 16, 0xF800, 0x07E0, 0x001F, 0},
    {"ARGB1555", 0x41, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},
    {"ARGB4444", 0x41, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},
    {"PAL8", 0x20, 8, 0, 0, 0, 0},
};

using w32::guest_span;
using w32::is_null;
using w32::load32;
using w32::store32;

void put(uint8_t* p, uint32_t offset, uint32_t v) { std::memcpy(p + offset, &v, 4); }

// For pointers that arrive as ordinary arguments: an unknown pointer and an object of another
// class both give null, so the method can answer an error. com_this, used for `this`, ends the
// program instead.
template <class T>
T* object_at(uint32_t pointer) {
    // lookup may give null, and dynamic_cast passes null through.
    return dynamic_cast<T*>(lookup(pointer));
}

// Copies between a host field and a guest structure; false (nothing touched) when the
// guest pointer lies in the null area.
bool read_guest(void* to, uint32_t va, uint32_t bytes) {
    if (is_null(va)) return false;
    std::memcpy(to, guest_span(va, bytes), bytes);
    return true;
}
bool write_guest(uint32_t va, const void* from, uint32_t bytes) {
    if (is_null(va)) return false;
    std::memcpy(guest_span(va, bytes), from, bytes);
    return true;
}
// A method's out pointer that every call writes: one in the null area is refused.
void answer_out(rt::ShimFrame& f, uint32_t out, uint32_t value, uint32_t result) {
    // Nothing is written in this case. Elsewhere `out` is filled even when `result` is an error,
    // so the game finds a defined value there.
    if (is_null(out)) return f.ret(E_INVALIDARG);
    store32(out, value);
    f.ret(result);
}

// Needs kDeviceDescBytes of writable guest memory at va. Without `hardware` only the size is
// filled in and the zeros say that the device can do nothing.
void fill_device_desc(uint32_t va, bool hardware) {
    uint8_t* p = guest_span(va, kDeviceDescBytes);
    std::memset(p, 0, kDeviceDescBytes);
    put(p, 0, kDeviceDescBytes);
    if (!hardware) return;
    // Pairs of byte offset and value. The gap from 44 to 155 is filled by the two records below;
    // offsets in neither place keep the zero from the memset.
    constexpr uint32_t kFields[][2] = {{4, 0x7FF}, {8, 2},  {12, 0xFF1}, {16, 8},       {20, 1},       {24, 1},
                                       {28, 16},   {32, 0xF}, {36, 1},   {40, 8},       {156, 0x400},  {160, 0x400},
                                       {164, 0},   {168, 0xFFFF}, {172, 1}, {176, 1},   {180, 2048},   {184, 2048}};
    for (const auto& [offset, value] : kFields) put(p, offset, value);
    constexpr uint32_t kPrimCaps[] = {56, 0x72, 0x1B1, 0xFF, 0x1FFF, 0x1FFF, 0xFF, 0xFFFFF, 0xF, 0x3F, 0xFF, 7, 0, 0};
    // The same 14 dwords go in twice. A record is 56 bytes, so the one at 44 ends at 100 where the
    // second starts, and that one ends at 156 where kFields goes on.
    for (uint32_t record : {44u, 100u})
        for (uint32_t i = 0; i < 14; ++i) put(p, record + 4 * i, kPrimCaps[i]);
}

void fill_texture_desc(uint32_t va, const TextureFormat& format) {
    uint8_t* p = guest_span(va, kTextureDescBytes);
    std::memset(p, 0, kTextureDescBytes);
    put(p, 0, kTextureDescBytes);
    put(p, 4, 0x1001);
    // The pixel format is a structure of its own inside the description, with its own size first:
    // 72 + 32 = 104, the offset of the last dword written below.
    put(p, 72, 32);
    put(p, 76, format.flags);
    put(p, 84, format.bits);
    put(p, 88, format.red);
    put(p, 92, format.green);
    put(p, 96, format.blue);
    put(p, 100, format.alpha);
    put(p, 104, 0x1000);
}

// Takes the new reference before the old goes, so the same palette again survives.
void hold_palette(Surface* s, Palette* next) {
    // With the same palette held once, the count goes 1, 2, 1. Releasing first would take it to 0
    // and delete the palette that `s` is about to point to. A null `next` just drops the old one.
    if (next) ++next->refcount;
    Palette* old = s->palette;
    s->palette = next;
    if (old) release_object(old);
}

// Called through on_destroy when a surface goes. Devices and the handle table hold plain pointers
// without a reference, so each of them must be cleared here or it would dangle.
void surface_destroyed(Surface* surface) {
    D3DState& st = d3d_state();
    gpu::surface_destroyed(surface);
    for (Device* d : st.devices)
        if (d->target == surface) d->target = nullptr;
    const auto entry = st.surface_texture_handle.find(surface);
    if (entry != st.surface_texture_handle.end()) {
        // The slot is emptied, not removed: a handle is an index into this vector, so the other
        // textures must keep their places. next_handle only counts up, so the number is not given
        // out again.
        st.texture_handles[entry->second] = nullptr;
        st.surface_texture_handle.erase(entry);
    }
    // Tex_GetHandle does the same when it adds a handle, so last_handle does not outlive a change
    // to the table.
    st.last_handle = 0;
}

// ---- the COM methods ------------------------------------------------------------------

// The methods every interface shares.
template <const char* QueryName, const char* AddRefName, const char* ReleaseName>
struct Unknown {
    // Interfaces reached this way offer no others: the identifier is not looked at, the out
    // pointer is cleared and the answer is always a refusal.
    static void query_interface() {
        rt::ShimFrame f("COM", QueryName, 3);
        answer_out(f, f.arg(2), 0, E_NOINTERFACE);
    }
    static void add_ref() {
        rt::ShimFrame f("COM", AddRefName, 1);
        f.ret(dx::add_ref(f.arg(0)));
    }
    static void release() {
        rt::ShimFrame f("COM", ReleaseName, 1);
        // The count may reach 0 and delete the object in this call, so nothing may use it
        // afterwards.
        f.ret(dx::release(f.arg(0)));
    }
};

// A method that only answers, with no effect.
template <const char* Name, uint32_t N, uint32_t Result = S_OK>
void answers() {
    // N counts the arguments including `this`, as in the methods written out in full. `this` is
    // not resolved, so an unknown pointer gets the same answer.
    rt::ShimFrame f("COM", Name, N);
    f.ret(Result);
}

// Creates an object of class T and writes its interface pointer to argument 1.
template <class T, const char* Name>
void create_object(const char* face, uint32_t D3DState::*vtable) {
    // The table is passed as a pointer to a D3DState member and read only at the call. It is
    // filled by then, because the IDirect3D object whose method runs here is made after
    // init_vtables.
    rt::ShimFrame f("COM", Name, 3);
    // Tested before the object is made, so a refused call leaves nothing behind.
    if (is_null(f.arg(1))) return f.ret(E_INVALIDARG);
    // The object starts with a count of 1 and expose adds none: that one reference belongs to the
    // game.
    store32(f.arg(1), expose(new T, face, d3d_state().*vtable));
    f.ret(S_OK);
}

// A string literal cannot be a template argument, but a named constant array can.
// D3D_NAME(EB_Lock) would define kEB_Lock holding "EB_Lock".
#define D3D_NAME(name) constexpr char k##name[] = #name
D3D_NAME(D3D_QueryInterface);
D3D_NAME(D3D_AddRef);
D3D_NAME(D3D_Release);
D3D_NAME(D3D_Initialize);
D3D_NAME(D3D_CreateLight);
D3D_NAME(D3D_CreateMaterial);
D3D_NAME(D3D_CreateViewport);
D3D_NAME(Dev_QueryInterface);
D3D_NAME(Dev_AddRef);
D3D_NAME(Dev_Release);
D3D_NAME(Dev_Initialize);
D3D_NAME(Dev_SwapTextureHandles);
D3D_NAME(Dev_Pick);
D3D_NAME(EB_QueryInterface);
D3D_NAME(EB_AddRef);
D3D_NAME(EB_Release);
D3D_NAME(EB_Initialize);
D3D_NAME(EB_Validate);
D3D_NAME(EB_Optimize);
D3D_NAME(VP_QueryInterface);
D3D_NAME(VP_AddRef);
D3D_NAME(VP_Release);
D3D_NAME(VP_Initialize);
D3D_NAME(VP_TransformVertices);
D3D_NAME(VP_LightElements);
D3D_NAME(VP_SetBackgroundDepth);
D3D_NAME(Mat_QueryInterface);
D3D_NAME(Mat_AddRef);
D3D_NAME(Mat_Release);
D3D_NAME(Mat_Initialize);
D3D_NAME(Mat_Reserve);
D3D_NAME(Mat_Unreserve);
D3D_NAME(Tex_QueryInterface);
D3D_NAME(Tex_AddRef);
D3D_NAME(Tex_Release);
D3D_NAME(Tex_Initialize);
D3D_NAME(Tex_PaletteChanged);
D3D_NAME(Tex_Unload);
D3D_NAME(Light_QueryInterface);
D3D_NAME(Light_AddRef);
D3D_NAME(Light_Release);
D3D_NAME(Light_Initialize);
#undef D3D_NAME

// -- IDirect3D

void D3D_EnumDevices() {
    static constexpr rt::ShimNames kNames{"COM", "D3D_EnumDevices"};
    // This method and Dev_EnumTextureFormats call back into the game, and they open a
    // GuestCallFrame where the others use a ShimFrame.
    w32::GuestCallFrame f(kNames, 3);
    const uint32_t guid = rt::heap_alloc(16, false);
    std::memcpy(M + guid, kHalGuidBytes, 16);
    const uint32_t hardware = rt::heap_alloc(256, false);
    fill_device_desc(hardware, true);
    const uint32_t software = rt::heap_alloc(256, false);
    // Only the size is set in the software description, so a game that compares capabilities finds
    // them in the hardware one.
    fill_device_desc(software, false);
    const uint32_t description = rt::alloc_cstr("Metal HAL");
    const uint32_t name = rt::alloc_cstr("Direct3D HAL");
    rt::log("IDirect3D::EnumDevices -> offering HAL device\n");
    // There is no second device, so the callback's answer changes nothing.
    rt::guest_call_stdcall(f.arg(1), {guid, description, name, hardware, software, f.arg(2)});
    f.ret(S_OK);
}

void D3D_CreateLight() { create_object<Light, kD3D_CreateLight>(kFaceLight, &D3DState::vt_light); }
void D3D_CreateMaterial() { create_object<Material, kD3D_CreateMaterial>(kFaceMaterial, &D3DState::vt_mat); }
void D3D_CreateViewport() { create_object<Viewport, kD3D_CreateViewport>(kFaceViewport, &D3DState::vt_vp); }

void D3D_FindDevice() {
    rt::ShimFrame f("COM", "D3D_FindDevice", 3);
    const uint32_t result = f.arg(2);
    if (is_null(result)) return f.ret(E_INVALIDARG);
    // The result holds the identifier at 4, the hardware description at 20 and the software one at
    // 224 (20 + 204), 428 bytes in all. The search criteria in argument 1 are not read, so any
    // search finds the same device.
    uint8_t* p = guest_span(result, 224 + kDeviceDescBytes);
    std::memcpy(p + 4, kHalGuidBytes, 16);
    fill_device_desc(result + 20, true);
    fill_device_desc(result + 224, false);
    f.ret(S_OK);
}

// -- IDirect3DDevice

void Dev_GetCaps() {
    rt::ShimFrame f("COM", "Dev_GetCaps", 3);
    // Either pointer may be null and is then skipped; the call succeeds even with both null.
    if (!is_null(f.arg(1))) fill_device_desc(f.arg(1), true);
    if (!is_null(f.arg(2))) fill_device_desc(f.arg(2), false);
    f.ret(S_OK);
}

void Dev_CreateExecuteBuffer() {
    rt::ShimFrame f("COM", "Dev_CreateExecuteBuffer", 4);
    const uint32_t desc = f.arg(1), out = f.arg(2);
    if (is_null(desc) || is_null(out)) return f.ret(E_INVALIDARG);
    // Flags at 4 and size at 12, the same layout that EB_Lock fills in. Only the first 16 bytes
    // are read, so the data pointer after them is ignored.
    const uint8_t* d = guest_span(desc, 16);
    uint32_t flags, size;
    std::memcpy(&flags, d + 4, 4);
    std::memcpy(&size, d + 12, 4);
    if (!(flags & kBufSizeValid)) size = kDefaultBufferBytes;
    // A size near 4 GB must not wrap into a tiny block that Lock reports as huge: too large
    // a request ends in the heap's exhaustion message.
    const uint64_t bytes = uint64_t{size} + 16;
    auto* eb = new ExecuteBuffer;
    // Size 0xFFFFFFF8 plus 16 would be 8 in 32 bits; the 64-bit sum shows the overflow and the
    // plain size is requested. The block comes zeroed, and the 16 extra bytes are not counted in
    // eb->size.
    eb->data = rt::heap_alloc(bytes > UINT32_MAX ? size : static_cast<uint32_t>(bytes), true);
    eb->size = size;
    store32(out, expose(eb, kFaceExecuteBuffer, d3d_state().vt_eb));
    rt::log("CreateExecuteBuffer %u bytes\n", size);
    f.ret(S_OK);
}

void Dev_GetStats() {
    rt::ShimFrame f("COM", "Dev_GetStats", 2);
    const uint32_t stats = f.arg(1);
    if (is_null(stats)) return f.ret(E_INVALIDARG);
    // The game states the structure's size here. 0 clears all 20 bytes after it, 2 clears none, 12
    // clears 8, and 1000 still clears only 20.
    const uint32_t size = load32(stats);
    // The zeroing stays inside the structure whatever dwSize says.
    const uint32_t bytes = size == 0 ? kStatsBytes : std::min(size < 4 ? 0 : size - 4, kStatsBytes);
    std::memset(guest_span(stats + 4, bytes), 0, bytes);
    f.ret(S_OK);
}

// Appends the object argument 1 names to a list of `this`, with a reference that is never
// given back; an argument of another kind answers `unknown` and changes nothing.
template <class Owner, class Item>
void add_to_list(rt::ShimFrame& f, std::vector<Item*> Owner::*list, uint32_t unknown) {
    // The argument is resolved before `this`, and without com_this, so a wrong one is answered
    // rather than fatal. Adding the same object twice makes two entries and takes two references.
    auto* item = object_at<Item>(f.arg(1));
    if (!item) return f.ret(unknown);
    ++item->refcount;
    (com_this<Owner>(f)->*list).push_back(item);
    f.ret(S_OK);
}
// Removes every entry of the object argument 1 names, keeping its reference count.
template <class Owner, class Item>
void remove_from_list(rt::ShimFrame& f, std::vector<Item*> Owner::*list) {
    Owner* owner = com_this<Owner>(f);
    // An object added twice loses both entries. One that is unknown or not in the list changes
    // nothing, and the answer is success either way.
    if (auto* item = object_at<Item>(f.arg(1))) std::erase(owner->*list, item);
    f.ret(S_OK);
}

void Dev_AddViewport() {
    rt::ShimFrame f("COM", "Dev_AddViewport", 2);
    add_to_list(f, &Device::viewports, E_INVALIDARG);
}

void Dev_DeleteViewport() {
    rt::ShimFrame f("COM", "Dev_DeleteViewport", 2);
    remove_from_list(f, &Device::viewports);
}

void Dev_NextViewport() {
    rt::ShimFrame f("COM", "Dev_NextViewport", 4);
    // Always reports that there is no further viewport: the list is not consulted and neither is
    // the direction in argument 3.
    answer_out(f, f.arg(2), 0, E_INVALIDARG);
}

void Dev_GetPickRecords() {
    rt::ShimFrame f("COM", "Dev_GetPickRecords", 3);
    // Reports zero records; the buffer in argument 2 is left alone.
    if (!is_null(f.arg(1))) store32(f.arg(1), 0);
    f.ret(S_OK);
}

void Dev_EnumTextureFormats() {
    static constexpr rt::ShimNames kNames{"COM", "Dev_EnumTextureFormats"};
    w32::GuestCallFrame f(kNames, 3);
    const uint32_t callback = f.arg(1), context = f.arg(2);
    // One block serves all formats and is freed at the end, so a callback must copy what it wants
    // to keep. fill_texture_desc rewrites it whole each time, so changes made by the callback do
    // not reach the next format.
    const uint32_t desc = rt::heap_alloc(kTextureDescBytes, true);
    for (const TextureFormat& format : kFormats) {
        fill_texture_desc(desc, format);
        rt::log("EnumTextureFormats: offering %s\n", format.name);
        // A callback that returns 0 ends the enumeration early, which still counts as success.
        if (rt::guest_call_stdcall(callback, {desc, context}) == 0) break;
    }
    rt::heap_free(desc);
    f.ret(S_OK);
}

void Dev_CreateMatrix() {
    rt::ShimFrame f("COM", "Dev_CreateMatrix", 2);
    Device* d = com_this<Device>(f);
    if (is_null(f.arg(1))) return f.ret(E_INVALIDARG);
    // Handles are numbered per device and a deleted one is not reused. The out pointer is tested
    // first, so a refused call uses up no number.
    const uint32_t handle = d->next_matrix++;
    // A new matrix is 64 zero bytes, not an identity matrix.
    d->matrices[handle] = std::vector<uint8_t>(64, 0);
    store32(f.arg(1), handle);
    f.ret(S_OK);
}

void Dev_SetMatrix() {
    rt::ShimFrame f("COM", "Dev_SetMatrix", 3);
    Device* d = com_this<Device>(f);
    uint8_t matrix[64];
    if (!read_guest(matrix, f.arg(2), 64)) return f.ret(E_INVALIDARG);
    // A handle that Dev_CreateMatrix never gave out is accepted too: the lookup makes its entry.
    d->matrices[f.arg(1)].assign(matrix, matrix + 64);
    f.ret(S_OK);
}

void Dev_GetMatrix() {
    rt::ShimFrame f("COM", "Dev_GetMatrix", 3);
    Device* d = com_this<Device>(f);
    if (is_null(f.arg(2))) return f.ret(E_INVALIDARG);
    const std::vector<uint8_t>& matrix = d->matrices[f.arg(1)];
    // The lookup above makes an empty entry for an unknown handle. The size test then leaves the
    // game's buffer as it was, and the call still succeeds.
    if (matrix.size() == 64) write_guest(f.arg(2), matrix.data(), 64);
    f.ret(S_OK);
}

void Dev_DeleteMatrix() {
    rt::ShimFrame f("COM", "Dev_DeleteMatrix", 2);
    com_this<Device>(f)->matrices.erase(f.arg(1));
    f.ret(S_OK);
}

void Dev_BeginScene() {
    rt::ShimFrame f("COM", "Dev_BeginScene", 1);
    com_this<Device>(f)->in_scene = true;
    f.ret(S_OK);
}

void Dev_EndScene() {
    rt::ShimFrame f("COM", "Dev_EndScene", 1);
    com_this<Device>(f)->in_scene = false;
    f.ret(S_OK);
}

void Dev_GetDirect3D() {
    rt::ShimFrame f("COM", "Dev_GetDirect3D", 2);
    // No parent object is handed out: the game gets a null pointer along with the error.
    answer_out(f, f.arg(1), 0, E_NOTIMPL);
}

// -- IDirect3DExecuteBuffer

void EB_Lock() {
    rt::ShimFrame f("COM", "EB_Lock", 2);
    ExecuteBuffer* eb = com_this<ExecuteBuffer>(f);
    if (is_null(f.arg(1))) return f.ret(E_INVALIDARG);
    // Only the fields at 4, 12 and 16 are filled in; the dwords at 0 and 8 stay as the game left
    // them.
    uint8_t* p = guest_span(f.arg(1), 20);
    put(p, 4, kLockFlags);
    put(p, 12, eb->size);
    // The guest address of the buffer itself, not of a copy: what the game writes there is already
    // in place, and EB_Unlock has nothing to move.
    put(p, 16, eb->data);
    eb->locked = true;
    // Told at every lock, before the game gets to write, with the whole buffer as the range.
    gpu::execute_buffer_locked(eb->data, eb->size);
    f.ret(S_OK);
}

void EB_Unlock() {
    rt::ShimFrame f("COM", "EB_Unlock", 1);
    com_this<ExecuteBuffer>(f)->locked = false;
    f.ret(S_OK);
}

void EB_SetExecuteData() {
    rt::ShimFrame f("COM", "EB_SetExecuteData", 2);
    ExecuteBuffer* eb = com_this<ExecuteBuffer>(f);
    const uint32_t data = f.arg(1);
    if (is_null(data)) return f.ret(E_INVALIDARG);
    const uint32_t size = load32(data);
    // A size from 1 to 47 copies that many bytes and leaves the rest of exec_data as it was; 0 or
    // anything from 48 up copies 48, so the copy cannot run past that.
    read_guest(eb->exec_data, data, size >= 1 && size <= 47 ? size : 48);
    f.ret(S_OK);
}

void EB_GetExecuteData() {
    rt::ShimFrame f("COM", "EB_GetExecuteData", 2);
    ExecuteBuffer* eb = com_this<ExecuteBuffer>(f);
    // Always 48 bytes, even after a shorter EB_SetExecuteData, so the game's structure must have
    // room for them.
    f.ret(write_guest(f.arg(1), eb->exec_data, 48) ? S_OK : E_INVALIDARG);
}

// -- IDirect3DViewport

void VP_GetViewport() {
    rt::ShimFrame f("COM", "VP_GetViewport", 2);
    Viewport* vp = com_this<Viewport>(f);
    f.ret(write_guest(f.arg(1), vp->viewport, 44) ? S_OK : E_INVALIDARG);
}

void VP_SetViewport() {
    rt::ShimFrame f("COM", "VP_SetViewport", 2);
    Viewport* vp = com_this<Viewport>(f);
    if (!read_guest(vp->viewport, f.arg(1), 44)) return f.ret(E_INVALIDARG);
    uint32_t v[5];
    std::memcpy(v, vp->viewport, sizeof v);
    // The first dword is not logged; the next four are the position and the size.
    rt::log("Viewport::SetViewport %u,%u %ux%u\n", v[1], v[2], v[3], v[4]);
    f.ret(S_OK);
}

void VP_SetBackground() {
    rt::ShimFrame f("COM", "VP_SetBackground", 2);
    // The handle is stored unchecked and looked up only in VP_Clear, so it may name a material
    // that is gone by then.
    com_this<Viewport>(f)->background = f.arg(1);
    f.ret(S_OK);
}

void VP_GetBackground() {
    rt::ShimFrame f("COM", "VP_GetBackground", 3);
    Viewport* vp = com_this<Viewport>(f);
    if (is_null(f.arg(1))) return f.ret(E_INVALIDARG);
    // The handle's out pointer is required; the second one may be null and is skipped.
    // VP_GetBackgroundDepth treats its two the same way.
    store32(f.arg(1), vp->background);
    if (!is_null(f.arg(2))) store32(f.arg(2), 1);
    f.ret(S_OK);
}

void VP_GetBackgroundDepth() {
    rt::ShimFrame f("COM", "VP_GetBackgroundDepth", 3);
    if (is_null(f.arg(1))) return f.ret(E_INVALIDARG);
    store32(f.arg(1), 0);
    if (!is_null(f.arg(2))) store32(f.arg(2), 0);
    f.ret(S_OK);
}

// Clamps to the range 0 to 1 and rounds to the nearest byte: -0.2 gives 0, 0.5 gives 127.5 + 0.5 =
// 128, and 3.0 gives 255.
uint32_t channel(float c) { return c < 0 ? 0 : static_cast<uint32_t>(std::min(c, 1.0f) * 255.0f + 0.5f); }

void VP_Clear() {
    rt::ShimFrame f("COM", "VP_Clear", 4);
    Viewport* vp = com_this<Viewport>(f);
    const D3DState& st = d3d_state();
    // Stays 0 when the background handle names no live material.
    uint32_t colour = 0;
    const auto material = st.material_handles.find(vp->background);
    if (material != st.material_handles.end()) {
        float rgb[3];
        std::memcpy(rgb, material->second->material + 4, sizeof rgb);  // dcvDiffuse
        // The material's alpha is not read; the result is always opaque. Diffuse 1.0, 0.5, 0.0
        // gives 0xFFFF8000.
        colour = 0xFF000000u | channel(rgb[0]) << 16 | channel(rgb[1]) << 8 | channel(rgb[2]);
    }
    // Argument 3 holds the flags. The rectangle count and list in arguments 1 and 2 are not read,
    // and depth is cleared to 1.0.
    gpu::clear(f.arg(3), colour, 1.0f);
    f.ret(S_OK);
}

void VP_AddLight() {
    rt::ShimFrame f("COM", "VP_AddLight", 2);
    // Unlike Dev_AddViewport, an argument that is no light is answered with success, though
    // nothing is added.
    add_to_list(f, &Viewport::lights, S_OK);
}

void VP_DeleteLight() {
    rt::ShimFrame f("COM", "VP_DeleteLight", 2);
    remove_from_list(f, &Viewport::lights);
}

void VP_NextLight() {
    rt::ShimFrame f("COM", "VP_NextLight", 4);
    answer_out(f, f.arg(2), 0, E_INVALIDARG);
}

// -- IDirect3DMaterial

void Mat_SetMaterial() {
    rt::ShimFrame f("COM", "Mat_SetMaterial", 2);
    Material* m = com_this<Material>(f);
    // VP_Clear reads these bytes at each clear, so a new colour takes effect without a new handle.
    f.ret(read_guest(m->material, f.arg(1), 68) ? S_OK : E_INVALIDARG);
}

void Mat_GetMaterial() {
    rt::ShimFrame f("COM", "Mat_GetMaterial", 2);
    Material* m = com_this<Material>(f);
    f.ret(write_guest(f.arg(1), m->material, 68) ? S_OK : E_INVALIDARG);
}

void Mat_GetHandle() {
    rt::ShimFrame f("COM", "Mat_GetHandle", 3);
    Material* m = com_this<Material>(f);
    if (is_null(f.arg(2))) return f.ret(E_INVALIDARG);
    // A handle is given on the first request and 0 means none yet; later calls return the same
    // number.
    if (m->handle == 0) {
        D3DState& st = d3d_state();
        // Materials and textures draw from the same counter, so no number ever names one of each.
        m->handle = st.next_handle++;
        // The map takes no reference; the destructor of Material removes the entry.
        st.material_handles[m->handle] = m;
    }
    store32(f.arg(2), m->handle);
    f.ret(S_OK);
}

// -- IDirect3DTexture

void Tex_GetHandle() {
    rt::ShimFrame f("COM", "Tex_GetHandle", 3);
    // A texture is one more interface of a surface, so `this` resolves to the Surface itself.
    Surface* s = com_this<Surface>(f);
    if (is_null(f.arg(2))) return f.ret(E_INVALIDARG);
    D3DState& st = d3d_state();
    // try_emplace inserts next_handle only for a surface without a handle; otherwise `entry` is
    // the existing one and the counter stays put.
    auto [entry, made] = st.surface_texture_handle.try_emplace(s, st.next_handle);
    if (made) {
        ++st.next_handle;
        // Numbers taken by materials leave null slots here: if a material took 5 and this texture
        // gets 6, the vector grows to 7 entries.
        if (st.texture_handles.size() <= entry->second) st.texture_handles.resize(entry->second + 1, nullptr);
        st.texture_handles[entry->second] = s;
        st.last_handle = 0;
    }
    store32(f.arg(2), entry->second);
    f.ret(S_OK);
}

void Tex_Load() {
    rt::ShimFrame f("COM", "Tex_Load", 2);
    Surface* dst = com_this<Surface>(f);
    auto* src = object_at<Surface>(f.arg(1));
    if (!src) return f.ret(E_INVALIDARG);
    // The copy below works directly on guest memory, so both surfaces are synchronised first. The
    // target needs it too, because a smaller source overwrites only part of it.
    gpu::sync_to_cpu(src);
    gpu::sync_to_cpu(dst);
    // Raw bytes are copied with no scaling or format conversion. A source of 64 rows at pitch 128
    // into a target of 32 rows at pitch 256 moves 32 rows of 128 bytes.
    const uint32_t rows = std::min(src->height, dst->height);
    const uint32_t row_bytes = std::min(src->pitch, dst->pitch);
    // Without pixels on either side the copy is skipped, but palette, colour key and generation
    // are still updated. memmove allows a texture to be loaded from itself.
    if (src->pixels && dst->pixels)
        for (uint32_t y = 0; y < rows; ++y)
            std::memmove(M + dst->pixels + uint64_t{y} * dst->pitch, M + src->pixels + uint64_t{y} * src->pitch,
                         row_bytes);
    // The palette is shared, not copied, so later changes to it show in both surfaces. A source
    // without one leaves the target's palette in place.
    if (src->palette) hold_palette(dst, src->palette);
    // The key is only ever switched on here: a source without one does not clear the target's.
    if (src->ck_on) {
        dst->ck_on = true;
        dst->ck_low = src->ck_low;
        dst->ck_high = src->ck_high;
    }
    ++dst->generation;
    f.ret(S_OK);
}

// -- IDirect3DLight

void Light_SetLight() {
    rt::ShimFrame f("COM", "Light_SetLight", 2);
    Light* light = com_this<Light>(f);
    f.ret(read_guest(light->light, f.arg(1), 64) ? S_OK : E_INVALIDARG);
}

void Light_GetLight() {
    rt::ShimFrame f("COM", "Light_GetLight", 2);
    Light* light = com_this<Light>(f);
    f.ret(write_guest(f.arg(1), light->light, 64) ? S_OK : E_INVALIDARG);
}

// ---- vtables ----------------------------------------------------------------------------

void init_vtables() {
    D3DState& st = d3d_state();
    // vt_d3d marks the work as done. Building again would use up seven more of the 32 tables that
    // make_vtable allows.
    if (st.vt_d3d) return;
    // A texture may be given a handle before any device exists: its surface's end must
    // clear the handle all the same.
    on_destroy = &surface_destroyed;
    using D3DU = Unknown<kD3D_QueryInterface, kD3D_AddRef, kD3D_Release>;
    using DevU = Unknown<kDev_QueryInterface, kDev_AddRef, kDev_Release>;
    using EbU = Unknown<kEB_QueryInterface, kEB_AddRef, kEB_Release>;
    using VpU = Unknown<kVP_QueryInterface, kVP_AddRef, kVP_Release>;
    using MatU = Unknown<kMat_QueryInterface, kMat_AddRef, kMat_Release>;
    using TexU = Unknown<kTex_QueryInterface, kTex_AddRef, kTex_Release>;
    using LightU = Unknown<kLight_QueryInterface, kLight_AddRef, kLight_Release>;
    // The game calls by slot number, so the order of each list is the interface's binary layout
    // and must not change. All seven lists are as long as their slot count, so no slot here traps.
    st.vt_d3d = make_vtable(kFaceD3D,
                            {D3DU::query_interface, D3DU::add_ref, D3DU::release, answers<kD3D_Initialize, 2>,
                             D3D_EnumDevices, D3D_CreateLight, D3D_CreateMaterial, D3D_CreateViewport, D3D_FindDevice},
                            9);
    st.vt_dev = make_vtable(
        kFaceDevice,
        {DevU::query_interface, DevU::add_ref, DevU::release, answers<kDev_Initialize, 4>, Dev_GetCaps,
         answers<kDev_SwapTextureHandles, 3>, Dev_CreateExecuteBuffer, Dev_GetStats, Dev_Execute, Dev_AddViewport,
         Dev_DeleteViewport, Dev_NextViewport, answers<kDev_Pick, 5>, Dev_GetPickRecords, Dev_EnumTextureFormats,
         Dev_CreateMatrix, Dev_SetMatrix, Dev_GetMatrix, Dev_DeleteMatrix, Dev_BeginScene, Dev_EndScene,
         Dev_GetDirect3D},
        22);
    st.vt_eb = make_vtable(kFaceExecuteBuffer,
                           {EbU::query_interface, EbU::add_ref, EbU::release, answers<kEB_Initialize, 3>, EB_Lock,
                            EB_Unlock, EB_SetExecuteData, EB_GetExecuteData, answers<kEB_Validate, 5>,
                            answers<kEB_Optimize, 2>},
                           10);
    st.vt_vp = make_vtable(kFaceViewport,
                           {VpU::query_interface, VpU::add_ref, VpU::release, answers<kVP_Initialize, 2>,
                            VP_GetViewport, VP_SetViewport, answers<kVP_TransformVertices, 5>,
                            answers<kVP_LightElements, 3>, VP_SetBackground, VP_GetBackground,
                            answers<kVP_SetBackgroundDepth, 2>, VP_GetBackgroundDepth, VP_Clear, VP_AddLight,
                            VP_DeleteLight, VP_NextLight},
                           16);
    st.vt_mat = make_vtable(kFaceMaterial,
                            {MatU::query_interface, MatU::add_ref, MatU::release, answers<kMat_Initialize, 2>,
                             Mat_SetMaterial, Mat_GetMaterial, Mat_GetHandle, answers<kMat_Reserve, 1>,
                             answers<kMat_Unreserve, 1>},
                            9);
    st.vt_tex = make_vtable(kFaceTexture,
                            {TexU::query_interface, TexU::add_ref, TexU::release, answers<kTex_Initialize, 3>,
                             Tex_GetHandle, answers<kTex_PaletteChanged, 3>, Tex_Load, answers<kTex_Unload, 1>},
                            8);
    st.vt_light = make_vtable(kFaceLight,
                              {LightU::query_interface, LightU::add_ref, LightU::release,
                               answers<kLight_Initialize, 2>, Light_SetLight, Light_GetLight},
                              6);
}

}  // namespace

D3DState& d3d_state() {
    // Never destroyed: objects the game leaves alive at exit still reach it.
    static D3DState* state = new D3DState;
    return *state;
}

Device::Device() {
    // Only the listed states are set here, before the device can be reached through the set below.
    for (const RenderStateDefault& d : kRenderStateDefaults) render_states[d.type] = d.value;
    // Registered so that surface_destroyed can clear this device's target; the destructor must
    // take it out again or that loop would write to freed memory.
    d3d_state().devices.insert(this);
}
Device::~Device() { d3d_state().devices.erase(this); }

// The handle stays used, but nothing reads this material through it any more.
Material::~Material() {
    // A material that was never asked for its handle has 0 and no entry in the map.
    if (handle) d3d_state().material_handles.erase(handle);
}

// Both queries below ask this each time. When it is false they decline, and the game gets no
// Direct3D object from either.
bool d3d_enabled() { return settings::get()->renderer_gpu; }

bool d3d_query_ddraw(DDraw* owner, const Guid& iid, uint32_t* out_interface, uint32_t* out_result) {
    // False means the query is not handled here, and both out parameters are then untouched.
    if (!guid_eq(iid, kIidDirect3D) || !d3d_enabled()) return false;
    // Must come before vt_d3d is read, or the new interface would get 0 as its method table.
    init_vtables();
    auto* d3d = new D3D;
    // A plain pointer: no reference to the owner is taken.
    d3d->owner = owner;
    *out_interface = expose(d3d, kFaceD3D, d3d_state().vt_d3d);
    *out_result = S_OK;
    rt::log("IDirectDraw::QueryInterface(IID_IDirect3D) -> 0x%08x\n", *out_interface);
    return true;
}

bool d3d_query_surface(Surface* surface, const Guid& iid, uint32_t* out_interface, uint32_t* out_result) {
    if (!d3d_enabled()) return false;
    init_vtables();
    const D3DState& st = d3d_state();
    if (guid_eq(iid, kIidTexture)) {
        // The texture is the same object as the surface, so the new interface pointer counts on
        // the surface. expose adds no reference and gives the same block on a repeated query.
        ++surface->refcount;
        *out_interface = expose(surface, kFaceTexture, st.vt_tex);
        *out_result = S_OK;
        return true;
    }
    // Made once and compared with each device identifier; an identifier that matches none is left
    // to the caller.
    const std::string text = guid_str(iid);
    if (std::none_of(std::begin(kIidDevices), std::end(kIidDevices), [&](const char* d) { return text == d; }))
        return false;
    auto* device = new Device;
    // Takes no reference, so the surface may go first; surface_destroyed then sets the target to
    // null.
    device->target = surface;
    on_destroy = &surface_destroyed;
    // The most recently created device decides the target the renderer is given here.
    d3d_renderer.set_target(surface);
    *out_interface = expose(device, kFaceDevice, st.vt_dev);
    *out_result = S_OK;
    rt::log("Surface(%ux%u)::QueryInterface(%s) -> Direct3D device 0x%08x\n", surface->width, surface->height,
            text.c_str(), *out_interface);
    return true;
}

// Null until the first Direct3D query installs surface_destroyed; before that no device or texture
// handle can refer to a surface.
void (*on_destroy)(Surface* surface) = nullptr;

}  // namespace dx

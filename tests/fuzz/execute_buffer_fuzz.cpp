// Execute buffers: the input's first 16 bytes are the execute data (vertex offset and
// count, instruction offset and length), the rest the buffer's bytes (its vertex array
// and instruction stream), run by Execute on a device whose renderer keeps nothing. The
// device's vertex list stays within its 65,536 entries and every draw's batch lies in
// the vertices the renderer was handed.
#include <cstring>

#include "dx/d3d_execute.h"
#include "dx/d3d_objects.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace dev {
enum : uint32_t { CreateExecuteBuffer = 6, Execute = 8 };
}
namespace eb {
enum : uint32_t { SetExecuteData = 6 };
}
constexpr uint32_t kBufferBytes = 4096;
constexpr uint8_t kIidDirect3D[16] = {0x80, 0x00, 0xBA, 0x3B, 0x21, 0x24, 0xCF, 0x11,
                                      0xA3, 0x1A, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56};
constexpr uint8_t kIidHal[16] = {0xE0, 0x3D, 0xE6, 0x84, 0xAA, 0x46, 0xCF, 0x11,
                                 0x81, 0x6F, 0x00, 0x00, 0xC0, 0x20, 0x15, 0x6E};

uint32_t g_handed = 0;  // vertices handed to the renderer in this run

void keep_nothing() {
    dx::d3d_renderer = {
        [](dx::Surface*) {},
        [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) { return false; },
        [](const dx::gpu::TLVertex*, uint32_t n) {
            const uint32_t base = g_handed;
            g_handed += n;
            return base;
        },
        [](const uint32_t*, dx::Surface*, uint32_t base, uint32_t vertex_count, const uint16_t*, uint32_t) {
            // The renderer maps an index past the batch to its first vertex.
            fuzz::check(vertex_count == 0 || uint64_t{base} + vertex_count <= g_handed,
                        "a draw's batch lies in what the renderer was handed");
        },
        [](uint32_t) {},
    };
}

uint32_t query(uint32_t self, const uint8_t (&iid)[16], uint32_t scratch) {
    fuzz::put(scratch, iid, 16);
    fuzz::put32(scratch + 16, 0);
    fuzz::check(fuzz::com(self, 0, {scratch, scratch + 16}) == 0, "the interface is there");
    return fuzz::get32(scratch + 16);
}

struct Rig {
    uint32_t scratch, device, buffer, data;
};

Rig make_rig() {
    Rig r{};
    r.scratch = fuzz::guest_block(0x400);
    const uint32_t desc = r.scratch + 0x100;
    std::memset(M + desc, 0, 124);
    const uint32_t words[] = {108, 0x1007, 48, 64};
    std::memcpy(M + desc, words, sizeof words);
    fuzz::put32(desc + 72, 32);
    fuzz::put32(desc + 76, 0x40);
    fuzz::put32(desc + 84, 16);
    fuzz::put32(desc + 104, 0x2040);  // off-screen, 3D device
    const uint32_t target = fuzz::create_surface(desc);
    fuzz::check(target != 0, "the target surface is made");
    query(fuzz::directdraw(), kIidDirect3D, r.scratch);
    r.device = query(target, kIidHal, r.scratch);
    std::memset(M + desc, 0, 24);
    fuzz::put32(desc, 24);
    fuzz::put32(desc + 4, 1);
    fuzz::put32(desc + 12, kBufferBytes);
    fuzz::check(fuzz::com(r.device, dev::CreateExecuteBuffer, {desc, r.scratch, 0}) == 0,
                "the execute buffer is made");
    r.buffer = fuzz::get32(r.scratch);
    r.data = dynamic_cast<dx::ExecuteBuffer*>(dx::lookup(r.buffer))->data;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setup();
    keep_nothing();
    static const Rig rig = make_rig();
    g_handed = 0;
    fuzz::Input in(data, size);
    const uint32_t ed = rig.scratch + 0x200;
    std::memset(M + ed, 0, 48);
    fuzz::put32(ed, 48);
    fuzz::put32(ed + 4, in.u32());
    fuzz::put32(ed + 8, in.u32());
    fuzz::put32(ed + 12, in.u32());
    fuzz::put32(ed + 16, in.u32());
    std::memset(M + rig.data, 0, kBufferBytes);
    const std::string_view bytes = in.bytes(kBufferBytes);
    fuzz::put(rig.data, bytes.data(), bytes.size());
    fuzz::com(rig.buffer, eb::SetExecuteData, {ed});
    fuzz::com(rig.device, dev::Execute, {rig.buffer, 0, 0});
    const auto* device = dynamic_cast<dx::Device*>(dx::lookup(rig.device));
    fuzz::check(device->vertices.size() <= 65536, "the device's vertex list stays within 65,536 entries");
    return 0;
}

// The execute-buffer interpreter against a recorder of its renderer calls: a table of
// streams with what each hands over and draws, the bounds of hostile streams, the
// statistics switch and report, and thousands of seeded mutated streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "runtime/log.h"
#include "tests/dx/d3d_fixture.h"

namespace {

using namespace d3dtest;
using dx::gpu::TLVertex;

// Each test builds an instruction stream, places it behind the vertices in a guest execute buffer
// and runs it through the device's Execute; the checks then read what the recorder noted of the
// renderer calls, and the device's own state. The recorder gathers across runs, so it is cleared
// before a run whose calls are counted. Vertex arrays and render states live in the device and
// outlast a run, while the status word does not. The constants are the opcodes that open an
// instruction.
constexpr uint8_t kTriangle = 3, kStateLight = 7, kStateRender = 8, kProcess = 9, kExit = 11, kBranch = 12,
                  kSetStatus = 14;

// An instruction stream as the game writes it.
class Stream {
public:
    // An instruction starts with four bytes: opcode, bytes per record, then the record count with
    // its low byte first. Nothing checks that the records appended afterwards match what is
    // declared, which the tests use to build inconsistent streams.
    Stream& header(uint8_t op, uint8_t size, uint16_t count) {
        bytes_.insert(bytes_.end(), {op, size, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)});
        return *this;
    }
    // Values go in as the host holds them, so the host must be little-endian like the count
    // written by header().
    Stream& u16(uint16_t v) { return raw(&v, 2); }
    Stream& u32(uint32_t v) { return raw(&v, 4); }
    // Three indices take 6 bytes and zeros fill the record up to `size`: 2 of them at the usual 8,
    // 6 at 12. A size below 6 would still write 6 bytes.
    Stream& triangles(std::initializer_list<std::array<uint16_t, 3>> list, uint8_t size = 8) {
        header(kTriangle, size, static_cast<uint16_t>(list.size()));
        for (const auto& t : list) {
            for (uint16_t v : t) u16(v);
            for (int i = 6; i < size; ++i) bytes_.push_back(0);
        }
        return *this;
    }
    // A record is a type and a value, 4 bytes each, which makes the 8 declared.
    Stream& states(uint8_t op, std::initializer_list<std::pair<uint32_t, uint32_t>> list) {
        header(op, 8, static_cast<uint16_t>(list.size()));
        for (auto [type, value] : list) u32(type).u32(value);
        return *this;
    }
    // The record is 4 + 2 + 2 + 4 + 4 = 16 bytes: flags, first source vertex, first destination
    // slot, count and a dword left at 0. Flags of 2 ask for a plain copy, the one kind that copies
    // in these tests.
    Stream& process(uint32_t flags, uint16_t start, uint16_t dest, uint32_t count) {
        return header(kProcess, 16, 1).u32(flags).u16(start).u16(dest).u32(count).u32(0);
    }
    // The branch is taken when status & mask equals value, and `negate` reverses that. The offset
    // counts from the branch's own header, so the 20 bytes of the branch are part of it; a taken
    // branch with offset 0 ends the stream.
    Stream& branch(uint32_t mask, uint32_t value, uint32_t negate, uint32_t offset) {
        return header(kBranch, 16, 1).u32(mask).u32(value).u32(negate).u32(offset);
    }
    // Six dwords make the 24 bytes, and the second is the new status.
    Stream& status(uint32_t s) { return header(kSetStatus, 24, 1).u32(0).u32(s).u32(0).u32(0).u32(0).u32(0); }
    Stream& exit() { return header(kExit, 0, 0); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    Stream& raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
        return *this;
    }
    std::vector<uint8_t> bytes_;
};

// The index is readable in sx and in the low bits of the color, so a check can tell which source
// vertex landed in a slot.
TLVertex vertex(float i) { return {i, i + 1, 0.5f, 1.0f, 0xFF000000u | static_cast<uint32_t>(i), 0, 0, 0}; }

class D3DExecute : public D3DTest {
protected:
    void SetUp() override {
        D3DTest::SetUp();
        buffer_ = execute_buffer(kBufferBytes);
        // The guest address of the buffer's bytes: vertices from 0, the stream from kStreamAt.
        data_ = object<dx::ExecuteBuffer>(buffer_)->data;
        for (uint32_t i = 0; i < kVertices; ++i) {
            const TLVertex v = vertex(static_cast<float>(i));
            std::memcpy(M + data_ + 32 * i, &v, 32);
        }
        recorded() = Recorded{};  // the device query's target is set
    }
    // Writes the stream after the vertices and runs it; offset and length as given, else
    // those of the stream.
    uint32_t execute(const Stream& s, int64_t offset = -1, int64_t length = -1) {
        // The stream is copied without a bound, so it must fit in the 3072 bytes behind the
        // vertices.
        std::memcpy(M + data_ + kStreamAt, s.bytes().data(), s.bytes().size());
        // The parameters are 64-bit so that -1 can mean "not given" while the full 32-bit range,
        // 0xFFFFFFFF included, stays usable as a value.
        set_execute_data(offset < 0 ? kStreamAt : static_cast<uint32_t>(offset),
                         length < 0 ? static_cast<uint32_t>(s.bytes().size()) : static_cast<uint32_t>(length));
        return com(device_, dev::Execute, {buffer_, 0, 0});
    }
    // Fills the 48-byte block: size at 0, vertex offset at 4, vertex count at 8, stream offset at
    // 12, stream length at 16, the rest zero. The count of 3 does not limit copies: the "copy then
    // draw" row takes four vertices starting at number 2.
    void set_execute_data(uint32_t offset, uint32_t length, uint32_t vertex_offset = 0) const {
        const uint32_t ed = scratch(0x300);
        std::memset(M + ed, 0, 48);
        put32(ed, 48);
        put32(ed + 4, vertex_offset);
        put32(ed + 8, 3);
        put32(ed + 12, offset);
        put32(ed + 16, length);
        ASSERT_EQ(com(buffer_, eb::SetExecuteData, {ed}), DD_OK);
    }
    dx::Device* device() const { return object<dx::Device>(device_); }

    // 32 vertices of 32 bytes put the stream at byte 1024 of 4096.
    static constexpr uint32_t kBufferBytes = 4096, kVertices = 32, kStreamAt = 32 * kVertices;
    uint32_t buffer_ = 0, data_ = 0;
};

// What a slot of the vertex array holds when no copy has reached it.
const TLVertex kZero{};

// One stream per row and what the renderer was handed for it.
struct StreamCase {
    const char* name;
    Stream stream;
    // The device comes along because render states and the vertex array's capacity can be checked
    // only there.
    std::function<void(const Recorded&, dx::Device*)> check;
};

TEST_F(D3DExecute, StreamsHandOverAndDrawWhatTheyDeclare) {
    const std::vector<StreamCase> cases = {
        {"exit first", Stream().exit().triangles({{0, 1, 2}}),
         [](const Recorded& r, dx::Device*) {
             // Even a stream that does nothing is framed by one "target" and one "done".
             EXPECT_EQ(r.calls, (std::vector<std::string>{"target", "done"}));
         }},
        {"copy then draw", Stream().process(2, 2, 10, 4).triangles({{10, 11, 12}, {13, 12, 11}}).exit(),
         [](const Recorded& r, dx::Device* d) {
             // A copy first asks the renderer for direct room, then hands over the array; the
             // hand-over comes with the copy, not with the draw.
             EXPECT_EQ(r.calls, (std::vector<std::string>{"target", "direct", "add", "draw", "done"}));
             ASSERT_EQ(r.hand_overs.size(), 1u);
             // The size is destination plus count, 10 + 4 = 14, and the ten slots below the
             // destination are zero vertices.
             ASSERT_EQ(r.hand_overs[0].size(), 14u);
             for (int i = 0; i < 10; ++i) EXPECT_EQ(std::memcmp(&r.hand_overs[0][i], &kZero, 32), 0);
             for (int i = 0; i < 4; ++i) EXPECT_EQ(r.hand_overs[0][10 + i].sx, 2.0f + i);
             // Room is reserved well beyond the 14 in use, so small copies that follow need not
             // move the array.
             EXPECT_GE(d->vertices.capacity(), 1536u);
             ASSERT_EQ(r.draws.size(), 1u);
             EXPECT_EQ(r.draws[0].vertex_count, 14u);
             EXPECT_EQ(r.draws[0].base, 0u);
             EXPECT_EQ(r.draws[0].indices, (std::vector<uint16_t>{10, 11, 12, 13, 12, 11}));
             EXPECT_EQ(r.direct_asks[0][2], 10u);
             EXPECT_EQ(r.direct_asks[0][3], 4u);
         }},
        {"draw before any copy", Stream().triangles({{0, 1, 2}}).triangles({}).exit(),
         [](const Recorded& r, dx::Device*) {
             ASSERT_EQ(r.draws.size(), 2u);
             // With no copy before it the draw still reaches the renderer, with base 0 and no
             // vertices; bounding the indices is then the renderer's part.
             EXPECT_EQ(r.draws[0].base, 0u);
             EXPECT_EQ(r.draws[0].vertex_count, 0u);
             EXPECT_EQ(r.draws[1].triangles, 0u);  // a list of none still calls
         }},
        {"always-taken branch with offset 0 ends", Stream().branch(0, 0, 0, 0).triangles({{0, 1, 2}}),
         [](const Recorded& r, dx::Device*) { EXPECT_TRUE(r.draws.empty()); }},
        {"taken branch skips 24 bytes", Stream().branch(0, 0, 0, 24).header(kTriangle, 0, 0).triangles({{1, 2, 3}}),
         [](const Recorded& r, dx::Device*) {
             // 24 bytes are the branch (4 + 16) and the empty triangle header (4). Had that header
             // run, it would count as a second draw.
             ASSERT_EQ(r.draws.size(), 1u);
             EXPECT_EQ(r.draws[0].indices, (std::vector<uint16_t>{1, 2, 3}));
         }},
        {"negated branch not taken", Stream().branch(0, 0, 1, 0).triangles({{0, 1, 2}}),
         [](const Recorded& r, dx::Device*) { EXPECT_EQ(r.draws.size(), 1u); }},
        {"status decides a branch", Stream().status(5).branch(4, 4, 0, 0).triangles({{0, 1, 2}}),
         [](const Recorded& r, dx::Device*) { EXPECT_TRUE(r.draws.empty()); }},
        {"render states kept, types above 255 dropped",
         Stream().states(kStateRender, {{300, 9}, {0, 7}, {27, 1}, {255, 4}}).triangles({{0, 1, 2}}),
         [](const Recorded& r, dx::Device* d) {
             EXPECT_EQ(d->render_states[0], 7u);
             EXPECT_EQ(d->render_states[27], 1u);
             EXPECT_EQ(d->render_states[255], 4u);
             // 300 cut to 8 bits would be 44, so this catches a type that wraps instead of being
             // dropped.
             EXPECT_EQ(d->render_states[300 & 0xFF], 0u);
             ASSERT_EQ(r.draws.size(), 1u);
             EXPECT_EQ(r.draws[0].render_states[27], 1u);
         }},
        {"state records read at 8 bytes, stepped by bSize",
         Stream().header(kStateRender, 12, 2).u32(27).u32(1).u32(28).u32(1).u32(0xAAAAAAAA).u32(0xBBBBBBBB)
             .triangles({{4, 5, 6}}),
         [](const Recorded& r, dx::Device* d) {
             // The second record is read at byte 8, not 12, which gives state 28. The next
             // instruction lies 2 * 12 = 24 bytes on, past the two filler dwords.
             EXPECT_EQ(d->render_states[27], 1u);
             EXPECT_EQ(d->render_states[28], 1u);
             ASSERT_EQ(r.draws.size(), 1u);
             EXPECT_EQ(r.draws[0].indices, (std::vector<uint16_t>{4, 5, 6}));
         }},
        {"triangle records at their declared stride", Stream().triangles({{1, 2, 3}, {4, 5, 6}}, 12),
         [](const Recorded& r, dx::Device*) {
             // Unlike state records, triangles are read at the declared size: the second one
             // starts at byte 12.
             EXPECT_EQ(r.draws.at(0).indices, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
         }},
        {"transform and light copy nothing yet hand over", Stream().process(0, 0, 0, 4).triangles({{0, 1, 2}}),
         [](const Recorded& r, dx::Device*) {
             // Other processing asks for no direct room, but the array, still empty, is handed
             // over all the same.
             EXPECT_TRUE(r.direct_asks.empty());
             ASSERT_EQ(r.hand_overs.size(), 1u);
             EXPECT_TRUE(r.hand_overs[0].empty());
         }},
        {"a copy of no records hands the array over", Stream().header(kProcess, 16, 0).triangles({{0, 1, 2}}),
         [](const Recorded& r, dx::Device*) { EXPECT_EQ(r.hand_overs.size(), 1u); }},
        {"unknown opcodes are stepped over", Stream().header(0, 4, 2).u32(1).u32(2).header(200, 2, 2).u16(0).u16(0)
             .header(kStateLight, 8, 1).u32(1).u32(2).triangles({{7, 8, 9}}),
         [](const Recorded& r, dx::Device*) { EXPECT_EQ(r.draws.at(0).indices, (std::vector<uint16_t>{7, 8, 9})); }},
        // The mends: sums that wrapped at 32 bits, copies past what u16 indices name.
        {"wrapping branch offset ends the stream", Stream().branch(0, 0, 0, 0xFFFFFFF0u).triangles({{0, 1, 2}}),
         [](const Recorded& r, dx::Device*) { EXPECT_TRUE(r.draws.empty()); }},
        {"records past the buffer end the stream",
         Stream().header(kStateRender, 0, 1000).triangles({{0, 1, 2}}),
         [](const Recorded& r, dx::Device* d) {
             // The declared size of 0 would make 1000 records take no room. They are measured at
             // the 8 bytes read for each, 8000 in all, which passes the buffer's end, so none is
             // applied.
             EXPECT_TRUE(r.draws.empty());
             EXPECT_EQ(d->render_states[0], 0u);
         }},
        {"copy of 0xFFFFFFFF vertices copies nothing", Stream().process(2, 0, 0, 0xFFFFFFFFu).triangles({{0, 1, 2}}),
         [](const Recorded& r, dx::Device*) {
             // A refused copy does not end the stream: the empty array is handed over and the
             // triangle after it is drawn.
             ASSERT_EQ(r.hand_overs.size(), 1u);
             EXPECT_TRUE(r.hand_overs[0].empty());
             EXPECT_EQ(r.draws.size(), 1u);
         }},
        {"copy past index 65535 copies nothing", Stream().process(2, 0, 65535, 2).process(2, 0, 65535, 1),
         [](const Recorded& r, dx::Device*) {
             // 65535 + 2 passes the 65536 slots that 16-bit indices can name and is refused whole;
             // 65535 + 1 just fits.
             ASSERT_EQ(r.hand_overs.size(), 2u);
             EXPECT_TRUE(r.hand_overs[0].empty());
             EXPECT_EQ(r.hand_overs[1].size(), 65536u);  // the last index u16 names
         }},
        {"copy from outside the buffer copies nothing", Stream().process(2, 200, 0, 4),
         [](const Recorded& r, dx::Device*) { EXPECT_TRUE(r.hand_overs.at(0).empty()); }},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row on a fresh device, so vertex arrays and render states start anew.
        device_ = query(target_, kIidHal);
        // Cleared after the query, because making a device calls the renderer as well.
        recorded() = Recorded{};
        EXPECT_EQ(execute(c.stream), DD_OK);
        EXPECT_EQ(recorded().targets, std::vector<dx::Surface*>{ddtest::surface_of(target_)});
        // The renderer is told of the finished buffer by the guest address of its data.
        EXPECT_EQ(recorded().done, std::vector<uint32_t>{data_});
        c.check(recorded(), device());
    }
}

TEST_F(D3DExecute, StreamBoundsComeFromTheExecuteData) {
    // One header and one record: 12 bytes.
    const Stream draw = Stream().triangles({{0, 1, 2}});
    struct Case {
        const char* name;
        uint32_t offset, length;
        size_t draws;
    };
    // The wrapping length adds up to 0x100000007, which is 7 in 32 bits; the stream must be cut at
    // the buffer's end, not at 7. The wrapping offset sums to 0xF0, which lies among the vertices,
    // and must give nothing to run.
    const Case cases[] = {
        {"the declared stream", kStreamAt, 12, 1},
        {"a length past the buffer ends at its end", kStreamAt, 0x100000, 1},
        {"an offset and length that wrap", kStreamAt, 0xFFFFFFFFu - kStreamAt + 8, 1},
        {"an offset past the size gives an empty stream", kBufferBytes + 4, 12, 0},
        {"an offset that wraps the address space", 0xFFFFFFF0u, 0x100, 0},
        {"fewer than 4 bytes left", kStreamAt, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorded() = Recorded{};
        EXPECT_EQ(execute(draw, c.offset, c.length), DD_OK);
        EXPECT_EQ(recorded().draws.size(), c.draws);
        // An empty stream still reports its end to the renderer.
        EXPECT_EQ(recorded().calls.back(), "done");
    }
    // A header in the 16 bytes after the buffer is never run.
    const Stream tail = Stream().triangles({{0, 1, 2}});
    // A valid triangle instruction is put just behind the buffer, where a draw would betray a read
    // past the end.
    std::memcpy(M + data_ + kBufferBytes, tail.bytes().data(), 12);
    recorded() = Recorded{};
    set_execute_data(kBufferBytes - 4, 64);
    // This header takes the buffer's last 4 bytes and has no records, so the next instruction
    // would start exactly at the end, though the length of 64 goes further.
    put32(data_ + kBufferBytes - 4, 0);  // an opcode-0 header of no records
    EXPECT_EQ(com(device_, dev::Execute, {buffer_, 0, 0}), DD_OK);
    EXPECT_TRUE(recorded().draws.empty());
}

TEST_F(D3DExecute, StateLastsAcrossExecutesButStatusDoesNot) {
    EXPECT_EQ(execute(Stream().status(4).exit()), DD_OK);
    recorded() = Recorded{};
    // The status restarts at 0, so a branch on bit 2 is not taken.
    EXPECT_EQ(execute(Stream().branch(4, 4, 0, 0).process(2, 0, 3, 2).triangles({{3, 4, 0}})), DD_OK);
    ASSERT_EQ(recorded().draws.size(), 1u);
    // Destination 3 plus 2 copied vertices makes five.
    EXPECT_EQ(recorded().hand_overs.at(0).size(), 5u);
    recorded() = Recorded{};
    // The recorder answers the next hand-over with this base, and the draw must carry it on
    // unchanged.
    recorded().next_base = 40;
    // The vertex array never shrinks: a smaller copy hands over all five again.
    EXPECT_EQ(execute(Stream().process(2, 7, 0, 1).states(kStateRender, {{1, 9}}).triangles({{0, 1, 2}})), DD_OK);
    ASSERT_EQ(recorded().hand_overs.size(), 1u);
    EXPECT_EQ(recorded().hand_overs[0].size(), 5u);
    // Slot 0 was overwritten with vertex 7, while slot 3 keeps vertex 0 from the run before.
    EXPECT_EQ(recorded().hand_overs[0][0].sx, 7.0f);
    EXPECT_EQ(recorded().hand_overs[0][3].sx, 0.0f);
    EXPECT_EQ(recorded().draws.at(0).base, 40u);  // what the renderer answered
    EXPECT_EQ(device()->render_states[1], 9u);
}

TEST_F(D3DExecute, TheTextureHandleSelectsTheTextureOfLaterTriangles) {
    const uint32_t surface = plain(8, 8, 16, ddtest::kCapsTexture), face = texture(surface);
    const uint32_t handle = scratch(0x310);
    ASSERT_EQ(com(face, tex::GetHandle, {device_, handle}), DD_OK);
    // GetHandle wrote the handle into guest memory. Render state 1 takes such a handle, and h + 50
    // stands for one that was not given out.
    const uint32_t h = guest_dword(handle);
    const Stream s = Stream()
                         .triangles({{0, 1, 2}})
                         .states(kStateRender, {{1, h}})
                         .triangles({{0, 1, 2}})
                         .states(kStateRender, {{1, h + 50}})
                         .triangles({{0, 1, 2}})
                         .states(kStateRender, {{1, h}})
                         .triangles({{0, 1, 2}});
    EXPECT_EQ(execute(s), DD_OK);
    ASSERT_EQ(recorded().draws.size(), 4u);
    dx::Surface* tex = ddtest::surface_of(surface);
    EXPECT_EQ(recorded().draws[0].texture, nullptr);
    EXPECT_EQ(recorded().draws[1].texture, tex);
    // An unknown handle draws without a texture instead of keeping the one before it.
    EXPECT_EQ(recorded().draws[2].texture, nullptr);
    EXPECT_EQ(recorded().draws[3].texture, tex);
    // Destroyed, its handle draws with no texture.
    while (com(face, tex::Release) != 0) {
    }
    recorded() = Recorded{};
    // This stream sets no state, so render state 1 still holds h from the last run. The handle
    // must be looked up anew, or the draw would use a texture that is gone.
    EXPECT_EQ(execute(Stream().triangles({{0, 1, 2}})), DD_OK);
    EXPECT_EQ(recorded().draws.at(0).texture, nullptr);
}

// A device whose surface is gone runs its stream but hands the renderer nothing to record.
TEST_F(D3DExecute, ADeviceWithoutItsSurfaceRecordsNothing) {
    while (com(target_, 2) != 0) {
    }
    EXPECT_EQ(execute(Stream().process(2, 0, 0, 3).states(kStateRender, {{27, 1}}).triangles({{0, 1, 2}})), DD_OK);
    // The copy still asks for direct room, but neither "add" nor "draw" follows.
    EXPECT_EQ(recorded().calls, (std::vector<std::string>{"target", "direct", "done"}));
    EXPECT_EQ(recorded().targets, std::vector<dx::Surface*>{nullptr});
    // The stream itself was run to its end: the state set after the copy has arrived.
    EXPECT_EQ(device()->render_states[27], 1u);
}

TEST_F(D3DExecute, AStreamThatNeverEndsStopsAfter100000Instructions) {
    // Room for 100,001 headers of 4 bytes and 16 bytes more, since two of the instructions carry 6
    // bytes of indices.
    const uint32_t big = execute_buffer(4 * 100001 + 16);
    const uint32_t data = object<dx::ExecuteBuffer>(big)->data;
    // 99,999 empty instructions, a list of one triangle, then one that is never reached.
    const uint8_t drawn[4] = {kTriangle, 6, 1, 0};
    // The bytes before this one are left as the buffer was made, and the test needs them zero:
    // four zero bytes are an opcode-0 header without records. This is instruction number 100,000,
    // the last one allowed.
    std::memcpy(M + data + 4 * 99999, drawn, 4);
    std::memcpy(M + data + 4 * 99999 + 4, "\x01\x00\x02\x00\x03\x00", 6);
    // The header above has bSize 6: the next instruction is 10 bytes on.
    const uint8_t unreached[4] = {kTriangle, 6, 1, 0};
    // At 399,996 + 10 = 400,006, and its record still fits in the buffer's 400,020 bytes. If it
    // ran there would be a second draw, so the limit and not the buffer's end is what stops the
    // stream.
    std::memcpy(M + data + 4 * 99999 + 10, unreached, 4);
    const uint32_t ed = scratch(0x300);
    std::memset(M + ed, 0, 48);
    // The stream offset stays 0, as this buffer holds no vertices.
    put32(ed + 16, 4 * 100001 + 16);
    ASSERT_EQ(com(big, eb::SetExecuteData, {ed}), DD_OK);
    EXPECT_EQ(com(device_, dev::Execute, {big, 0, 0}), DD_OK);
    ASSERT_EQ(recorded().draws.size(), 1u);
    EXPECT_EQ(recorded().draws[0].indices, (std::vector<uint16_t>{1, 2, 3}));
}

TEST_F(D3DExecute, UnsupportedProcessingIsLoggedOncePerRun) {
    testing::internal::CaptureStderr();
    // Two kinds of flags in one stream, then a third in another: the log line must name the first
    // and stay alone. It needs a process in which no earlier stream has logged it.
    EXPECT_EQ(execute(Stream().process(0, 0, 0, 1).process(1, 0, 0, 1)), DD_OK);
    EXPECT_EQ(execute(Stream().process(5, 0, 0, 1)), DD_OK);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("D3D: PROCESSVERTICES flags 0 not supported\n"), std::string::npos) << log;
    // The search starts again one character past the first match, so a second line would be found.
    EXPECT_EQ(log.find("not supported", log.find("not supported") + 1), std::string::npos) << log;
}

TEST_F(D3DExecute, AnUnknownBufferIsRefusedWithNothingDone) {
    const uint64_t executes = dx::d3d_state().stats.executes;
    // A live object of another type is refused just like the null pointer below.
    EXPECT_EQ(com(device_, dev::Execute, {device_, 0, 0}), E_INVALIDARG);
    EXPECT_EQ(com(device_, dev::Execute, {0, 0, 0}), E_INVALIDARG);
    EXPECT_TRUE(recorded().calls.empty());
    EXPECT_EQ(dx::d3d_state().stats.executes, executes);
}

// Profiler region 2 while the stream runs, the caller's again afterwards.
TEST_F(D3DExecute, TheStreamRunsAsProfilerRegionTwo) {
    // Static, because the hook's lambda captures nothing and could not reach a local.
    static uint8_t seen = 0;
    dx::d3d_renderer.execute_done = [](uint32_t) { seen = prof_region; };
    prof_region = 0;
    EXPECT_EQ(execute(Stream().exit()), DD_OK);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(prof_region, 0);
}

// The switch is read once per process, so each value runs in a test of its own.
class D3DExecuteStats : public D3DExecute, public testing::WithParamInterface<const char*> {};

TEST_P(D3DExecuteStats, TheSwitchAndTheReport) {
    // Must come before the first execute, which may read the switch for good.
    testsupport::set_env("SKARVEL_D3D_STATS", GetParam());
    // Just the exact text "0" turns it off; the empty string and "00" leave it on.
    const bool on = std::string(GetParam()) != "0";
    // The two opcode-13 headers declare 0 and 5 records. The report counts an instruction without
    // records as one, so a run adds 1 + 5 = 6 and two runs give the x12 below; EXIT gets its x2
    // the same way.
    const Stream s = Stream()
                         .header(13, 0, 0)
                         .header(13, 0, 5)
                         .states(kStateRender, {{7, 1}, {7, 0}, {7, 1}})
                         .states(kStateLight, {{3, 0}})
                         .process(2, 0, 0, 3)
                         .triangles({{0, 1, 2}, {2, 1, 0}})
                         .exit();
    for (int i = 0; i < 2; ++i) ASSERT_EQ(execute(s), DD_OK);
    const dx::ExecuteStats& st = dx::d3d_state().stats;
    EXPECT_EQ(st.executes, 2u);
    EXPECT_EQ(st.triangles, 4u);  // always counted
    EXPECT_EQ(st.vertices, 6u);
    // The counts by opcode are kept just while the switch is on.
    EXPECT_EQ(st.ops.empty(), !on);
    testing::internal::CaptureStderr();
    // A report needs more than 10,000 ms since the last one, counted from 0 at the start: 10000 is
    // too early, 10001 prints, and 20001 is again exactly 10,000 later.
    dx::report_execute_stats(10000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    dx::report_execute_stats(10001);
    dx::report_execute_stats(20001);  // within 10 s of that one
    const std::string log = testing::internal::GetCapturedStderr();
    if (!on) {
        EXPECT_EQ(log, "");
        return;
    }
    // Counts are of records over both runs: state 7 is set to 1, 0, 1 in a run, hence 0(x2) and
    // 1(x4), listed by value and not in the order they were set.
    EXPECT_EQ(log,
              "D3D stats: 2 executes, 4 triangles, 6 vertices\n"
              "  op TRIANGLE         x4\n"
              "  op STATELIGHT       x2\n"
              "  op STATERENDER      x6\n"
              "  op PROCESSVERTICES  x2\n"
              "  op EXIT             x2\n"
              "  op SPAN             x12\n"
              "  PROCESSVERTICES flags 00000002 x2\n"
              "  RENDERSTATE   7: 0(x2) 1(x4)\n"
              "  LIGHTSTATE 3 x2\n");
}

INSTANTIATE_TEST_SUITE_P(Values, D3DExecuteStats, testing::Values("0", "", "1", "00"));

TEST_F(D3DExecute, ARenderStateReportShowsEightValues) {
    testsupport::set_env("SKARVEL_D3D_STATS", "1");
    Stream s;
    // The count of 9 is written by hand because the records come from a loop. Nine different
    // values are one more than the report shows, so the last becomes "...".
    s.header(kStateRender, 8, 9);
    for (uint32_t v = 0; v < 9; ++v) s.u32(22).u32(v);
    ASSERT_EQ(execute(s.exit()), DD_OK);
    testing::internal::CaptureStderr();
    dx::report_execute_stats(10001);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("  RENDERSTATE  22: 0(x1) 1(x1) 2(x1) 3(x1) 4(x1) 5(x1) 6(x1) 7(x1) ...\n"), std::string::npos)
        << log;
}

// Mutated streams, offsets and lengths: every Execute answers S_OK, and everything the
// renderer is handed lies in what it was told (the sanitizer build reads every byte).
TEST_F(D3DExecute, SeededMutatedStreamsEndCleanly) {
    // Summing what the renderer is handed forces a read of it, and the total shows at the end that
    // streams got that far. Static, so that the lambdas reach it without a capture.
    static uint64_t sink = 0;
    dx::d3d_renderer.add_vertices = [](const TLVertex* v, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) sink += v[i].color;
        return n;
    };
    // Reads the first and last of the 256 render states and all 3 * n indices, so a short array
    // would be touched beyond its end.
    dx::d3d_renderer.draw = [](const uint32_t* rs, dx::Surface*, uint32_t, uint32_t, const uint16_t* idx, uint32_t n) {
        sink += rs[0] + rs[255];
        for (uint32_t i = 0; i < 3 * n; ++i) sink += idx[i];
    };
    // Holds each opcode named above, so a mutation can hit any of them. Unchanged, the first
    // branch is not taken (status 1 matches, but is negated) and the second ends the stream; a
    // changed bit there lets it run on to the exit.
    const Stream seed = Stream()
                            .status(1)
                            .states(kStateRender, {{1, 0}, {7, 1}, {27, 1}})
                            .process(2, 0, 0, 16)
                            .branch(1, 1, 1, 8)
                            .triangles({{0, 1, 2}, {3, 4, 5}, {6, 7, 8}})
                            .states(kStateLight, {{1, 1}})
                            .process(2, 4, 20, 8)
                            .branch(0, 0, 0, 0)
                            .exit();
    // The generator's numbers are fixed by the standard and used with plain remainders, so a
    // failing round is the same on every host.
    std::mt19937 rng(17);
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> bytes = seed.bytes();
        const int mutations = 1 + static_cast<int>(rng() % 8);
        for (int m = 0; m < mutations; ++m) {
            const size_t at = rng() % bytes.size();
            switch (rng() % 4) {
            case 0: bytes[at] = static_cast<uint8_t>(rng()); break;
            case 1: bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            case 2: bytes[at] = 0xFF; break;
            // Cuts the stream short but keeps one byte, or the next mutation would take a
            // remainder by zero.
            default: bytes.resize(std::max<size_t>(1, at)); break;
            }
        }
        // Without this a shorter stream would run on into the bytes of the round before, and a
        // round could not be judged alone.
        std::memset(M + data_ + kStreamAt, 0, kBufferBytes - kStreamAt);
        std::memcpy(M + data_ + kStreamAt, bytes.data(), std::min<size_t>(bytes.size(), kBufferBytes - kStreamAt));
        uint32_t offset = kStreamAt, length = static_cast<uint32_t>(bytes.size()), vertex_offset = 0;
        // Half of the cases leave the execute data as they are; the others replace one of its
        // three numbers with any 32-bit value.
        switch (rng() % 6) {
        case 0: offset = static_cast<uint32_t>(rng()); break;
        case 1: length = static_cast<uint32_t>(rng()); break;
        case 2: vertex_offset = static_cast<uint32_t>(rng()); break;
        default: break;
        }
        set_execute_data(offset, length, vertex_offset);
        ASSERT_EQ(com(device_, dev::Execute, {buffer_, 0, 0}), DD_OK) << "round " << round;
        // However large the mutated counts and destinations, the array stays within what 16-bit
        // indices can name.
        ASSERT_LE(device()->vertices.size(), 65536u);
    }
    EXPECT_NE(sink, 0u);
}

}  // namespace

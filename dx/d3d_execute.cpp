// IDirect3DDevice::Execute: walks an execute buffer's instruction stream, copies the
// game's transformed-and-lit vertices into the device's vertex array, keeps render states
// and records every triangle list as a draw of the GPU renderer. Nothing is drawn here.
// A malformed stream never ends the program: positions are 64-bit sums checked against
// the stream's bounds, and records that would run past the buffer end the stream.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dx/d3d_execute.h"
#include "dx/d3d_objects.h"
#include "runtime/dispatch.h"
#include "runtime/environment.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/profiler.h"

namespace dx {

// Execute takes the buffer's header fields, names the render target, runs a Stream over the
// instructions and then reports the buffer as done, reaching the renderer through this function
// table. Within a Stream, PROCESSVERTICES fills the device's vertex array and hands it to the
// renderer, which yields the base and count that the triangle lists after it are drawn with.
// Vertices and render states live in the device and carry over to the next Execute, while base,
// count and branch status start at zero each time. Statistics add up in the shared D3D state and
// are logged from the end of Execute.
D3DRenderer d3d_renderer = {&gpu::set_target, &gpu::direct_process, &gpu::add_vertices, &gpu::draw,
                          &gpu::execute_done};

namespace {

constexpr uint32_t E_INVALIDARG = 0x80070057;
// Caps the instructions of one Execute, taken branches included, so a long run of tiny
// instructions still ends.
constexpr int kInstructionBudget = 100000;
constexpr uint32_t kFirstVertexRoom = 1536;
constexpr uint64_t kIndexableVertices = 65536;  // what u16 indices can name
constexpr uint64_t kReportGapMs = 10001;

enum Opcode : uint8_t {
    kTriangle = 3,
    kStateTransform = 6,
    kStateLight = 7,
    kStateRender = 8,
    kProcessVertices = 9,
    kExit = 11,
    kBranchForward = 12,
    kSetStatus = 14,
};
constexpr uint32_t kProcessCopy = 2;  // D3DPROCESSVERTICES_COPY in the low two bits

// The table is indexed by the opcode itself, so its order must follow the opcode numbers. Opcodes
// of 15 and above answer "?", as 0 does.
const char* opcode_name(uint8_t op) {
    static constexpr const char* kNames[] = {"?",         "POINT",          "LINE",          "TRIANGLE",
                                             "MATRIXLOAD", "MATRIXMULTIPLY", "STATETRANSFORM", "STATELIGHT",
                                             "STATERENDER", "PROCESSVERTICES", "TEXTURELOAD",  "EXIT",
                                             "BRANCHFORWARD", "SPAN",         "SETSTATUS"};
    return op < std::size(kNames) ? kNames[op] : "?";
}

// Copied bytewise because records may lie at unaligned addresses. There is no bounds check here,
// so the caller has to check the range first.
uint32_t at32(uint64_t va) {
    uint32_t v;
    std::memcpy(&v, M + va, 4);
    return v;
}
uint16_t at16(uint64_t va) {
    uint16_t v;
    std::memcpy(&v, M + va, 2);
    return v;
}

bool g_warned = false;
uint64_t g_last_report_ms = 0;
// Each triangle list overwrites it from the start, so the renderer has to take the indices it
// needs before draw returns.
std::vector<uint16_t> g_idx;  // shared by every device; only grows

// One run of a buffer's stream on a device.
class Stream {
public:
    // The end is computed in 64 bits, so a buffer near the top of the 32-bit address range does
    // not wrap to a small address.
    Stream(Device* device, const ExecuteBuffer* buffer)
        : d_(device), st_(d3d_state()), data_(buffer->data), memory_end_(uint64_t{buffer->data} + buffer->size),
          // A device whose surface is gone runs its stream but records nothing.
          records_(device->target != nullptr), stats_(execute_stats_on()) {
        std::memcpy(&vertex_offset_, buffer->exec_data + 4, 4);
    }

    // An instruction is a 4-byte header (opcode, record size, 16-bit record count) followed by its
    // records. Headers must lie within the instruction range, which is itself cut to the buffer,
    // while records are checked against the end of the buffer.
    void run(uint32_t instruction_offset, uint32_t instruction_length) {
        const uint64_t start = data_ + uint64_t{instruction_offset};
        const uint64_t end = data_ + std::min(memory_end_ - data_, uint64_t{instruction_offset} + instruction_length);
        uint64_t p = start;
        for (int budget = kInstructionBudget; budget > 0; --budget) {
            if (p < start || p + 4 > end) return;
            const uint8_t op = M[p];
            const uint8_t size = M[p + 1];
            const uint16_t count = at16(p + 2);
            // An instruction with a count of 0, as EXIT may have, still counts once.
            if (stats_) st_.stats.ops[op] += count <= 1 ? 1 : count;
            // The stream's own record size decides where the next instruction starts, even for
            // opcodes whose records are read at a fixed stride. With size 8 and count 3 the next
            // header is at p + 28.
            const uint64_t next = p + 4 + uint64_t{size} * count;
            const uint64_t records = p + 4;
            switch (op) {
            case kTriangle:
                if (!inside(records, size, count, 6)) return;
                triangles(records, size, count);
                break;
            case kStateRender:
                if (!inside(records, 8, count, 8)) return;
                render_states(records, count);
                break;
            case kStateTransform:
            case kStateLight:
                if (!inside(records, 8, count, 4)) return;
                if (stats_) count_states(op == kStateLight ? st_.stats.light_states : st_.stats.transform_states,
                                         records, count);
                break;
            case kProcessVertices:
                if (!inside(records, 16, count, 12)) return;
                process_vertices(records, count);
                break;
            case kExit:
                return;
            case kBranchForward: {
                if (!inside(records, 16, count, 16)) return;
                const Branch b = branch(records, count);
                if (b == Branch::kEnd) return;
                if (b == Branch::kTaken) {
                    // The offset counts from the branch's own header, not from the instruction
                    // after it. It is unsigned and not zero here, so the position moves forward.
                    p += taken_offset_;
                    continue;
                }
                break;
            }
            case kSetStatus:
                // Just the first record is used: its second word replaces the status that later
                // branches test.
                if (count >= 1) {
                    if (!inside(records, 8, 1, 8)) return;
                    status_ = at32(records + 4);
                }
                break;
            // Opcodes without a case, such as POINT, LINE or SPAN, are stepped over by their size
            // and count.
            default:
                break;
            }
            p = next;
        }
    }

private:
    enum class Branch { kNotTaken, kTaken, kEnd };

    // Whether `count` records from `first` at `stride`, each read over `bytes`, lie in the buffer.
    bool inside(uint64_t first, uint32_t stride, uint32_t count, uint32_t bytes) const {
        // The last record needs just the bytes that are read, not its full stride: 10 triangles at
        // stride 8 need 9 * 8 + 6 = 78 bytes. A count of 0 reads nothing and passes.
        return count == 0 || first + uint64_t{stride} * (count - 1) + bytes <= memory_end_;
    }

    void triangles(uint64_t records, uint32_t stride, uint32_t count) {
        st_.stats.triangles += count;
        // The count comes from a 16-bit field, so this stays at or below 196605 indices.
        if (g_idx.size() < 3u * count) g_idx.resize(3u * count);
        uint16_t* idx = g_idx.data();
        const uint8_t* r = M + records;
        // The first 6 bytes of a record are its three vertex indices; whatever the stride adds
        // after them is dropped.
        for (uint32_t i = 0; i < count; ++i, r += stride, idx += 3) std::memcpy(idx, r, 6);
        Surface* texture = texture_of(st_, d_->render_states[1]);
        // Setting a null target leaves the renderer's former one in place, so without this check
        // the triangles of a device with no surface could be recorded into another surface's
        // frame.
        if (records_) d3d_renderer.draw(d_->render_states, texture, base_, vertex_count_, g_idx.data(), count);
    }

    void render_states(uint64_t records, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t type = at32(records + 8 * i), value = at32(records + 8 * i + 4);
            if (stats_) ++st_.stats.render_states[type][value];
            // The type comes straight from the stream, so larger ones are counted in the
            // statistics but must not index the array.
            if (type <= 255) d_->render_states[type] = value;
        }
    }

    static void count_states(std::map<uint32_t, uint64_t>& counts, uint64_t records, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) ++counts[at32(records + 8 * i)];
    }

    // Each record copies n vertices from index start of the buffer's vertex area to index dest of
    // the device's array. The array is handed over once, after all records, unless the renderer
    // took a record directly.
    void process_vertices(uint64_t records, uint32_t count) {
        bool direct = false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t r = records + 16 * i;
            const uint32_t flags = at32(r), start = at16(r + 4), dest = at16(r + 6), n = at32(r + 8);
            if (stats_) ++st_.stats.pv_flags[flags];
            if ((flags & 3) != kProcessCopy) {
                // One line for the whole run of the program, since a game may send the same flags
                // every frame.
                if (!g_warned) {
                    g_warned = true;
                    rt::log("D3D: PROCESSVERTICES flags %x not supported\n", flags);
                }
                continue;
            }
            const uint32_t source32 = data_ + vertex_offset_ + start * 32;
            if (d3d_renderer.direct_process(data_, source32, dest, n, &vertex_count_)) {
                direct = true;
                continue;
            }
            copy_vertices(data_ + vertex_offset_ + uint64_t{start} * 32, dest, n);
        }
        if (direct) {
            // With a direct record the count was filled in by the renderer and indices count from
            // 0, so the device's array is not handed over.
            base_ = 0;
            return;
        }
        hand_over();
    }

    // A source outside the buffer, or a destination past what u16 indices name, copies nothing.
    void copy_vertices(uint64_t source, uint32_t dest, uint32_t n) {
        // Summed in 64 bits because n is any 32-bit value from the stream. With dest 100 and n 20
        // the array must hold 120 vertices, and those below 100 keep their contents.
        const uint64_t dest_end = uint64_t{dest} + n;
        if (source + uint64_t{n} * 32 > memory_end_ || dest_end > kIndexableVertices) return;
        std::vector<gpu::TLVertex>& v = d_->vertices;
        if (v.capacity() < kFirstVertexRoom) v.reserve(kFirstVertexRoom);
        if (v.size() < dest_end) v.resize(dest_end);
        std::memcpy(v.data() + dest, M + source, uint64_t{n} * 32);
    }

    // Appends the whole array, not just the vertices that changed, because triangles may index
    // ones copied earlier. Each call makes a new copy in the frame, so draws already recorded keep
    // their vertices when the game reuses the same slots.
    void hand_over() {
        vertex_count_ = static_cast<uint32_t>(d_->vertices.size());
        base_ = records_ ? d3d_renderer.add_vertices(d_->vertices.data(), vertex_count_) : 0;
    }

    // The first record whose test holds decides, and later ones are not looked at. With status 5,
    // mask 4 and value 4 the comparison is equal, so the branch is taken if negate is 0 and passed
    // over otherwise. An offset of 0 ends the stream.
    Branch branch(uint64_t records, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t r = records + 16 * i;
            const uint32_t mask = at32(r), value = at32(r + 4), negate = at32(r + 8), offset = at32(r + 12);
            const bool equal = (status_ & mask) == value;
            if (equal == (negate == 0)) {
                if (offset == 0) return Branch::kEnd;
                taken_offset_ = offset;
                return Branch::kTaken;
            }
        }
        return Branch::kNotTaken;
    }

    Device* d_;
    D3DState& st_;
    const uint64_t data_;
    const uint64_t memory_end_;
    const bool records_;
    const bool stats_;
    uint32_t vertex_offset_ = 0;
    uint32_t status_ = 0;
    uint32_t base_ = 0;
    uint32_t vertex_count_ = 0;
    uint32_t taken_offset_ = 0;
};

}  // namespace

bool execute_stats_on() {
    static const bool on = [] {
        const auto v = rt::env_var("SKARVEL_D3D_STATS");
        // Any value but "0" turns the statistics on, an empty one included.
        return v.has_value() && *v != "0";
    }();
    return on;
}

void report_execute_stats(uint64_t now_ms) {
    // The last report time starts at 0, so the first report comes once the clock reaches 10001 ms.
    // The totals are not cleared afterwards; each report covers the whole run.
    if (!execute_stats_on() || now_ms - g_last_report_ms < kReportGapMs) return;
    g_last_report_ms = now_ms;
    const ExecuteStats& s = d3d_state().stats;
    rt::log("D3D stats: %llu executes, %llu triangles, %llu vertices\n", static_cast<unsigned long long>(s.executes),
            static_cast<unsigned long long>(s.triangles), static_cast<unsigned long long>(s.vertices));
    for (const auto& [op, n] : s.ops) rt::log("  op %-16s x%llu\n", opcode_name(op), static_cast<unsigned long long>(n));
    for (const auto& [flags, n] : s.pv_flags)
        rt::log("  PROCESSVERTICES flags %08x x%llu\n", flags, static_cast<unsigned long long>(n));
    for (const auto& [type, values] : s.render_states) {
        char head[32];
        std::snprintf(head, sizeof head, "  RENDERSTATE %3u:", type);
        std::string line = head;
        size_t shown = 0;
        for (const auto& [value, n] : values) {
            // Eight values are listed, and the dots appear when there is a ninth.
            if (shown++ == 8) {
                line += " ...";
                break;
            }
            char item[48];
            std::snprintf(item, sizeof item, " %x(x%llu)", value, static_cast<unsigned long long>(n));
            line += item;
        }
        rt::log("%s\n", line.c_str());
    }
    for (const auto& [type, n] : s.light_states)
        rt::log("  LIGHTSTATE %u x%llu\n", type, static_cast<unsigned long long>(n));
    for (const auto& [type, n] : s.transform_states)
        rt::log("  TRANSFORMSTATE %u x%llu\n", type, static_cast<unsigned long long>(n));
}

void Dev_Execute() {
    rt::ShimFrame f("COM", "Dev_Execute", 4);
    const auto* eb = dynamic_cast<const ExecuteBuffer*>(lookup(f.arg(1)));
    // Covers both an unknown pointer and an object of another class, and returns before the
    // statistics or the renderer are touched.
    if (!eb) return f.ret(E_INVALIDARG);
    const prof::RegionScope region(2);
    Device* d = com_this<Device>(f);
    D3DState& st = d3d_state();
    ++st.stats.executes;
    // Must come before the stream runs, since its draws are recorded for the current target.
    d3d_renderer.set_target(d->target);
    uint32_t vertex_count, instruction_offset, instruction_length;
    std::memcpy(&vertex_count, eb->exec_data + 8, 4);
    std::memcpy(&instruction_offset, eb->exec_data + 12, 4);
    std::memcpy(&instruction_length, eb->exec_data + 16, 4);
    // This is the count the game declares in the buffer's header, not the number of vertices
    // copied.
    st.stats.vertices += vertex_count;
    Stream(d, eb).run(instruction_offset, instruction_length);
    d3d_renderer.execute_done(eb->data);
    report_execute_stats(SDL_GetTicks());
    f.ret(0);
}

}  // namespace dx

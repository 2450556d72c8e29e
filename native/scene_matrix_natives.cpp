// The scene code's small matrix routines: the matrix copy (placed twice in the game),
// identity, rotation plus translation, and the walk that builds the matrix of every node
// of a model's node tree from its angles, its pivot and its parent's matrix.
#include <cstring>
#include <vector>

#include "native/math_workers.h"
#include "runtime/entry_stubs.h"

namespace native {
namespace {

constexpr uint32_t kSceneScale = 0x4D00D0;  // f64 table scale of rotation + translation

// Node fields.
constexpr uint32_t kFirstChild = 0, kParent = 4, kNextSibling = 8;
constexpr uint32_t kAngles = 12, kMatrix = 24, kPivot = 72;

// Dword by dword, in order; as one block move where that gives the same bytes (the
// destination apart from the source, or below it).
uint32_t copy_matrix(uint32_t destination, uint32_t source) {
    if (below_top(destination, 48) && below_top(source, 48) && (destination <= source || destination - source >= 48)) {
        const uint32_t last = load32(source + 44);
        std::memmove(M + destination, M + source, 48);
        return last;
    }
    uint32_t word = 0;
    for (uint32_t i = 0; i < 12; ++i) {
        word = load32(source + 4 * i);
        store32(destination + 4 * i, word);
    }
    return word;
}

void matrix_copy() {
    const uint32_t s = R.esp;
    R.edx = copy_matrix(R.ecx, load32(s + 4));
    R.eax = R.ecx;
    R.esp = s + 8;
}

void identity() {
    mat_identity(R.ecx);
    R.eax = R.ecx;
    R.edx = 0x3F800000;
    R.esp += 4;
}

void rotation_translation() {
    const uint32_t s = R.esp, out = R.ecx;
    rot_translate_at(out, load32(s + 4), load32(s + 8));
    R.eax = out;
    R.ecx = load32(out + 44);
    R.edx = load32(out + 36);
    R.esp = s + 12;
}

// ---- node matrices ----

// One node's matrix: its local rotation and pivot translation, after its parent's
// matrix when it has a parent.
void node_matrix(uint32_t node) {
    double m[9];
    rotation(node + kAngles, kTableScale, m);
    double pivot[3];
    ldfs(node + kPivot, pivot, 3);
    const double px = pivot[0], py = pivot[1], pz = pivot[2];
    const double t0 = f(f((m[0] * -px + (m[3] * -py + m[6] * -pz)) + 0.0) + px);
    const double t1 = f(f((m[7] * -pz + (m[4] * -py + m[1] * -px)) + 0.0) + py);
    const double t2 = f(f((m[2] * -px + (-pz * m[8] + m[5] * -py)) + 0.0) + pz);
    double out[12] = {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], t0, t1, t2};
    const uint32_t parent = load32(node + kParent);
    if (parent != 0) {
        double q[12];
        ldfs(parent + kMatrix, q, 12);
        out[0] = f(m[0] * q[0] + (m[3] * q[1] + q[2] * m[6]));
        out[1] = f(q[0] * m[1] + (m[7] * q[2] + q[1] * m[4]));
        out[2] = f(q[0] * m[2] + (m[5] * q[1] + q[2] * m[8]));
        out[3] = f(m[3] * q[4] + (m[6] * q[5] + q[3] * m[0]));
        out[4] = f(m[4] * q[4] + (m[1] * q[3] + q[5] * m[7]));
        out[5] = f(m[5] * q[4] + (m[8] * q[5] + m[2] * q[3]));
        out[6] = f(m[6] * q[8] + (m[0] * q[6] + m[3] * q[7]));
        out[7] = f(m[7] * q[8] + (m[1] * q[6] + m[4] * q[7]));
        out[8] = f(q[8] * m[8] + (m[2] * q[6] + q[7] * m[5]));
        out[9] = f(t0 + (m[6] * q[11] + (m[3] * q[10] + m[0] * q[9])));
        out[10] = f(t1 + (m[7] * q[11] + (m[4] * q[10] + m[1] * q[9])));
        out[11] = f(t2 + (m[8] * q[11] + (m[5] * q[10] + m[2] * q[9])));
    }
    stfs(node + kMatrix, out, 12);
}

// Walks node, its subtree, then each next sibling and its subtree, depth first, as the
// game's recursion does: a node's first child is read once its matrix is written, its
// next sibling once its subtree is done. The stack holds the nodes whose sibling is
// still to come; at most kMaxNodes visits. Answers the visits, kMaxNodes + 1 when the
// walk would go on.
template <typename Visit>
uint32_t walk_nodes(uint32_t node, Visit&& visit) {
    uint32_t pending[kMaxNodes];
    uint32_t depth = 0, visits = 0;
    for (;;) {
        while (node != 0) {
            if (visits == kMaxNodes) return kMaxNodes + 1;
            ++visits;
            visit(node);
            const uint32_t child = load32(node + kFirstChild);
            if (child != 0) {
                pending[depth++] = node;
                node = child;
            } else {
                node = load32(node + kNextSibling);
            }
        }
        if (depth == 0) return visits;
        node = load32(pending[--depth] + kNextSibling);
    }
}

// The hook's worker, for a tree already counted.
void node_matrices_hook() {
    walk_nodes(R.ecx, node_matrix);
    R.esp += 4;
}

// The check's regions: every node's matrix, gathered from a stack of subtrees, at most
// kMaxNodes of them.
std::vector<Region>& node_regions(uint32_t root) {
    static std::vector<Region> regions;
    static std::vector<uint32_t> stack;
    regions.clear();
    stack.assign(1, root);
    while (regions.size() < kMaxNodes && !stack.empty()) {
        uint32_t node = stack.back();
        stack.pop_back();
        for (; node != 0 && regions.size() < kMaxNodes; node = load32(node + kNextSibling)) {
            regions.push_back({node + kMatrix, 48});
            const uint32_t child = load32(node + kFirstChild);
            if (child != 0) stack.push_back(child);
        }
    }
    return regions;
}

CountLine n_4039c0{"matrix copy 0x4039c0", CountLine::kSoFar};
CountLine n_403a20{"matrix copy 0x403a20", CountLine::kSoFar};
CountLine n_403710{"identity 0x403710", CountLine::kSoFar};
CountLine n_403740{"rotation + translation 0x403740", CountLine::kSoFar};
CountLine n_464190{"node matrices 0x464190", CountLine::kSoFar};

RegionList this_matrix() { return regions_of({{R.ecx, 48}}); }

}  // namespace

void mat_copy(uint32_t destination, uint32_t source) { copy_matrix(destination, source); }

void mat_identity(uint32_t matrix) {
    static constexpr uint32_t kIdentity[12] = {0x3F800000u, 0, 0, 0, 0x3F800000u, 0, 0, 0, 0x3F800000u, 0, 0, 0};
    if (below_top(matrix, 48)) {
        std::memcpy(M + matrix, kIdentity, 48);
        return;
    }
    for (uint32_t i = 0; i < 12; ++i) store32(matrix + 4 * i, kIdentity[i]);
}

void rot_translate_at(uint32_t out, uint32_t angles, uint32_t translation) {
    const double k = ldd(kSceneScale);
    const auto [s0, c0, s1, c1, s2, c2] = sines_of(angles, k);
    const double m[9] = {
        f(s1 * s2),
        f(c1 * f(s2 * c0) + f(s0 * c2)),
        f(f(c0 * c2) - (s2 * s0) * c1),
        f(-s1 * c2),
        f(f(s0 * s2) - f(c0 * c2) * c1),
        f(c1 * f(s0 * c2) + f(s2 * c0)),
        c1,
        f(-c0 * s1),
        f(s0 * s1),
    };
    stfs(out, m, 9);
    for (uint32_t i = 0; i < 3; ++i) store32(out + 36 + 4 * i, load32(translation + 4 * i));
}

bool node_matrices(uint32_t node) {
    if (walk_nodes(node, [](uint32_t) {}) > kMaxNodes) return false;
    // The count holds unless the writes themselves relink nodes (overlapping records);
    // the walk still stops at kMaxNodes.
    walk_nodes(node, node_matrix);
    return true;
}

}  // namespace native

namespace {

uint32_t matrix_copy_hook(const native::MathCheck& hook) {
    return native::math_hook(hook, native::matrix_copy, native::this_matrix);
}

}  // namespace

extern "C" uint32_t native_hot_4039c0() {
    static const native::MathCheck hook{"matrix copy 0x4039c0", f_004039c0_t, 0, true, &native::n_4039c0};
    return matrix_copy_hook(hook);
}

extern "C" uint32_t native_hot_403a20() {
    static const native::MathCheck hook{"matrix copy 0x403a20", f_00403a20_t, 0, true, &native::n_403a20};
    return matrix_copy_hook(hook);
}

extern "C" uint32_t native_hot_403710() {
    static const native::MathCheck hook{"identity 0x403710", f_00403710_t, 0, true, &native::n_403710};
    return native::math_hook(hook, native::identity, native::this_matrix);
}

extern "C" uint32_t native_hot_403740() {
    static const native::MathCheck hook{"rotation + translation 0x403740", f_00403740_t, 0, true, &native::n_403740};
    return native::math_hook(hook, native::rotation_translation, native::this_matrix);
}

// A tree of more than kMaxNodes nodes (a cyclic child or sibling link, say) is left to
// the game's code before anything is written.
extern "C" uint32_t native_hot_464190() {
    static const native::MathCheck hook{"node matrices 0x464190", f_00464190_t, 0, false, &native::n_464190};
    const int m = native::mode();
    if (m == native::kModeOff) return 0;
    if (native::walk_nodes(R.ecx, [](uint32_t) {}) > native::kMaxNodes) return 0;
    if (m == native::kModeNative) {
        native::node_matrices_hook();
        return 1;
    }
    const std::vector<native::Region>& regions = native::node_regions(R.ecx);
    native::run_math_check(hook, native::node_matrices_hook, native::Regions(regions.data(), regions.size()));
    return 1;
}

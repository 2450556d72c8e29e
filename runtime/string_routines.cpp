// The string instructions MOVS, STOS, SCAS and CMPS, single and repeated. Repeated forms
// use block operations wherever the result equals the element-by-element one; a range
// that wraps past the top of the guest space always goes element by element, since a
// block operation would run off the end of the reservation.
#include <cstdint>
#include <cstring>

#include "runtime/module_interface.h"

// The translated code stores esi, edi and ecx one by one just before the call; reading
// two of them with one wide load would miss the store buffer and stall on every call.
#pragma GCC optimize("no-tree-slp-vectorize")

namespace {

constexpr uint64_t kGuestSpace = 1ull << 32;

uint32_t element_size(int size) { return size == 1 || size == 2 ? static_cast<uint32_t>(size) : 4u; }

uint32_t element_step(uint32_t size) { return R.df ? 0u - size : size; }

// The bytes that count elements of this size touch, walking from `start` in the direction
// of `df`, lie in the guest space without wrapping past its end (going down, the first
// element itself may straddle it).
bool contiguous(uint32_t start, uint64_t count, uint32_t size) {
    const uint64_t bytes = count * size;
    if (R.df == 0) return start + bytes <= kGuestSpace;
    const uint64_t end = uint64_t{start} + size;
    return end <= kGuestSpace && end >= bytes;
}

// Host address of the lowest byte of such a contiguous run.
uint8_t* run_base(uint32_t start, uint64_t count, uint32_t size) {
    if (R.df == 0) return M + start;
    return M + (uint64_t{start} + size - count * size);
}

uint32_t load_element(uint32_t address, uint32_t size) {
    uint32_t v = 0;
    if (address <= 0u - size) {
        std::memcpy(&v, M + address, size);
        return v;
    }
    for (uint32_t i = 0; i < size; ++i) v |= uint32_t{M[static_cast<uint32_t>(address + i)]} << (8 * i);
    return v;
}

void store_element(uint32_t address, uint32_t size, uint32_t v) {
    if (address <= 0u - size) {
        std::memcpy(M + address, &v, size);
        return;
    }
    for (uint32_t i = 0; i < size; ++i) M[static_cast<uint32_t>(address + i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Element-by-element moves over host pointers, each element read whole before it is
// written, so that an overlapping copy repeats its pattern as the processor's does.
template <uint32_t Size>
void move_run(uint8_t* dst, const uint8_t* src, uint64_t count, int64_t stride) {
    for (uint64_t i = 0; i < count; ++i) {
        const int64_t offset = static_cast<int64_t>(i) * stride;
        uint8_t element[Size];
        std::memcpy(element, src + offset, Size);
        std::memcpy(dst + offset, element, Size);
    }
}

[[gnu::noinline]] void move_elements(uint32_t count, uint32_t size) {
    const uint32_t step = element_step(size);
    if (contiguous(R.esi, count, size) && contiguous(R.edi, count, size)) {
        const int64_t stride = R.df ? -int64_t{size} : int64_t{size};
        uint8_t* dst = M + R.edi;
        const uint8_t* src = M + R.esi;
        if (size == 1) move_run<1>(dst, src, count, stride);
        else if (size == 2) move_run<2>(dst, src, count, stride);
        else move_run<4>(dst, src, count, stride);
        R.esi += step * count;
        R.edi += step * count;
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        store_element(R.edi, size, load_element(R.esi, size));
        R.esi += step;
        R.edi += step;
    }
}

// Fills with a repeated 2- or 4-byte pattern whose bytes differ; bytes is a multiple of
// size. A short run is stamped and then doubled with copies from the filled start, as
// block copies from cache are far faster than element stores.
[[gnu::noinline]] void fill_pattern(uint8_t* dst, uint64_t bytes, uint32_t pattern, uint32_t size) {
    const uint64_t wide = size == 2 ? (pattern & 0xFFFFu) * 0x0001000100010001ull
                                    : (uint64_t{pattern} << 32) | pattern;
    typedef uint64_t Pair __attribute__((vector_size(16)));
    const Pair wide16 = {wide, wide};  // built in a register: no stack round trip
    const uint64_t stamped = bytes < 256 ? bytes : 256;
    uint64_t i = 0;
    for (; i + 16 <= stamped; i += 16) std::memcpy(dst + i, &wide16, 16);
    for (; i < stamped; i += size) std::memcpy(dst + i, &wide, size == 2 ? 2 : 4);
    constexpr uint64_t kMaxChunk = 32768;
    for (uint64_t filled = stamped; filled < bytes;) {
        uint64_t chunk = filled < kMaxChunk ? filled : kMaxChunk;
        if (chunk > bytes - filled) chunk = bytes - filled;
        std::memcpy(dst + filled, dst, chunk);
        filled += chunk;
    }
}

[[gnu::noinline]] void store_elements(uint32_t count, uint32_t size) {
    const uint32_t step = element_step(size);
    for (uint32_t i = 0; i < count; ++i) {
        store_element(R.edi, size, R.eax);
        R.edi += step;
    }
}

// An element whose bytes are all equal: the fill is a plain byte fill.
bool is_byte_pattern(uint32_t pattern, uint32_t size) {
    const uint32_t low = pattern & 0xFFu;
    if (size == 1) return true;
    if (size == 2) return ((pattern >> 8) & 0xFFu) == low;
    return pattern == low * 0x01010101u;
}

struct Comparison {
    int cf, zf, sf, of, pf, af;
};

Comparison compare(uint32_t a, uint32_t b, uint32_t size) {
    const uint32_t bits = 8 * size;
    const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    const uint32_t d = (a - b) & mask;
    const uint32_t top = bits - 1;
    Comparison c;
    c.cf = a < b;
    c.zf = d == 0;
    c.sf = (d >> top) & 1;
    c.of = (((a ^ b) & (a ^ d)) >> top) & 1;
    c.pf = (__builtin_popcount(d & 0xFFu) & 1) == 0;
    c.af = ((a ^ b ^ d) >> 4) & 1;
    return c;
}

// Index of the first byte where the two runs differ, or n.
uint64_t first_difference(const uint8_t* a, const uint8_t* b, uint64_t n) {
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return i + static_cast<uint64_t>(__builtin_ctzll(x ^ y) / 8);
    }
    for (; i < n; ++i) {
        if (a[i] != b[i]) return i;
    }
    return n;
}

// How many leading elements of a repeated forward scan or compare certainly do not stop
// it, found with block searches over the part below the top of the guest space; the
// last element is never counted, so the element loop always makes the final comparison.
uint64_t passing_prefix(bool with_source, uint32_t size, bool while_equal, uint32_t n) {
    if (R.df != 0) return 0;
    uint64_t limit = n - 1u;
    const uint64_t below_top = (kGuestSpace - R.edi) / size;
    if (below_top < limit) limit = below_top;
    if (!with_source) {
        if (size != 1 || while_equal || limit == 0) return 0;
        const void* hit = std::memchr(M + R.edi, static_cast<int>(R.eax & 0xFFu), limit);
        return hit ? static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - (M + R.edi)) : limit;
    }
    if (!while_equal) return 0;
    const uint64_t source_below_top = (kGuestSpace - R.esi) / size;
    if (source_below_top < limit) limit = source_below_top;
    return first_difference(M + R.esi, M + R.edi, limit * size) / size;
}

// One SCAS or CMPS comparison at the current registers, then the advance.
Comparison compare_step(bool with_source, uint32_t size, uint32_t step) {
    const uint32_t accumulator = R.eax & (size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1);
    const uint32_t a = with_source ? load_element(R.esi, size) : accumulator;
    const uint32_t b = load_element(R.edi, size);
    R.edi += step;
    if (with_source) R.esi += step;
    return compare(a, b, size);
}

void scan_or_compare(bool with_source, int size_arg, int mode, int* cf, int* zf, int* sf, int* of,
                     int* pf, int* af) {
    const uint32_t size = element_size(size_arg);
    const uint32_t step = element_step(size);
    Comparison c;
    if (mode == 0) {
        c = compare_step(with_source, size, step);
    } else {
        if (R.ecx == 0) return;
        const bool while_equal = mode == 1;
        const uint32_t passed = static_cast<uint32_t>(passing_prefix(with_source, size, while_equal, R.ecx));
        R.edi += passed * size;
        if (with_source) R.esi += passed * size;
        R.ecx -= passed;
        do {
            c = compare_step(with_source, size, step);
            --R.ecx;
        } while (R.ecx != 0 && c.zf == (while_equal ? 1 : 0));
    }
    *cf = c.cf;
    *zf = c.zf;
    *sf = c.sf;
    *of = c.of;
    *pf = c.pf;
    *af = c.af;
}

}  // namespace

extern "C" {

// The hot paths update the registers first and end in a tail call of the block operation.
void REP_MOVS(int size_arg, int rep) {
    const uint32_t size = element_size(size_arg);
    const uint32_t esi = R.esi;
    const uint32_t edi = R.edi;
    if (!rep) {
        const uint32_t step = element_step(size);
        R.esi = esi + step;
        R.edi = edi + step;
        store_element(edi, size, load_element(esi, size));
        return;
    }
    const uint32_t n = R.ecx;
    const uint64_t total = uint64_t{n} * size;
    if (R.df == 0) {
        // Forward, a block move gives the element-wise result unless the destination starts
        // inside the source ahead of it. The byte count is the 32-bit product, as the
        // processor's address arithmetic wraps.
        const uint32_t bytes = static_cast<uint32_t>(total);
        const uint32_t ahead = edi - esi;
        if ((ahead >= bytes || ahead == 0) && esi + uint64_t{bytes} <= kGuestSpace &&
            edi + uint64_t{bytes} <= kGuestSpace) {
            R.esi = esi + bytes;
            R.edi = edi + bytes;
            R.ecx = 0;
            std::memmove(M + edi, M + esi, bytes);
            return;
        }
    } else if ((esi - edi >= total || esi == edi) && contiguous(esi, n, size) && contiguous(edi, n, size)) {
        // The mirror image going down: only a destination inside the source below it repeats.
        R.esi = esi - static_cast<uint32_t>(total);
        R.edi = edi - static_cast<uint32_t>(total);
        R.ecx = 0;
        std::memmove(run_base(edi, n, size), run_base(esi, n, size), total);
        return;
    }
    move_elements(n, size);
    R.ecx = 0;
}

void REP_STOS(int size_arg, int rep) {
    const uint32_t size = element_size(size_arg);
    const uint32_t edi = R.edi;
    const uint32_t step = element_step(size);
    const uint32_t pattern = R.eax;
    if (!rep) {
        R.edi = edi + step;
        store_element(edi, size, pattern);
        return;
    }
    const uint32_t n = R.ecx;
    if (!contiguous(edi, n, size)) {
        store_elements(n, size);
        R.ecx = 0;
        return;
    }
    uint8_t* const dst = run_base(edi, n, size);
    const uint64_t bytes = uint64_t{n} * size;
    R.edi = edi + step * n;
    R.ecx = 0;
    if (is_byte_pattern(pattern, size)) {
        std::memset(dst, static_cast<int>(pattern & 0xFFu), bytes);
        return;
    }
    fill_pattern(dst, bytes, pattern, size);
}

void REP_SCAS(int size, int mode, int* cf, int* zf, int* sf, int* of, int* pf, int* af) {
    scan_or_compare(false, size, mode, cf, zf, sf, of, pf, af);
}

void REP_CMPS(int size, int mode, int* cf, int* zf, int* sf, int* of, int* pf, int* af) {
    scan_or_compare(true, size, mode, cf, zf, sf, of, pf, af);
}

}  // extern "C"

// Guest memory for the processor-routine tests.
//  - GuestMemoryTest: the program's own guest space (rt::memory_init, once per process),
//    with the test game-code module for guest calls and a scratch block from the heap.
//  - WholeGuestSpace: a private 4 GB space in which every page is usable, guest page 0
//    included (the program's layout guards it), followed by a canary page; it stands in
//    for M while it lives, for the ranges that wrap around the top of the space.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/plat.h"
#include "runtime/memory.h"
#include "runtime/module_interface.h"
#include "tests/support/test_support.h"

namespace testsupport {

class GuestMemoryTest : public ::testing::Test {
protected:
    static constexpr uint32_t kScratchSize = 0x40000;

    void SetUp() override {
        guest_memory_once();
        if (scratch_ == 0) scratch_ = rt::heap_alloc(kScratchSize, true);
        R.df = 0;
    }

    // A 256 KB guest block kept for the whole test program.
    static uint32_t scratch() { return scratch_; }

private:
    static inline uint32_t scratch_ = 0;
};

// GuestMemoryTest with `out_`, the scratch block, whose first 64 bytes each test starts
// as 0xCC, to show what a call wrote and what it left alone.
class GuestBufferTest : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        out_ = scratch();
        std::memset(M + out_, 0xCC, 64);
    }
    uint32_t out_ = 0;
};

class WholeGuestSpace {
public:
    static constexpr uint64_t kSpace = 1ull << 32;
    static constexpr uint32_t kCanary = 0x10000;  // bytes checked past the end
    // The windows that wrap tests use: the bottom and the top 1 MB of the space.
    static constexpr uint32_t kWindow = 0x100000;

    WholeGuestSpace() : saved_(M) {
        M = base();
        std::memset(M, 0, kWindow);
        std::memset(M + (kSpace - kWindow), 0, kWindow + kCanary);
    }
    ~WholeGuestSpace() { M = saved_; }
    WholeGuestSpace(const WholeGuestSpace&) = delete;
    WholeGuestSpace& operator=(const WholeGuestSpace&) = delete;

    // True while nothing has been written past the end of the space.
    bool canary_intact() const {
        const uint8_t* past = M + kSpace;
        for (uint32_t i = 0; i < kCanary; ++i) {
            if (past[i] != 0) return false;
        }
        return true;
    }

private:
    static uint8_t* base() {
        static uint8_t* const space = [] {
            plat::VirtualMemory* vm = plat::host()->memory;
            auto* p = static_cast<uint8_t*>(vm->reserve(kSpace + kCanary));
            if (!p || !vm->commit(p, kWindow) || !vm->commit(p + (kSpace - kWindow), kWindow + kCanary)) {
                std::fprintf(stderr, "cannot reserve a private guest space for the test\n");
                std::abort();
            }
            return p;
        }();
        return space;
    }
    uint8_t* saved_;
};

}  // namespace testsupport

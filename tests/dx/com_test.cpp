// COM objects in guest memory: method tables of thunks, interface blocks, reference
// counts, traps and GUIDs.
#include "dx/com.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/memory.h"
#include "tests/support/shim_call.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::guest_dword;
using testsupport::call_guest;

// The tests lay out method tables in guest memory with make_vtable, tie them to host objects with
// expose and call the slots by guest address, so a call passes through interface block, table and
// thunk before it reaches a Foo method. The methods turn the guest pointer back into an object
// through dx. `destroyed` counts Foo destructors and SetUp zeroes it, which lets a test see
// exactly when a release deletes.
int destroyed = 0;

// The start value of 40 makes results easy to trace: Foo_Add with 2 gives 42, with 1 gives 41.
struct Foo : dx::ComObj {
    ~Foo() override { ++destroyed; }
    uint32_t value = 40;
};
// A ComObj that is not a Foo, for the check that com_this<Foo> refuses it.
struct Bar : dx::ComObj {};

// The methods of IFoo, in the form every COM method takes.
void Foo_AddRef() {
    // The last argument is the number of guest arguments, `this` included: 1 here, 2 for Foo_Add.
    // It must match what the caller pushes, since call_guest checks esp.
    rt::ShimFrame f("COM", "Foo_AddRef", 1);
    f.ret(dx::add_ref(f.arg(0)));
}
void Foo_Release() {
    rt::ShimFrame f("COM", "Foo_Release", 1);
    f.ret(dx::release(f.arg(0)));
}
void Foo_Add() {
    rt::ShimFrame f("COM", "Foo_Add", 2);
    // com_this ends the process when the pointer is unknown or its object is not a Foo, so the
    // next line needs no null test.
    Foo* foo = dx::com_this<Foo>(f);
    f.ret(foo->value + f.arg(1));
}

// QueryInterface is not emulated here: slot 0 traps.
const std::vector<RecompFn> kFooMethods = {nullptr, &Foo_AddRef, &Foo_Release, &Foo_Add};

// Calls a slot of the interface pointer's table, as the game does: `this` first.
uint32_t method(uint32_t pointer, int slot) { return guest_dword(guest_dword(pointer) + 4 * slot); }
// Two reads lead to the code: the block's first dword is the table, and slot n lies 4 * n bytes
// into it, so slot 3 is at table + 12.
uint32_t call_slot(uint32_t pointer, int slot) { return call_guest(method(pointer, slot), {pointer}); }
uint32_t call_slot(uint32_t pointer, int slot, uint32_t arg) {
    return call_guest(method(pointer, slot), {pointer, arg});
}

class Com : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::guest_memory_once();
        // In this style the child process of a death test starts the test again from its
        // beginning, so whatever comes before the EXPECT_EXIT runs in the child too.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        destroyed = 0;
    }
};

TEST_F(Com, MethodsRunThroughTheGuestTable) {
    const uint32_t table = dx::make_vtable("IFoo", kFooMethods, 4);
    auto* foo = new Foo;
    const uint32_t pointer = dx::expose(foo, "IFoo", table);
    EXPECT_EQ(guest_dword(pointer), table);
    // The block's second dword is a tag whose low byte is the number of blocks alive when it was
    // made. 00 needs a process in which no earlier block is still alive.
    EXPECT_EQ(guest_dword(pointer + 4), 0xC0FFEE00u);
    EXPECT_STREQ(rt::thunk_name(guest_dword(table + 12)), "IFoo::slot3");
    EXPECT_EQ(call_slot(pointer, 3, 2), 42u);  // esp checked inside
    EXPECT_EQ(dx::lookup(pointer), foo);
    EXPECT_EQ(dx::lookup(0), nullptr);
    // The match is on the exact start of a block: an address inside it finds nothing.
    EXPECT_EQ(dx::lookup(pointer + 4), nullptr);
}

TEST_F(Com, InterfacesAreMadeOncePerNameAndObject) {
    const uint32_t table = dx::make_vtable("IFoo", kFooMethods, 4);
    const uint32_t table2 = dx::make_vtable("IFoo2", kFooMethods, 4);
    auto* first = new Foo;
    auto* second = new Foo;
    const uint32_t p1 = dx::expose(first, "IFoo", table);
    EXPECT_EQ(dx::expose(first, "IFoo", table2), p1);  // the table is then ignored
    // Exposing takes no reference: the object still has the one it was born with.
    EXPECT_EQ(first->refcount, 1);
    const uint32_t p2 = dx::expose(second, "IFoo", table);
    EXPECT_NE(p2, p1);
    EXPECT_EQ(guest_dword(p2), table);
    // The tag is 01, not 02, which shows that the repeated expose above made no second block.
    EXPECT_EQ(guest_dword(p2 + 4), 0xC0FFEE01u);
    const uint32_t q1 = dx::expose(first, "IFoo2", table2);
    EXPECT_EQ(dx::lookup(q1), first);
    EXPECT_EQ(first->interfaces.size(), 2u);
}

TEST_F(Com, ReferenceCountsDecideWhenAnObjectDies) {
    const uint32_t table = dx::make_vtable("IFoo", kFooMethods, 4);
    auto* foo = new Foo;
    const uint32_t pointer = dx::expose(foo, "IFoo", table);
    const uint32_t other = dx::expose(foo, "IFoo2", table);
    // The count belongs to the object, not to the interface: 1 at birth, 2 after AddRef through
    // one pointer, 1 after Release through the other.
    EXPECT_EQ(call_slot(pointer, 1), 2u);  // AddRef
    EXPECT_EQ(call_slot(other, 2), 1u);    // Release through either interface
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(call_slot(pointer, 2), 0u);
    EXPECT_EQ(destroyed, 1);
    for (uint32_t gone : {pointer, other}) {
        EXPECT_EQ(dx::lookup(gone), nullptr);
        EXPECT_EQ(rt::heap_size(gone), 0xFFFFFFFFu);  // the blocks went back to the heap
        // The slot is still found through the freed block, so this relies on the heap leaving the
        // table pointer in place until the block is used again.
        EXPECT_EQ(call_slot(gone, 1), 0u);           // AddRef and Release of a stranger
        EXPECT_EQ(dx::release(gone), 0u);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST_F(Com, TagsCountTheLiveBlocksModulo256) {
    const uint32_t table = dx::make_vtable("IFoo", kFooMethods, 4);
    std::vector<uint32_t> pointers;
    for (int i = 0; i < 257; ++i) pointers.push_back(dx::expose(new Foo, "IFoo", table));
    // The low byte is the index modulo 256: object 255 gets FF and object 256 is back at 00.
    EXPECT_EQ(guest_dword(pointers[0] + 4), 0xC0FFEE00u);
    EXPECT_EQ(guest_dword(pointers[255] + 4), 0xC0FFEEFFu);
    EXPECT_EQ(guest_dword(pointers[256] + 4), 0xC0FFEE00u);
}

TEST_F(Com, ManyObjectsComeAndGoInAnyOrder) {
    const uint32_t table = dx::make_vtable("IFoo", kFooMethods, 4);
    struct Live {
        Foo* object;
        uint32_t pointers[2];
    };
    std::vector<Live> live;
    for (int i = 0; i < 1000; ++i) {
        auto* foo = new Foo;
        live.push_back({foo, {dx::expose(foo, "IFoo", table), dx::expose(foo, "IFoo2", table)}});
    }
    // The fixed seed lets a failing order be run again.
    std::shuffle(live.begin(), live.end(), std::mt19937(3));
    std::vector<uint32_t> gone;
    while (!live.empty()) {
        const Live last = live.back();
        live.pop_back();
        // The remaining size alternates between odd and even, so the last reference is dropped
        // through the second interface, then the first, and so on. One release must take both
        // blocks along.
        EXPECT_EQ(dx::release(last.pointers[live.size() % 2]), 0u);
        gone.insert(gone.end(), std::begin(last.pointers), std::end(last.pointers));
        // The full sweeps run at 900, 800 and so on down to 0 objects left, ten in all, since a
        // sweep after each release would cost far more.
        if (live.size() % 100 != 0) continue;
        for (const Live& l : live)
            for (uint32_t p : l.pointers) ASSERT_EQ(dx::lookup(p), l.object);
        for (uint32_t p : gone) ASSERT_EQ(dx::lookup(p), nullptr);
    }
    EXPECT_EQ(destroyed, 1000);
}

TEST_F(Com, TablesTrapWhereTheyHaveNoMethod) {
    // 39 methods: a 36-slot table drops the extra ones, a 40-slot table traps in slot 39.
    std::vector<RecompFn> methods(39, &Foo_Add);
    // A null inside the list must trap just like a slot past its end.
    methods[5] = nullptr;
    const uint32_t short_table = dx::make_vtable("IShort", methods, 36);
    EXPECT_STREQ(rt::thunk_name(guest_dword(short_table + 4 * 35)), "IShort::slot35");
    const uint32_t table = dx::make_vtable("IFoo", methods, 40);
    const uint32_t pointer = dx::expose(new Foo, "IFoo", table);
    EXPECT_EQ(call_slot(pointer, 38, 1), 41u);
    for (int slot : {39, 5}) {
        char expected[128];
        // The text is a regular expression, hence the escaped parentheses. It holds the parent's
        // pointer but is matched against the child's output, so the guest heap must hand out the
        // same address in both.
        std::snprintf(expected, sizeof expected,
                      "FATAL: unimplemented COM method IFoo slot %d \\(this=0x%08x, called from 0x00401234\\)", slot,
                      pointer);
        EXPECT_EXIT(
            {
                testsupport::quiet_message_boxes();
                call_slot(pointer, slot);
            },
            testing::ExitedWithCode(1), expected);
    }
}

TEST_F(Com, TableLimitsAreFatal) {
    // The slot count alone is refused here, 65 with a list of four methods. The table limit below
    // ends with the same text.
    EXPECT_EXIT(
        {
            testsupport::quiet_message_boxes();
            dx::make_vtable("IWide", kFooMethods, 65);
        },
        testing::ExitedWithCode(1), "FATAL: make_vtable: too many tables/slots");
    EXPECT_EXIT(
        {
            testsupport::quiet_message_boxes();
            for (int i = 0; i < 32; ++i) dx::make_vtable("IMany", kFooMethods, 64);
            dx::make_vtable("IOneTooMany", kFooMethods, 4);
        },
        testing::ExitedWithCode(1), "FATAL: make_vtable: too many tables/slots");
}

TEST_F(Com, MethodsRefuseObjectsTheyDoNotKnow) {
    const uint32_t table = dx::make_vtable("IFoo", kFooMethods, 4);
    // expose does not compare the object with the table: the mismatch shows when a method asks for
    // its Foo.
    const uint32_t bar = dx::expose(new Bar, "IFoo", table);  // a Bar behind a Foo table
    char expected[64];
    std::snprintf(expected, sizeof expected, "FATAL: COM call on unknown object 0x%08x", bar);
    EXPECT_EXIT(
        {
            testsupport::quiet_message_boxes();
            call_slot(bar, 3, 1);
        },
        testing::ExitedWithCode(1), expected);
    EXPECT_EXIT(
        {
            testsupport::quiet_message_boxes();
            call_guest(guest_dword(table + 12), {0x12345678, 1});
        },
        testing::ExitedWithCode(1), "FATAL: COM call on unknown object 0x12345678");
}

TEST(Guids, TextIsUpperCaseHexInGuestOrder) {
    testsupport::guest_memory_once();
    const uint32_t va = rt::heap_alloc(16, false);
    // The first three fields are little-endian and the last eight bytes stand in order: 80 DB 14
    // 6C reads 6C14DB80, 33 A7 reads A733, and A5 21 stays A521.
    const uint8_t bytes[16] = {0x80, 0xDB, 0x14, 0x6C, 0x33, 0xA7, 0xCE, 0x11,
                               0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60};
    std::memcpy(M + va, bytes, 16);
    const dx::Guid guid = dx::read_guid(va);
    EXPECT_EQ(dx::guid_str(guid), "6C14DB80-A733-11CE-A521-0020AF0BE560");
    EXPECT_TRUE(dx::guid_eq(guid, "6C14DB80-A733-11CE-A521-0020AF0BE560"));
    // The comparison is by exact text, so lower case or braces make it fail.
    EXPECT_FALSE(dx::guid_eq(guid, "6c14db80-a733-11ce-a521-0020af0be560"));
    EXPECT_FALSE(dx::guid_eq(guid, "{6C14DB80-A733-11CE-A521-0020AF0BE560}"));
    // Address 0 gives the all-zero GUID.
    const dx::Guid zero = dx::read_guid(0);
    EXPECT_EQ(dx::guid_str(zero), "00000000-0000-0000-0000-000000000000");
    EXPECT_FALSE(dx::guid_eq(zero, "6C14DB80-A733-11CE-A521-0020AF0BE560"));
}

}  // namespace

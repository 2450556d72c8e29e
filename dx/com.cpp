// The COM object model: method tables of host thunks, interface blocks, the map from
// blocks back to their objects, reference counts, the traps of empty slots, and GUIDs.
#include "dx/com.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

#include "runtime/log.h"
#include "runtime/memory.h"

namespace dx {

ComObj::~ComObj() = default;

namespace {

constexpr int kMaxTables = 32;
constexpr int kMaxSlots = 64;
constexpr uint32_t kBlockTag = 0xC0FFEE00;

uint32_t load32(uint32_t va) {
    uint32_t v;
    std::memcpy(&v, M + va, 4);
    return v;
}
void store32(uint32_t va, uint32_t v) { std::memcpy(M + va, &v, 4); }

// Every live interface block and its object. At exit the nodes go, the objects stay.
std::map<uint32_t, ComObj*> objects;
int tables_used = 0;

struct TrapInfo {
    const char* name;
    int slot;
};
TrapInfo trap_info[kMaxTables][kMaxSlots];

// A thunk's host function learns nothing of how it was reached, so every (table, slot)
// pair has an entry point of its own.
template <int Table, int Slot>
void trap() {
    const TrapInfo& info = trap_info[Table][Slot];
    rt::fatal("unimplemented COM method %s slot %d (this=0x%08x, called from 0x%08x)", info.name, info.slot,
              load32(R.esp + 4), load32(R.esp));
}

template <size_t... I>
constexpr std::array<RecompFn, sizeof...(I)> make_traps(std::index_sequence<I...>) {
    return {&trap<static_cast<int>(I / kMaxSlots), static_cast<int>(I % kMaxSlots)>...};
}
constexpr std::array<RecompFn, kMaxTables * kMaxSlots> trap_table =
    make_traps(std::make_index_sequence<kMaxTables * kMaxSlots>());

}  // namespace

Guid read_guid(uint32_t address) {
    Guid guid{};
    if (address == 0) return guid;
    guid.data1 = load32(address);
    std::memcpy(&guid.data2, M + address + 4, 2);
    std::memcpy(&guid.data3, M + address + 6, 2);
    std::memcpy(guid.data4, M + address + 8, 8);
    return guid;
}

std::string guid_str(const Guid& g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

bool guid_eq(const Guid& guid, const char* text) { return guid_str(guid) == text; }

uint32_t make_vtable(const char* name, std::span<const RecompFn> functions, int slots) {
    // Thunks keep their name pointers: the names must never move.
    static std::deque<std::string> names;
    if (slots < 0 || slots > kMaxSlots || tables_used >= kMaxTables) rt::fatal("make_vtable: too many tables/slots");
    const int table_number = tables_used++;
    const uint32_t table = rt::heap_alloc(4 * static_cast<uint32_t>(slots), false);
    for (int slot = 0; slot < slots; ++slot) {
        RecompFn fn = static_cast<size_t>(slot) < functions.size() ? functions[slot] : nullptr;
        trap_info[table_number][slot] = {name, slot};
        names.push_back(std::string(name) + "::slot" + std::to_string(slot));
        if (!fn) fn = trap_table[table_number * kMaxSlots + slot];
        store32(table + 4 * slot, rt::register_thunk(fn, names.back().c_str()));
    }
    return table;
}

uint32_t expose(ComObj* object, const char* name, uint32_t vtable) {
    const auto known = object->interfaces.find(name);
    if (known != object->interfaces.end()) return known->second;
    const uint32_t block = rt::heap_alloc(8, true);
    store32(block, vtable);
    store32(block + 4, kBlockTag | static_cast<uint32_t>(objects.size() % 256));
    objects[block] = object;
    object->interfaces.emplace(name, block);
    return block;
}

ComObj* lookup(uint32_t pointer) {
    const auto it = objects.find(pointer);
    return it == objects.end() ? nullptr : it->second;
}

uint32_t add_ref(uint32_t pointer) {
    ComObj* object = lookup(pointer);
    return object ? static_cast<uint32_t>(++object->refcount) : 0;
}

uint32_t release(uint32_t pointer) {
    ComObj* object = lookup(pointer);
    if (!object) return 0;
    if (--object->refcount != 0) return static_cast<uint32_t>(object->refcount);
    for (const auto& [name, block] : object->interfaces) {
        objects.erase(block);
        rt::heap_free(block);
    }
    delete object;
    return 0;
}

void com_unknown_object(uint32_t pointer) { rt::fatal("COM call on unknown object 0x%08x", pointer); }

}  // namespace dx

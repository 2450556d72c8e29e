// The COM object model: method tables of host thunks, interface blocks, the map from
// blocks back to their objects, reference counts, the traps of empty slots, and GUIDs.
#include "dx/com.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>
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

// Interface block -> object: searched at the start of every method, so an open-addressing
// table (linear probing, at most half full, backward-shift erase) rather than a tree.
// Blocks are heap addresses, never 0, so 0 marks a free cell.
class BlockMap {
public:
    ComObj* find(uint32_t block) const {
        for (size_t i = home(block);; i = (i + 1) & mask_) {
            if (cells_[i].block == block) return cells_[i].object;
            if (cells_[i].block == 0) return nullptr;
        }
    }
    void insert(uint32_t block, ComObj* object) {
        if (2 * (size_ + 1) > cells_.size()) grow();
        size_t i = home(block);
        while (cells_[i].block != 0) i = (i + 1) & mask_;
        cells_[i] = {block, object};
        ++size_;
    }
    void erase(uint32_t block) {
        size_t i = home(block);
        while (cells_[i].block != block) {
            if (cells_[i].block == 0) return;
            i = (i + 1) & mask_;
        }
        // Pull later cells of the probe run back, so no search stops at the hole early.
        for (size_t j = (i + 1) & mask_; cells_[j].block != 0; j = (j + 1) & mask_) {
            const size_t k = home(cells_[j].block);
            if (((j - k) & mask_) >= ((j - i) & mask_)) {
                cells_[i] = cells_[j];
                i = j;
            }
        }
        cells_[i] = {};
        --size_;
    }
    size_t size() const { return size_; }

private:
    struct Cell {
        uint32_t block = 0;
        ComObj* object = nullptr;
    };
    size_t home(uint32_t block) const { return ((block >> 4) * 0x9E3779B1u) >> shift_; }
    void grow() {
        std::vector<Cell> old = std::move(cells_);
        cells_.assign(old.size() * 2, Cell{});
        mask_ = cells_.size() - 1;
        --shift_;
        size_ = 0;
        for (const Cell& c : old)
            if (c.block != 0) insert(c.block, c.object);
    }
    std::vector<Cell> cells_ = std::vector<Cell>(kInitialCells);
    size_t mask_ = kInitialCells - 1;
    int shift_ = 32 - kInitialBits;
    size_t size_ = 0;
    static constexpr int kInitialBits = 6;
    static constexpr size_t kInitialCells = size_t{1} << kInitialBits;
};

// Every live interface block. At exit the table goes, the objects stay.
BlockMap objects;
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
    objects.insert(block, object);
    object->interfaces.emplace(name, block);
    return block;
}

ComObj* lookup(uint32_t pointer) {
    return pointer == 0 ? nullptr : objects.find(pointer);
}

uint32_t add_ref(uint32_t pointer) {
    ComObj* object = lookup(pointer);
    return object ? static_cast<uint32_t>(++object->refcount) : 0;
}

uint32_t release(uint32_t pointer) {
    ComObj* object = lookup(pointer);
    return object ? release_object(object) : 0;
}

uint32_t release_object(ComObj* object) {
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

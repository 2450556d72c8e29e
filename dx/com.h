// COM objects in guest memory. The game holds an emulated DirectX object as an
// interface pointer: the guest address of an 8-byte block whose first dword is the
// guest address of a method table of host thunks. Each object derives from dx::ComObj,
// has one block per interface name it was handed out under, and lives by its reference
// count. Table slots without a method trap with a fatal message naming the interface
// and the slot.
//
// How an interface family is built (once, at its creation function's first call):
//     static const uint32_t vtable = dx::make_vtable("IDirectDraw", {DD_QueryInterface,
//         DD_AddRef, DD_Release, ...}, 23);
//     auto* dd = new DirectDraw;                        // refcount 1
//     store32(out, dx::expose(dd, "IDirectDraw", vtable));  // the game's out-parameter
//
// A method opens its frame under the module name "COM" (this is argument 0):
//     void DD_SetCooperativeLevel() {
//         rt::ShimFrame f("COM", "DD_SetCooperativeLevel", 3);
//         DirectDraw* dd = dx::com_this<DirectDraw>(f);   // fatal for a stranger
//         ...
//         f.ret(DD_OK);
//     }
// AddRef and Release answer dx::add_ref / dx::release of argument 0 without resolving
// it, so they give 0 for a pointer that is no live block.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <typeinfo>

#include "platform/export.h"
#include "runtime/dispatch.h"
#include "runtime/module_interface.h"

namespace dx {

// A GUID as it lies in guest memory.
struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

SKARVEL_API Guid read_guid(uint32_t address);  // address 0: the all-zero GUID
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in upper case, without braces.
SKARVEL_API std::string guid_str(const Guid& guid);
// True when guid_str(guid) is exactly text (case matters).
SKARVEL_API bool guid_eq(const Guid& guid, const char* text);

class SKARVEL_API ComObj {
public:
    ComObj() = default;
    virtual ~ComObj();
    ComObj(const ComObj&) = delete;
    ComObj& operator=(const ComObj&) = delete;

    int32_t refcount = 1;
    // Interface name -> this object's interface pointer under that name.
    std::map<std::string, uint32_t, std::less<>> interfaces;
};

// Builds one interface's method table of `slots` thunks and returns its guest address;
// slot S runs functions[S], or traps where the list is shorter or the entry null.
// The name must live for the whole run. At most 32 tables of at most 64 slots.
SKARVEL_API uint32_t make_vtable(const char* name, std::span<const RecompFn> functions, int slots);
inline uint32_t make_vtable(const char* name, std::initializer_list<RecompFn> functions, int slots) {
    return make_vtable(name, std::span<const RecompFn>(functions.begin(), functions.size()), slots);
}

// The object's interface pointer for a name, made on the first request. Adds no reference.
SKARVEL_API uint32_t expose(ComObj* object, const char* name, uint32_t vtable);
// The object behind an interface pointer, or null when it is no live block.
SKARVEL_API ComObj* lookup(uint32_t pointer);
// The new reference count; 0 (and nothing changes) for a pointer that is no live block.
SKARVEL_API uint32_t add_ref(uint32_t pointer);
// The new count, or 0 when the object was destroyed (its blocks freed) or is unknown.
SKARVEL_API uint32_t release(uint32_t pointer);
// dx::release for an object held by the host, which may never have been handed out.
SKARVEL_API uint32_t release_object(ComObj* object);

[[noreturn]] SKARVEL_API void com_unknown_object(uint32_t pointer);

// The object of class T behind a method's `this` (argument 0 of its frame); a pointer
// that is no live block, or an object of another class, ends the program.
template <class T, class Frame>
T* com_this(const Frame& f) {
    const uint32_t pointer = f.arg(0);
    ComObj* object = lookup(pointer);
    // Most calls reach an object of exactly the method's class: no walk of the hierarchy.
    if (object && typeid(*object) == typeid(T)) return static_cast<T*>(object);
    if (T* derived = dynamic_cast<T*>(object)) return derived;
    com_unknown_object(pointer);
}

}  // namespace dx

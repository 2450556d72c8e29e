// Reads an execute buffer's instruction stream back as text, one instruction a line:
//   "states 1=0xabc00007 23=8"      a STATERENDER block (state=value, values in hex)
//   "triangles 0,1,2/0x700 0,2,3/0x1f"  a TRIANGLE instruction (indices/flags)
//   "lines 7,8"                      a LINE instruction
// Written from the buffer format alone: a header {u8 opcode, u8 size, u16 count} and
// count records of size bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/module_interface.h"

namespace nativetest {

inline std::string decode_instructions(uint32_t from, uint32_t to) {
    auto u16 = [](uint32_t a) {
        uint16_t v;
        std::memcpy(&v, M + a, 2);
        return uint32_t{v};
    };
    auto u32 = [](uint32_t a) {
        uint32_t v;
        std::memcpy(&v, M + a, 4);
        return v;
    };
    std::string out;
    char item[64];
    for (uint32_t p = from; p < to;) {
        const uint32_t opcode = M[p], size = M[p + 1], count = u16(p + 2);
        p += 4;
        const char* name = opcode == 8 ? "states" : opcode == 3 ? "triangles" : opcode == 2 ? "lines" : nullptr;
        if (!name || (opcode == 8 && size != 8) || (opcode == 3 && size != 8) || (opcode == 2 && size != 4)) {
            std::snprintf(item, sizeof item, "bad opcode %u size %u\n", opcode, size);
            return out + item;
        }
        out += name;
        for (uint32_t i = 0; i < count; ++i, p += size) {
            if (opcode == 8) std::snprintf(item, sizeof item, " %u=0x%x", u32(p), u32(p + 4));
            if (opcode == 3) std::snprintf(item, sizeof item, " %u,%u,%u/0x%x", u16(p), u16(p + 2), u16(p + 4), u16(p + 6));
            if (opcode == 2) std::snprintf(item, sizeof item, " %u,%u", u16(p), u16(p + 2));
            out += item;
        }
        out += '\n';
    }
    return out;
}

}  // namespace nativetest

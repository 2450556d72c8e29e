// Switches natives off by name while it lives, so that the translated bodies run
// throughout, their callees too (TranslatedOnly: the geometry natives). For tests and
// benchmarks; no test framework needed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/module_interface.h"
#include "runtime/profiler.h"
#include "tests/testgame/game_data_layout.h"
#include "tests/testgame/gamecode/translated.h"

namespace nativetest {

inline constexpr const char* kGeomHooks[] = {"native_transform",    "native_faces",       "native_faces2",
                                            "native_poly_setup",   "native_poly_special", "native_poly_record_init",
                                            "native_hot_497d60",   "native_hot_497e40",   "native_clip"};

// The hooks of the test game's flush routine and the functions it calls.
inline constexpr const char* kRenderHooks[] = {"native_flush_polygon", "native_bucket_skip", "native_flat_vertices",
                                              "native_tex_vertices",  "native_emit_triangle", "native_emit_line",
                                              "native_blend_states",  "native_hot_41e1b0"};

// The test module registers the geometry hooks' names on the first call of any of them:
// one call of the record initialiser on scratch memory, the guest state kept, makes sure.
inline void register_geom_hooks() {
    const GuestRegs regs = R;
    const GuestFpu fpu = F;
    R.ecx = gamedata::kGeomScratchRecord;
    tg::call(gamedata::kPolyRecordInitVa, 0xFFFFFFF0u);
    R = regs;
    F = fpu;
}

// Switches the hooks named off while it lives, those the module has registered by then.
class HooksOff {
public:
    explicit HooksOff(std::span<const char* const> names) {
        for (uint32_t id = prof::kFirstHookRegion; id < prof::kSharedHookRegion; ++id) {
            const char* name = prof::region_name(static_cast<uint8_t>(id));
            if (!name) continue;
            for (const char* hook : names) {
                if (std::string(name) == hook && !native_off[id]) {
                    native_off[id] = 1;
                    ids_.push_back(id);
                }
            }
        }
    }
    ~HooksOff() {
        for (uint32_t id : ids_) native_off[id] = 0;
    }
    HooksOff(const HooksOff&) = delete;
    HooksOff& operator=(const HooksOff&) = delete;
    size_t switched() const { return ids_.size(); }

private:
    std::vector<uint32_t> ids_;
};

class TranslatedOnly : public HooksOff {
public:
    TranslatedOnly() : HooksOff((register_geom_hooks(), std::span<const char* const>(kGeomHooks))) {}
};

}  // namespace nativetest

// The module descriptor: function table, fallback table, import table and shim slots.
#include <array>
#include <cstdio>
#include <cstddef>
#include <utility>

#include "tests/testgame/gamecode/functions.h"
#include "tests/testgame/test_game_layout.h"

namespace {

using testgame::kImportCount;
using testgame::kImports;

// "imp_" + DLL + "_" + name (or "ord" + the ordinal), built at start-up into fixed storage.
char shim_name_storage[kImportCount][96];
const char* shim_names[kImportCount];
RecompFn shim_slots[kImportCount];

// An import routine calls the shim the runtime put in its slot, or reports the gap.
template <size_t I>
void import_routine() {
    if (shim_slots[I]) return shim_slots[I]();
    import_unimplemented(kImports[I].dll, kImports[I].name);
}

template <size_t... I>
constexpr std::array<RecompImport, kImportCount> make_imports(std::index_sequence<I...>) {
    return {RecompImport{testgame::import_slot(I), 0, 0, kImports[I].name, &import_routine<I>}...};
}
const std::array<RecompImport, kImportCount> imports = make_imports(std::make_index_sequence<kImportCount>());

const int names_ready = [] {
    for (size_t i = 0; i < kImportCount; ++i) {
        if (const uint32_t ordinal = testgame::import_ordinal(kImports[i].name))
            std::snprintf(shim_name_storage[i], sizeof shim_name_storage[i], "imp_%s_ord%u", kImports[i].dll, ordinal);
        else
            std::snprintf(shim_name_storage[i], sizeof shim_name_storage[i], "imp_%s_%s", kImports[i].dll,
                          kImports[i].name);
        shim_names[i] = shim_name_storage[i];
    }
    return 1;
}();

}  // namespace

extern "C" SKARVEL_MODULE_EXPORT const RecompModule recomp_module = {
    RECOMP_MODULE_VERSION, 0,
    tg::functions().data(), static_cast<uint32_t>(tg::functions().size()), 0,
    tg::fallbacks().data(), static_cast<uint32_t>(tg::fallbacks().size()), 0,
    imports.data(), static_cast<uint32_t>(kImportCount), 0,
    shim_names, shim_slots, static_cast<uint32_t>(kImportCount), 0,
};

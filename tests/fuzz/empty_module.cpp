// A game-code module with no functions and no imports: what the loader's target binds.
#include "runtime/module_interface.h"

extern "C" SKARVEL_MODULE_EXPORT const RecompModule recomp_module = {RECOMP_MODULE_VERSION, 0, nullptr, 0, 0,
                                                                    nullptr, 0, 0, nullptr, 0, 0, nullptr,
                                                                    nullptr, 0, 0};

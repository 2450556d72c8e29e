// A module built for another version of the program.
#include "runtime/module_interface.h"

extern "C" SKARVEL_MODULE_EXPORT const RecompModule recomp_module = {2, 0, nullptr, 0, 0, nullptr, 0, 0,
                                                                    nullptr, 0, 0, nullptr, nullptr, 0, 0};

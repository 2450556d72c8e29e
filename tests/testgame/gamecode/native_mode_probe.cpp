// The program's cached native mode and its initialisation guard, under their linker
// names: this module links (Windows) and loads (Linux) only when the program exports
// both, and a test asks it what the program's word holds. This file must not see the
// inline native::mode() of the module interface, whose static these names are.
#include "platform/export.h"

extern "C" SKARVEL_API int _ZZN6native4modeEvE1m;
extern "C" SKARVEL_API long long _ZGVZN6native4modeEvE1m;

// The program's mode, or -1 while it has not read it yet.
extern "C" SKARVEL_MODULE_EXPORT int testgame_program_native_mode() {
    return _ZGVZN6native4modeEvE1m != 0 ? _ZZN6native4modeEvE1m : -1;
}

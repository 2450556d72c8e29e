// A library that is not a game-code module at all.
#include "platform/export.h"

extern "C" SKARVEL_MODULE_EXPORT int not_a_game_module = 1;

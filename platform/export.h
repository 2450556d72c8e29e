// Marks the names this executable exports for the game-code module. The host build
// exports every symbol (ENABLE_EXPORTS on Linux, --export-all-symbols on Windows), so
// only a module built on Windows needs the import form, for the exported data.
#pragma once

#if defined(_WIN32) && !defined(SKARVEL_BUILDING_HOST)
#define SKARVEL_API __declspec(dllimport)
#else
#define SKARVEL_API
#endif

#if defined(_WIN32)
#define SKARVEL_MODULE_EXPORT __declspec(dllexport)
#else
#define SKARVEL_MODULE_EXPORT __attribute__((visibility("default")))
#endif

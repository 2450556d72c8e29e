// Runs one of the kit's tools as a child process and hands its output on line by line.
#pragma once

#include <SDL3/SDL.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/export.h"

namespace installer {

// The tool that runs now, or null.
SKARVEL_API extern std::atomic<SDL_Process*> running;

// Runs args[0] with exactly these arguments (no shell sees them) and hands every non-empty
// line of its standard output and error to on_line, on this thread. Returns the exit code
// (not 0 for a killed tool), or -1 when the tool cannot start; on_line has then had one
// line "cannot start <program>: <reason>".
SKARVEL_API int run_tool(const std::vector<std::string>& args,
                         const std::function<void(const std::string& line)>& on_line);

// Kills the tool that runs now, if any. Safe against the tool ending at that moment: the
// runner never releases a process while this holds it.
SKARVEL_API void kill_running();

}  // namespace installer

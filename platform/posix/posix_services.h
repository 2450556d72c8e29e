// The POSIX implementation objects behind plat::host(), one per concern file.
#pragma once

#include "platform/plat.h"

namespace plat::posix {

VirtualMemory* virtual_memory();
Execution* execution();
CrashReporter* crash_reporter();
FileSystem* file_system();
HostPaths* paths();
HostInfo* host_info();
Modules* modules();

}  // namespace plat::posix

// The Windows implementation objects behind plat::host(), one per concern file, and
// the UTF-8/UTF-16 conversion used wherever a string crosses to the system.
#pragma once

#include <string>

#include "platform/plat.h"

namespace plat::windows {

VirtualMemory* virtual_memory();
Execution* execution();
CrashReporter* crash_reporter();
FileSystem* file_system();
HostPaths* paths();
HostInfo* host_info();
Modules* modules();

std::wstring to_utf16(const std::string& text);
std::string to_utf8(const wchar_t* text);  // zero-terminated

}  // namespace plat::windows

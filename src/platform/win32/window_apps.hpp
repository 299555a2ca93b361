#pragma once

#include <windows.h>

#include <string>

namespace pravel {

// The file name of the executable that owns `window` ("KeePass.exe"); empty when the process
// cannot be asked (no window, or a process of higher integrity).
std::string window_process_name(HWND window);

}  // namespace pravel

#pragma once

#include <windows.h>

#include <string>

#include "store/file_system.hpp"

namespace pravel {

// The system's message for an error code or HRESULT, as UTF-8 with trailing blanks and line ends
// removed; empty when the system has none.
std::string system_message(DWORD code);
// UTF-16 to UTF-8.
std::string to_utf8(const wchar_t* text, std::size_t length);
// GetLastError() with its message ("OS Error {code}" when the system has none).
OsError last_os_error();

}  // namespace pravel

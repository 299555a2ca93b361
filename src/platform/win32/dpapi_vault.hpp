#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace pravel {

// The HRESULT for a thread's last error: positive codes become HRESULT_FROM_WIN32, zero and
// negative values are taken as they are.
std::uint32_t hresult_from_last_error(DWORD code);
// "{system message} (0x8007000D)", or the bare "0x8007000D" when the system has no message.
std::string hresult_failure_text(std::uint32_t hresult);

}  // namespace pravel

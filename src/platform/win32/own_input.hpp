#pragma once

#include <windows.h>

namespace pravel {

// Carried in dwExtraInfo of every key event this program sends, so that the keyboard hook knows
// its own input even where the system does not flag it as injected.
inline constexpr ULONG_PTR kOwnInputMark = 0x5056524Cu;  // "PVRL"

}  // namespace pravel

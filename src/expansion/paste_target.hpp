#pragma once

#include <optional>

#include "expansion/injector.hpp"

namespace pravel {

// The window that had the focus when an AI shortcut fired; the answer is pasted there.
// Process-wide, behind its own lock, held only to read or write the value.
void set_paste_target(WindowId window);
// Empty when nothing was remembered or the remembered window was "none".
std::optional<WindowId> paste_target();

}  // namespace pravel

#pragma once

#include <X11/Xlib.h>

#include <string>

namespace pravel {

// The class part of WM_CLASS (res_class) of `window` or of its nearest ancestor that has one,
// which is the application's top-level window; empty when none has one (the root, PointerRoot).
std::string x11_window_class(Display* display, Window window);

}  // namespace pravel

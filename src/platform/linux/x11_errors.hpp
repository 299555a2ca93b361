#pragma once

#include <X11/Xlib.h>

namespace pravel {

// Xlib's default error handler ends the process, and a window may vanish between two requests
// (the focused client closes while we walk the tree). Errors on displays registered here are
// ignored; errors on any other display go on to the handler that was installed before.
void ignore_x_errors_on(Display* display);
void forget_x_display(Display* display);
// How many errors a registered display has had: compare around XSync to learn whether a request
// failed.
unsigned long x_error_count(Display* display);

}  // namespace pravel

#include "platform/linux/x11_errors.hpp"

#include <mutex>
#include <vector>

namespace pravel {

namespace {

std::mutex g_lock;
struct Registered {
  Display* display;
  unsigned long errors;
};
std::vector<Registered> g_displays;
XErrorHandler g_previous = nullptr;
bool g_installed = false;

int filter_error(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard guard(g_lock);
    for (Registered& r : g_displays) {
      if (r.display == display) {
        ++r.errors;
        return 0;
      }
    }
    previous = g_previous;
  }
  return previous ? previous(display, event) : 0;
}

}  // namespace

void ignore_x_errors_on(Display* display) {
  std::lock_guard guard(g_lock);
  g_displays.push_back({display, 0});
  if (!g_installed) {
    g_installed = true;
    g_previous = XSetErrorHandler(filter_error);
  }
}

void forget_x_display(Display* display) {
  std::lock_guard guard(g_lock);
  std::erase_if(g_displays, [display](const Registered& r) { return r.display == display; });
}

unsigned long x_error_count(Display* display) {
  std::lock_guard guard(g_lock);
  for (const Registered& r : g_displays) {
    if (r.display == display) return r.errors;
  }
  return 0;
}

}  // namespace pravel
